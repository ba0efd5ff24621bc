#pragma once

#include "core/Network.h"
#include "core/Platform.h"

// Starts the network before the list or a range is probed. Where it cannot
// be started (WinSock on Windows) that is told and the work goes on: the
// probe and the sender then tell their own failures.
inline void StartNetwork(Network& net, Platform& platform) {
    if (!net.Start()) platform.ShowMessage("winsock init failed");
}
