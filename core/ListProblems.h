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
// or whose password:, port: or via: field names nothing (the password itself
// never shown), by its name; past `lines` of them "and N more", naming
// `checkCommand` (Platform::CheckCommand), which lists them all. First of
// all `frameRefusal` (Network::FrameRefusal), once, when a machine asks for
// an Ethernet frame. Empty when all is well.
std::string ListProblems(const MachineTable& table, const std::string& checkCommand,
                         const std::string& frameRefusal = {}, std::size_t lines = kLoadMessageLines);

// For a list that holds passwords and that other users may read, as ssh
// tells of a key file: "PATH holds wake passwords and can be read by other
// users: chmod 600 PATH". Empty otherwise.
std::string PasswordExposure(const MachineTable& table, const std::string& path);
