#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "inventory/Machines.h"

// For a list without machines: why its lines made none, when the lines
// hold semicolons or tabs where commas belong. Empty otherwise.
std::string NoMachinesReason(const MachineTable& table);

// At most this many problems in one message at load: a list of hundreds
// of names instead of addresses made a box taller than any screen.
inline constexpr std::size_t kLoadMessageLines = 10;

// Everything wrong with a loaded list, for one message at load: where
// packets would go to no address (DestinationProblems), a broadcast line
// that looks like a machine's line (the broadcast address forgotten), then
// each machine whose address cannot be probed (no IPv4 address, or
// 255.255.255.255, which is no machine's) or whose tcp: field names no port,
// by its name; past `lines` of them "and N more", naming `checkCommand`
// (Platform::CheckCommand), which lists them all. Empty when all is well.
std::string ListProblems(const MachineTable& table, const std::string& checkCommand,
                         std::size_t lines = kLoadMessageLines);
