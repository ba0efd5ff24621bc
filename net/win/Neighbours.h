#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory/Ipv4.h"
#include "net/MagicPacket.h"

// Whether a neighbour entry names who answers for its address now: one that
// is reachable, stale, delayed, being probed or permanent (NL_NEIGHBOR_STATE)
// and not marked unreachable, holding a 6-byte address that is neither all
// zeros nor a group's. A failed or incomplete entry may still carry an old
// address, or none.
bool NeighbourAnswers(int state, bool unreachable, const std::uint8_t* address, unsigned long length);

// The MACs the system's IPv4 neighbour table holds for the addresses, in
// their order, from one reading of the table: nothing for an address without
// such an entry (not on this link, unresolved), a machine whose address
// names none, or when the table cannot be read.
std::vector<std::optional<MacBytes>> NeighbourMacs(const std::vector<std::optional<Ipv4Number>>& addresses);
