#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "inventory/Machines.h"
#include "inventory/WakeOutcome.h"

// Where one machine's packet goes: its own wake address when the list gives
// it one, else the list's broadcast line; nothing when the text it would go
// to names no address (then nothing is sent anywhere).
std::optional<Ipv4Bytes> DestinationOf(const MachineTable& table, const Machine& machine);

// What became of a packet that had no destination, for its reason: the
// machine's own wake: field or the list's broadcast line named no address.
WakeOutcome UnsentOutcome(const Machine& machine);

// Packets cut into runs of one destination each, in list order: each run is
// one paced pass over one socket.
struct DestinationRun {
    std::optional<Ipv4Bytes> to;
    std::vector<std::size_t> items;  // indices into the destinations given
};
std::vector<DestinationRun> RunsByDestination(const std::vector<std::optional<Ipv4Bytes>>& destinations);

// What is wrong with where the list sends packets, for one message at load:
// a broadcast line that is no address (when a machine relies on it) and
// every wake: field that names none. Empty when all is well.
std::string DestinationProblems(const MachineTable& table);
