#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/MagicPacket.h"

// Whether a neighbour entry names who answers for its address now: one that
// is reachable, stale, delayed, being probed or permanent (NL_NEIGHBOR_STATE)
// and not marked unreachable, holding a 6-byte address that is neither all
// zeros nor a group's. A failed or incomplete entry may still carry an old
// address, or none.
bool NeighbourAnswers(int state, bool unreachable, const std::uint8_t* address, unsigned long length);

// The MACs the system's IPv4 neighbour table holds for the addresses, in
// their order, from one reading of the table: nothing for an address without
// such an entry (not on this link, unresolved), a text that is no address,
// or when the table cannot be read. Addresses are read as the probe reads
// them (ProbeAddress).
std::vector<std::optional<MacBytes>> NeighbourMacs(const std::vector<std::string>& ips);
