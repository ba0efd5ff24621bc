#pragma once

#include <linux/neighbour.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inventory/Ipv4.h"
#include "net/MagicPacket.h"
#include "net/NetAddress.h"

// One entry of the kernel's neighbour table, IPv4 or IPv6.
struct NeighbourEntry {
    std::optional<std::uint32_t> address;  // IPv4, network order
    std::optional<NetAddress> at;          // either family; a link-local one with its card
    int card = 0;                          // the interface's index
    std::uint16_t state = 0;               // NUD_*
    std::uint8_t flags = 0;                // NTF_*
    std::optional<nda_cacheinfo> times;
    std::vector<std::uint8_t> lladdr;  // empty when the entry holds none
};

// Reads this namespace's neighbour table of `family` (AF_INET, AF_INET6)
// over `netlink` (a NETLINK_ROUTE socket), giving each entry to `each`;
// false when the table could not be read to its end.
bool ReadNeighbours(int netlink, const std::function<void(const NeighbourEntry&)>& each, int family = AF_INET);

// A neighbour table as a whole (IPv4's, or IPv6's with its own gc_thresh3):
// one for the whole machine, shared by every network namespace (containers
// included), and readable from any.
struct NeighbourTable {
    std::size_t threshold3 = 0;  // gc_thresh3: the entries it holds at most
    std::size_t entries = 0;     // the entries it holds now, in every namespace
    std::uint64_t fulls = 0;     // new entries it refused since boot (table_fulls)
};
// Reads it over `netlink` (a NETLINK_ROUTE socket); nothing when it cannot.
std::optional<NeighbourTable> ReadNeighbourTable(int netlink, int family = AF_INET);

// The link-layer address the neighbour table holds for `address`: only from
// an entry that is reachable, stale, delayed, being probed or permanent,
// with a 6-byte address. Nothing when there is none (off the link,
// unresolved, failed).
std::optional<MacBytes> NeighbourMac(Ipv4Number address);
// The same for many addresses, reading the table once; in their order, and
// nothing for a machine whose address names none.
std::vector<std::optional<MacBytes>> NeighbourMacs(const std::vector<std::optional<Ipv4Number>>& addresses);

// The same for addresses of either family (a link-local one matched on its
// card), reading each family's table once, and only where asked.
std::vector<std::optional<MacBytes>> NeighbourMacs(const std::vector<std::optional<NetAddress>>& addresses);
