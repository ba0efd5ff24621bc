#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/UniqueFd.h"

// The kernel's routing socket (NETLINK_ROUTE), with a short receive timeout
// that only guards against an answer that never comes.
UniqueFd OpenRouteSocket();

// Sends one request of `type` whose body (the family header, then any
// attributes) is `body`, and gives each answer of `answerType` to `each`:
// every part of a dump (NLM_F_DUMP in `flags`) until the kernel says it is
// done, or the one answer to a plain request. False when the request could
// not be sent, an answer not read to its end, or the kernel refused it; then
// *error (when given) holds the errno, the kernel's own for a refusal.
bool AskRouteSocket(int netlink, std::uint16_t type, std::uint16_t flags, const std::vector<std::uint8_t>& body,
                    std::uint16_t answerType, const std::function<void(const nlmsghdr&)>& each,
                    int* error = nullptr);

// The attributes after an answer's family header of `headerSize` bytes,
// each checked against the answer's length before it is given.
void ForEachAttribute(const nlmsghdr& answer, std::size_t headerSize, const std::function<void(const rtattr&)>& each);

// A request body: the family header, then attributes appended in turn.
template <typename Header>
std::vector<std::uint8_t> RequestBody(const Header& header) {
    std::vector<std::uint8_t> body(NLMSG_ALIGN(sizeof header));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
    std::copy(bytes, bytes + sizeof header, body.begin());
    return body;
}
void AppendAttribute(std::vector<std::uint8_t>& body, std::uint16_t type, const void* data, std::size_t size);
