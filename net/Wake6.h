#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"
#include "inventory/Machines.h"
#include "inventory/WakeOutcome.h"
#include "net/WakeCopies.h"
#include "net/WakePacer.h"

// Magic packets by IPv6 (Linux).

// The interfaces a packet to a group of the link with no zone (ff02::1)
// leaves by, one copy each, as the limited broadcast's: up, able to
// multicast, not loopback, with an IPv6 address. Indexes, ascending.
std::vector<unsigned> MulticastInterfaces6();

// `to` as a socket address with `port`, its zone (a card's name or index)
// read by getaddrinfo with AI_NUMERICHOST; nothing when the zone names no
// card here.
std::optional<sockaddr_in6> SocketAddress6(const Ipv6Host& to, std::uint16_t port);

struct WakeBatch6Options : WakePacing {
    // The interfaces a group of the link with no zone leaves by; when not
    // given, those of MulticastInterfaces6() as the batch starts.
    std::optional<std::vector<unsigned>> interfaces;
};

// The IPv6 form of WakeBatch (net/WakeBatch.h), paced and put off by the
// same WakePacer over one non-blocking socket: the packets to `to`, in
// order. A group of the link with no zone goes once out of each interface,
// one with a zone out of that card alone, any other address where the
// routes say; a copy put off resumes where it stopped, and a packet counts
// as sent when any copy left. ENODEV when the zone names no card, and
// ENETUNREACH when no card has IPv6 to send by, fail every packet; a
// malformed MAC sends nothing.
class WakeBatch6 {
public:
    WakeBatch6(std::vector<WakePacket> packets, const Ipv6Host& to, WakeBatch6Options options = {});

    // What became of each packet settled since the last call, by index into
    // the packets given, in order.
    std::vector<std::pair<std::size_t, WakeOutcome>> Advance();
    bool Done() const { return pacer_.Done(); }
    std::chrono::steady_clock::time_point NextDeadline() const { return pacer_.NextDeadline(); }
    bool WaitsForWritable() const { return pacer_.WaitsForWritable(); }
    int Fd() const { return socket_.Get(); }

private:
    PacketTry Send(const WakePacket& packet, const MacBytes& bytes, bool mayPutOff);

    std::vector<WakePacket> packets_;
    sockaddr_in6 to_{};  // its port each packet's own
    std::vector<unsigned> interfaces_;  // one copy of each packet out of each (0: where the routes say)
    int setUpError_ = 0;  // why no packet can be sent at all
    UniqueFd socket_;
    CopyProgress copies_;  // of the packet being sent
    WakePacer pacer_;
};

// A WakeBatch6 run to the end on the calling thread: one outcome per packet.
// `interfaces` stand for MulticastInterfaces6() when given (tests).
std::vector<WakeOutcome> WakeMachines6(const std::vector<WakePacket>& packets, const Ipv6Host& to,
                                       const std::optional<std::vector<unsigned>>& interfaces = std::nullopt);
