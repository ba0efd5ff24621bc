#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/ArpSweep.h"  // its verdicts and options, which this shares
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
// Driven like ArpSweep: watch Fd() for reading, call Advance() when it is
// readable or NextDeadline() has passed, until Done(); Listen() and Late()
// hear answers that come after it gave up.
class NeighbourSweep {
public:
    using Clock = std::chrono::steady_clock;
    using Verdict = ArpSweep::Verdict;
    using Options = ArpSweep::Options;

    // `packet`: an AF_PACKET SOCK_DGRAM socket for ETH_P_IPV6, used, not
    // owned. Only IPv6 addresses are asked; nothing or an IPv4 one is
    // NotAsked, as is any the routes do not put on one of our links, our
    // own, a group, or one the table knows.
    NeighbourSweep(int packet, const std::vector<std::optional<NetAddress>>& addresses, const Options& options);
    NeighbourSweep(int packet, const std::vector<std::optional<NetAddress>>& addresses);

    int Fd() const { return packet_; }
    Clock::time_point NextDeadline() const;
    void Advance();
    bool Done() const { return done_; }
    const std::vector<Verdict>& Verdicts() const { return verdicts_; }

    void Listen();
    const std::vector<std::size_t>& Late() const { return late_; }
    Clock::time_point EndedAt() const { return endedAt_; }

private:
    struct Link {
        int index = 0;
        NetAddress source;  // ours, the solicitations' sender
        std::uint8_t mac[6] = {};
    };
    struct Asked {
        std::size_t target = 0;
        std::size_t link = 0;
        Clock::time_point lastSent{};
    };

    void Read();
    bool Send(const Asked& asked);

    int packet_;
    Options options_;
    std::vector<std::optional<NetAddress>> addresses_;
    std::vector<Verdict> verdicts_;
    std::vector<Link> links_;
    std::vector<Asked> asked_;
    std::vector<std::pair<std::size_t, std::size_t>> copies_;  // a repeated target, and the one asked for it
    std::unordered_map<NetAddress, std::size_t, NetAddressHash> byAddress_;  // zone left out; into asked_
    Clock::time_point lastSentAt_{};
    std::size_t nextFirst_ = 0;
    std::size_t nextAgain_ = 0;
    Clock::time_point nextSendAt_{};
    bool done_ = false;
    Clock::time_point endedAt_{};
    std::vector<std::size_t> late_;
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
