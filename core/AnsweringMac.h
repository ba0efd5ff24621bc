#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Network.h"
#include "inventory/Machines.h"

// A MAC as this program writes it: aa:bb:cc:dd:ee:ff.
std::string MacText(const MacBytes& mac);

// For each machine that answered: the MAC it answered from when that is
// known and is not the list's, written aa:bb:cc:dd:ee:ff; nothing otherwise
// (also when the list's MAC text names no MAC). In the machines' order.
std::vector<std::optional<std::string>> OtherAnsweringMacs(const std::vector<const Machine*>& machines,
                                                           Network& net);

// "awake (answers from MAC aa:bb:cc:dd:ee:ff, not the list's)", or "awake".
std::string AwakeWords(const std::optional<std::string>& otherMac);
