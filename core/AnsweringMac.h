#pragma once

#include <optional>
#include <string>

#include "core/Network.h"
#include "inventory/Machines.h"

// A MAC as this program writes it: aa:bb:cc:dd:ee:ff.
std::string MacText(const MacBytes& mac);

// For a machine that answered: the MAC it answered from when that is known
// and is not the list's, written aa:bb:cc:dd:ee:ff; nothing otherwise (also
// when the list's MAC text names no MAC).
std::optional<std::string> OtherAnsweringMac(const Machine& machine, Network& net);

// "awake (answers from MAC aa:bb:cc:dd:ee:ff, not the list's)", or "awake".
std::string AwakeWords(const Machine& machine);
