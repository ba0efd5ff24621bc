#pragma once

#include <optional>
#include <string>

#include "inventory/Machines.h"

// What the program found out about one machine, kept beside the list's
// data (which stays as read): whether it answered, whether the probe could
// not ask (its "asleep" may then be wrong), and the MAC it answered from
// when that is not the list's (its address handed to another machine, or a
// sleep proxy answering for it), written aa:bb:cc:dd:ee:ff.
struct MachineState {
    bool awake = false;
    bool unknown = false;
    std::optional<std::string> otherMac{};
};

// Whether the probe can ask the machine at all: its address text names an
// IPv4 address as the probe reads it, or one machine's IPv6 address
// ("h1.example", "10.0.0.300" and "::ffff:10.0.0.1" do not).
inline bool HasProbeAddress(const Machine& machine) { return machine.address || machine.address6; }

// What a probe's answer means for the machine: a machine whose address names
// none could not be asked, so it is unknown, never asleep.
inline ProbeAnswer AnswerFor(const Machine& machine, ProbeAnswer probed) {
    return HasProbeAddress(machine) ? probed : ProbeAnswer::Unknown;
}

// Why a machine's address text names no address the probe can ask, in words
// that follow "is " ("is not an IPv4 address").
inline std::string NoProbeAddressWords(const Machine& machine) {
    if (machine.Ipv6()) return "is " + Ipv6RefusalWords(ReadIpv6MachineAddress(machine.ip).refusal);
    return NamesLimitedBroadcast(machine.ip) ? "is every network's broadcast address, no machine's"
                                             : "is not an IPv4 address";
}
