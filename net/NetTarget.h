#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory/Machines.h"
#include "net/NetAddress.h"

// What one probe asks of one machine, of either address family: an echo
// reply from the address (ICMP or ICMPv6), or, with a TCP port, an answer on
// that port as well. The network layer's own form of ProbeTarget, with the
// zone of a link-local address made its card's index.
struct NetTarget {
    std::string text;                    // as written, for the usage line of one that names none
    std::optional<NetAddress> address;   // nothing: not probed
    std::uint16_t tcpPort = 0;           // 0: echo only
    bool operator==(const NetTarget&) const = default;
};

inline NetTarget NetTargetOf(const ProbeTarget& target) {
    NetTarget out{target.ip, std::nullopt, target.tcpPort};
    if (target.address) out.address = NetAddress::V4(target.address->NetworkOrder());
    // The zone made the card's index now: one that names no card leaves the
    // machine unasked, unknown and never asleep.
    else if (target.address6) out.address = ReadNetAddress(Ipv6Text(*target.address6));
    return out;
}

inline std::vector<NetTarget> NetTargetsOf(const std::vector<ProbeTarget>& targets) {
    std::vector<NetTarget> out;
    out.reserve(targets.size());
    for (const ProbeTarget& t : targets) out.push_back(NetTargetOf(t));
    return out;
}

// A target read from its text alone (tests, benchmarks): either family.
inline NetTarget NetTargetFromText(const std::string& text, std::uint16_t port = 0) {
    return {text, ReadNetAddress(text), port};
}
