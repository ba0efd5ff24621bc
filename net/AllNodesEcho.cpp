/*
 * Sends one echo request to the all-nodes group from each given IPv6 source address and gathers
 * the distinct machines that reply in time. EchoAllNodes keeps a socket only if its request left,
 * then alternates between draining those sockets and sleeping in ppoll until the deadline. Every
 * message goes through IsAllNodesReply with the identifier and sequence of the socket it came in
 * on.
 */
#include "net/AllNodesEcho.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <optional>

#include "net/EchoPacket.h"
#include "net/EchoSocket.h"

namespace {

// The group address is the same on every link, so the card's index has to travel in the scope to
// choose the link.
constexpr NetAddress AllNodesOn(unsigned card) {
    NetAddress group;
    group.family = NetAddress::Family::V6;
    group.bytes = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    group.scope = card;
    return group;
}

struct Asking {
    EchoSocket socket;
    std::uint16_t sequence = 0;
};

}  // namespace

bool IsAllNodesReply(const std::uint8_t* data, std::size_t len, const NetAddress& source, std::uint16_t identifier,
                     std::uint16_t sequence) {
    if (!source.IsV6() || source.IsMulticast() || source.bytes == NetAddress{}.bytes) return false;
    const std::optional<EchoReplyFields> fields = ParseEcho6Reply(data, len);
    return fields && fields->identifier == identifier && fields->sequence == sequence;
}

AllNodesAnswers EchoAllNodes(unsigned card, const std::vector<NetAddress>& from, const std::shared_ptr<RawSockets>& kept,
                             std::chrono::milliseconds wait) {
    AllNodesAnswers answers;
    std::vector<Asking> asking;
    int lastError = 0;
    const NetAddress group = AllNodesOn(card);
    for (const NetAddress& source : from) {
        if (!source.IsV6()) continue;
        int error = 0;
        EchoAccess access;
        std::optional<EchoSocket> socket = EchoSocket::Open(&error, &access, kept, NetAddress::Family::V6, source);
        if (!socket) {
            answers.echo = access;
            continue;
        }
        const EchoTags tags = AllocateEchoTags(1);
        socket->SetIdentifier(tags.rawIdentifier);
        if (!socket->Send(group, tags.firstSequence, &error)) {
            lastError = error;
            continue;
        }
        asking.push_back({std::move(*socket), tags.firstSequence});
    }
    // One request that left outweighs a refusal noted for another source, so the note is reset.
    // With none sent, an earlier refusal to open is returned as it is.
    if (!asking.empty()) {
        answers.echo = {};
    } else if (answers.echo.Available()) {
        // Sockets opened but no request left (the card went down, say).
        answers.echo = {EchoAccess::Refusal::Failed, lastError, 0};
        return answers;
    } else {
        return answers;
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    std::array<std::uint8_t, kReceiveSize> buffer{};
    std::vector<pollfd> watched;
    for (const Asking& a : asking) watched.push_back({a.socket.Fd(), POLLIN, 0});
    for (;;) {
        for (const Asking& a : asking) {
            // Each socket is emptied before the clock is looked at, so replies already queued at
            // the deadline still count.
            while (const auto got = a.socket.Receive(buffer.data(), buffer.size())) {
                const NetAddress& source = got->source;
                if (!IsAllNodesReply(buffer.data(), got->length, source, a.socket.Identifier(), a.sequence)) continue;
                // This computer belongs to the group too and may answer its own request.
                if (std::find(from.begin(), from.end(), source) != from.end()) continue;
                if (std::find(answers.sources.begin(), answers.sources.end(), source) == answers.sources.end())
                    answers.sources.push_back(source);
            }
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) break;
        // With 1.5 s left this gives 1 s and 500,000,000 ns. Whole milliseconds would round the
        // last fraction down to zero and make the loop spin.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        const timespec timeout{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        ::ppoll(watched.data(), watched.size(), &timeout, nullptr);  // EINTR: the time left is measured again
    }
    return answers;
}
