#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "base/UniqueFd.h"
#include "net/NetAddress.h"

// Raw ICMP and ICMPv6 sockets, the ARP packet socket and the IPv6 one for
// neighbour solicitation, opened once at start while
// CAP_NET_RAW (from setcap or root) is still held, and used by the probe
// after the capability has been dropped for good, as ping keeps the one raw
// socket it opened first. Nothing loaded later (a Qt plugin, a theme, a
// library named by the environment) can then open one of its own.
class RawSockets {
public:
    // Up to `count` raw echo sockets, with the capabilities that are
    // permitted raised meanwhile; none where a ping socket opens (it needs no
    // right, so no raw one is ever wanted) or where raw ones are refused.
    // Their receive and send buffers are made `bufferBytes` large now, as
    // forcing them later would need CAP_NET_ADMIN. And the packet socket for
    // ARP (ArpSweep), where raw rights allow it. The same for IPv6: raw
    // ICMPv6 sockets where the IPv6 ping socket is refused, and the packet
    // socket for neighbour solicitation (NeighbourSweep).
    static std::shared_ptr<RawSockets> OpenAtStart(std::size_t count, int bufferBytes);

    // The ARP packet socket (AF_PACKET, SOCK_DGRAM, ETH_P_ARP); -1 for none.
    // One batch at a time uses it.
    int Arp() const { return arp_.Get(); }
    // The IPv6 packet socket (AF_PACKET, SOCK_DGRAM, ETH_P_IPV6); -1 for none.
    int Ndp() const { return ndp_.Get(); }

    // How many were opened at start: 0 means the probe opens its own.
    std::size_t Held(NetAddress::Family family = NetAddress::Family::V4) const {
        return family == NetAddress::Family::V6 ? held6_ : held_;
    }
    // One socket, or none while all are lent (batches running side by side).
    UniqueFd Lend(NetAddress::Family family = NetAddress::Family::V4);
    // Back from a batch; it stops receiving until lent again.
    void Return(UniqueFd socket, NetAddress::Family family = NetAddress::Family::V4);

private:
    std::mutex mutex_;
    std::vector<UniqueFd> free_;
    std::vector<UniqueFd> free6_;
    std::size_t held_ = 0;
    std::size_t held6_ = 0;
    UniqueFd arp_;
    UniqueFd ndp_;
};
