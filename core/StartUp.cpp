#include "core/StartUp.h"

LoadResult StartUp(Platform& platform, Network& net, const std::optional<std::string>& listFile) {
    if (!net.Start()) platform.ShowMessage("winsock init failed");
    const ProbeAll probeAll = [&net](const std::vector<ProbeTarget>& targets) { return net.ProbeAllNow(targets); };
    return listFile ? LoadListFile(*listFile, probeAll) : LoadMachines(platform, probeAll);
}
