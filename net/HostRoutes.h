#pragma once

#include <vector>

#include "inventory/Machines.h"
#include "inventory/HostNetworks.h"

// This computer's cards and routes as the kernel holds them, read over
// netlink (links, addresses, and one route lookup per destination).

// Every IPv4 address of every link that is up, in the kernel's order, each
// with its link's name and index; a link that is up, can broadcast and is
// no loopback is one a limited broadcast leaves by. Whether the link has
// carrier, whether it is point-to-point and its far end's address where the
// kernel holds one. Empty when the kernel would not say.
std::vector<CardAddress> ReadCardAddresses();

// The route the kernel would choose now for a packet to `to`, with the
// prefix of the entry that matched (0: the default route), and whether that
// entry is one of this computer's own addresses (loopback). Nothing found
// where no route leads there or the route refuses (unreachable, blackhole,
// prohibit), or the kernel would not say.
RouteFound LookUpRoute(const Ipv4Bytes& to);
