#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "inventory/Machines.h"
#include "inventory/WakeOutcome.h"

// Magic packets by IPv6 (Linux).

// The interfaces a packet to a group of the link with no zone (ff02::1)
// leaves by, one copy each, as the limited broadcast's: up, able to
// multicast, not loopback, with an IPv6 address. Indexes, ascending.
std::vector<unsigned> MulticastInterfaces6();

// `to` as a socket address with `port`, its zone (a card's name or index)
// read by getaddrinfo with AI_NUMERICHOST; nothing when the zone names no
// card here.
std::optional<sockaddr_in6> SocketAddress6(const Ipv6Host& to, std::uint16_t port);

// The packets to `to`, in order, blocking: a group of the link with no zone
// goes once out of each of `interfaces` (MulticastInterfaces6() when not
// given), one with a zone out of that card alone, any other address where
// the routes say. A packet counts as sent when any copy left; ENODEV when
// the zone names no card, ENETUNREACH when no card has IPv6 to send by, a
// malformed MAC sends nothing.
std::vector<WakeOutcome> WakeMachines6(const std::vector<WakePacket>& packets, const Ipv6Host& to,
                                       const std::optional<std::vector<unsigned>>& interfaces = std::nullopt);
