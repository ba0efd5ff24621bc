// Reading the MACs of many answering machines from the neighbour table: one
// reading for all (what a tick and discovery do) against one reading per
// machine. Moves itself into a network namespace of its own, fills the
// table there with permanent entries, and leaves nothing behind. Needs root.
//
//   build/bench/bench_neighbours [ENTRIES...]   (default 1000 5000)
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "net/Neighbours.h"

namespace {

std::string Address(int i) {
    return "10.250." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2);
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 5000};
    if (::unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare (needs root)");
        return 1;
    }
    if (std::system("ip link add rfn0 type veth peer name rfn1 && ip link set rfn0 up && ip link set rfn1 up && "
                    "ip addr add 10.250.0.1/16 dev rfn0") != 0)
        return 1;
    int filled = 0;
    for (const int size : sizes) {
        {
            std::ofstream batch("/tmp/rousefleet-neigh.batch");
            for (; filled < size; ++filled)
                batch << "neigh add " << Address(filled) << " lladdr 02:00:00:00:" << std::hex << (filled >> 8 & 0xff)
                      << ':' << (filled & 0xff) << std::dec << " nud permanent dev rfn0\n";
        }
        if (std::system("ip -batch /tmp/rousefleet-neigh.batch") != 0) return 1;
        std::vector<std::optional<Ipv4Number>> ips;
        for (int i = 0; i < size; ++i) ips.push_back(ReadMachineAddress(Address(i)));

        auto start = std::chrono::steady_clock::now();
        const auto all = NeighbourMacs(ips);
        const double once = Seconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        int found = 0;
        for (const auto& ip : ips) found += NeighbourMac(*ip).has_value();
        const double each = Seconds(std::chrono::steady_clock::now() - start);
        int foundOnce = 0;
        for (const auto& mac : all) foundOnce += mac.has_value();
        std::printf("%5d answering machines: one reading %.4f s (%d MACs), a reading each %.3f s (%d MACs), %.0fx\n",
                    size, once, foundOnce, each, found, each / once);
    }
    std::remove("/tmp/rousefleet-neigh.batch");
    return 0;
}
