#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "inventory/Machines.h"
#include "inventory/HostNetworks.h"

// This computer's cards and routes as the kernel holds them, read over
// netlink (links, addresses, and one route lookup per destination).

// Every IPv4 address of every link, in the kernel's order, then every IPv6
// one (family Ipv6, never broadcasting), each with its
// link's name and index and whether the link is up (a link set down keeps
// its addresses); a link that is up, can broadcast and is no loopback is
// one a limited broadcast leaves by. Whether the link has carrier, whether
// it is point-to-point and its far end's address where the kernel holds
// one. Empty when the kernel would not say.
std::vector<CardAddress> ReadCardAddresses();

// The route the kernel would choose now for a packet to `to`, with the
// prefix of the entry that matched (0: the default route), and whether that
// entry is one of this computer's own addresses (loopback). Nothing found
// where no route leads there or the route refuses (unreachable, blackhole,
// prohibit), or the kernel would not say.
RouteFound LookUpRoute(const Ipv4Bytes& to);
// The same for an IPv6 destination, out of its zone's card when it has one
// (nothing found when the zone names no card); a router is an IPv6
// address (gateway6). Unknown when the system cannot be asked.
RouteFound LookUpRoute6(const Ipv6Host& to);

// Linux: the kernel's IPv4 routes read in one dump, for lists too long to
// look each machine up in turn, and what they say of a destination as the
// kernel's default rules would choose (the local table, then main, then
// default; in each the longest prefix, then the lowest metric).
struct RouteEntry {
    unsigned table = 0;
    std::uint32_t destination = 0;  // host order
    unsigned prefixLength = 0;
    std::uint32_t priority = 0;
    unsigned type = 0;      // RTN_*
    unsigned card = 0;      // the interface it leaves by; 0: none said
    bool viaRouter = false;
    std::optional<Ipv4Bytes> source;  // the preferred source address
};

struct RouteTo {
    enum class Kind {
        None,        // no route, or one that refuses
        Own,         // one of this computer's addresses
        OnLink,      // on the link of `card`
        ViaRouter,   // handed to a router
        NotAMachine, // a broadcast or multicast address
    };
    Kind kind = Kind::None;
    unsigned card = 0;
    unsigned prefixLength = 0;  // of the entry that matched
    std::optional<Ipv4Bytes> source;
};

class RouteTable {
public:
    explicit RouteTable(std::vector<RouteEntry> entries);
    // Empty when the kernel would not say.
    static RouteTable Read();

    bool Empty() const { return entries_.empty(); }
    RouteTo Lookup(const Ipv4Bytes& to) const;

private:
    std::vector<RouteEntry> entries_;  // by table, then longest prefix, then lowest metric
};
