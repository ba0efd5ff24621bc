#pragma once

#include <optional>
#include <string>

#include "core/Network.h"
#include "inventory/MachineList.h"
#include "inventory/Platform.h"

// What happens before a window is first shown, in this order: the network is
// started ("winsock init failed" when it cannot be, and start-up goes on),
// then the list is found (or taken from `listFile`), read, parsed and probed.
LoadResult StartUp(Platform& platform, Network& net, const std::optional<std::string>& listFile = std::nullopt);
