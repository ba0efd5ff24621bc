#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/EchoAccess.h"
#include "net/NetAddress.h"
#include "net/ProbeRule.h"  // kReplyTimeout

class RawSockets;

// Asking every IPv6 node of one link at once: an echo request to the
// all-nodes group ff02::1, and whoever answers it (discovery on a card).

// The most addresses of ours one ask sends from: a card holds a handful.
inline constexpr std::size_t kMostAllNodesSources = 64;

// What an ask found: each machine's address that answered, once, in the
// order first heard (a link-local one with the card as its scope); and
// whether requests could be sent at all.
struct AllNodesAnswers {
    std::vector<NetAddress> sources;
    EchoAccess echo;
};

// Whether a received message from `source` is an answer to our request
// (`identifier`, `sequence`) from one machine: an intact echo reply of
// that request, from a unicast address. A group never answers as one
// (RFC 4443 2.2: a reply to a group's request comes from a unicast address
// of the replier), and a reply to another request never counts.
bool IsAllNodesReply(const std::uint8_t* data, std::size_t len, const NetAddress& source, std::uint16_t identifier,
                     std::uint16_t sequence);

// One echo request to ff02::1 out of the card of index `card` from each of
// `from` (this computer's IPv6 addresses on it), and every reply heard
// within `wait`. A machine answers from an address of its own that suits
// the request's source (RFC 6724): a request from our link-local address
// hears only link-local ones, one from our global address the global ones.
// Each request has its own socket: a ping socket bound to its source, else
// a raw one (lent from `kept` where it holds them) that names its source in
// the packet. Our own addresses never count as answers.
AllNodesAnswers EchoAllNodes(unsigned card, const std::vector<NetAddress>& from,
                             const std::shared_ptr<RawSockets>& kept = nullptr,
                             std::chrono::milliseconds wait = kReplyTimeout);
