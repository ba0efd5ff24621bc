#include "core/StartUp.h"

LoadResult StartUp(Platform& platform, Network& net) {
    if (!net.Start()) platform.ShowMessage("winsock init failed");
    return LoadMachines(platform, [&net](const std::vector<std::string>& ips) { return net.ProbeAllNow(ips); });
}
