#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "net/LinkSweep.h"
#include "net/NetAddress.h"

// IPv6 machines on one of this computer's links asked by neighbour
// solicitation (RFC 4861) directly, as ArpSweep asks IPv4 ones by ARP,
// before any echo request: a sleeping machine answers none, so one that
// stays silent is asleep without ever taking an entry in the kernel's IPv6
// neighbour table. The solicitation goes from the packet socket to the
// target's solicited-node group, hop limit 255, with our MAC; the
// advertisements that answer are read from the same socket. Needs a packet
// socket for IPv6 (raw rights, see RawSockets::Ndp).
//
// Driven as every LinkSweep is (as ArpSweep); the verdicts say answered a
// solicitation or not.
class NeighbourSweep final : public LinkSweep {
public:
    // `packet`: an AF_PACKET SOCK_DGRAM socket for ETH_P_IPV6, used, not
    // owned. Only IPv6 addresses are asked; nothing or an IPv4 one is
    // NotAsked, as is any the routes do not put on one of our links, our
    // own, a group, or one the table knows.
    NeighbourSweep(int packet, const std::vector<std::optional<NetAddress>>& addresses, const Options& options);
    NeighbourSweep(int packet, const std::vector<std::optional<NetAddress>>& addresses);

private:
    struct Link {
        int index = 0;
        NetAddress source;  // ours, the solicitations' sender
        std::uint8_t mac[6] = {};
    };
    void Read() override;
    bool Send(const Asked& asked) override;

    std::vector<std::optional<NetAddress>> addresses_;
    std::vector<Link> links_;
    std::unordered_map<NetAddress, std::size_t, NetAddressHash> byAddress_;  // zone left out; the asked one's number
};

// The bytes of one solicitation as the packet socket sends it (the IPv6
// header, then the ICMPv6 message with our MAC as its option), and the
// reading of an advertisement: its target, when the packet is an intact one
// (hop limit 255, code 0, the checksum right over its pseudo-header). Pure.
inline constexpr std::size_t kSolicitationSize = 40 + 32;
std::array<std::uint8_t, kSolicitationSize> BuildSolicitation(const in6_addr& source, const in6_addr& target,
                                                              const std::uint8_t (&mac)[6]);
std::optional<in6_addr> ReadAdvertisement(const std::uint8_t* packet, std::size_t length);
// The solicited-node group of an address (RFC 4291 2.7.1) and the Ethernet
// group it maps to (RFC 2464 7).
in6_addr SolicitedNode(const in6_addr& target);
std::array<std::uint8_t, 6> GroupMac(const in6_addr& group);

// Lets the kernel queue on `packet` (an ETH_P_IPV6 packet socket) nothing
// but ICMPv6 neighbour advertisements: without it every IPv6 packet of
// every card would wait there between two sweeps.
bool KeepOnlyAdvertisements(int packet);
