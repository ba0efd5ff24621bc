// Wall time of the batch prober against host-after-host probing and Debian's
// fping, for 1, 10 and 254 answering or silent hosts. Runs entirely inside
// network namespaces it makes (see tests/net_testnet.h); they vanish with the
// process.
//
//   bench_probe [--full]     --full also runs the sequential rule over 254
//                            silent hosts (about two minutes) instead of
//                            extrapolating from 10

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "inventory/MachineList.h"
#include "net/ProbeBatch.h"
#include "net/ProbeHost.h"
#include "net_testnet.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answering /24: every address lives in the peer namespace, so its kernel
// answers. Silent /24: routed to a neighbour whose MAC nobody owns.
constexpr const char* kAnswering = "10.213.9.";
constexpr const char* kSilent = "10.213.10.";

bool Widen(const testnet::Lab& lab) {
    std::string peer;
    for (int n = 1; n <= 254; ++n) peer += "addr add " + std::string(kAnswering) + std::to_string(n) + "/32 dev rfB\n";
    if (!lab.RunInPeer({"ip", "-batch", "-"}, peer)) return false;
    std::string why;
    if (!lab.Confined(&why)) return false;
    const std::string own =
        "route add 10.213.9.0/24 via 10.213.7.2\n"
        "neigh add 10.213.7.99 lladdr 02:00:00:00:00:99 dev rfA nud permanent\n"
        "route add 10.213.10.0/24 via 10.213.7.99\n";
    return testnet::Run({"ip", "-batch", "-"}, false, own) == 0;
}

std::vector<std::string> Hosts(const char* prefix, int count) {
    std::vector<std::string> ips;
    for (int n = 1; n <= count; ++n) ips.push_back(prefix + std::to_string(n));
    return ips;
}

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int Count(const std::vector<bool>& results) {
    int n = 0;
    for (bool r : results) n += r;
    return n;
}

// fping over the list, quiet; its wall time. It runs in this namespace too.
double Fping(const std::vector<std::string>& ips, const char* interval) {
    std::vector<std::string> argv = {"fping", "-c1", "-t500", "-p", "500", "-i", interval, "-q"};
    argv.insert(argv.end(), ips.begin(), ips.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "fping", &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    testnet::Lab& lab = testnet::Lab::Get();
    if (!lab.Ready()) {
        std::fprintf(stderr, "bench_probe: network lab unavailable: %s\n", lab.Why().c_str());
        return 1;
    }
    if (!Widen(lab)) {
        std::fprintf(stderr, "bench_probe: could not add the /24 test networks\n");
        return 1;
    }
    // Let the peer's neighbour entry for us settle before timing anything.
    ProbeHosts(Hosts(kAnswering, 254));

    std::printf("%-6s %-10s %-7s %10s %10s %12s %13s %12s %12s\n", "hosts", "kind", "socket",
                "batch s", "answering", "sequential s", "seq/batch", "fping -i0 s",
                "fping -i.1 s");
    for (const bool answering : {true, false}) {
        for (const int count : {1, 10, 254}) {
            const auto ips = Hosts(answering ? kAnswering : kSilent, count);
            for (const bool ping : {true, false}) {
                lab.SetPingSockets(ping);
                std::vector<bool> batch;
                const double batchS = Seconds([&] { batch = ProbeHosts(ips); });

                double sequentialS = 0;
                std::string note;
                if (answering || count <= 10 || full) {
                    sequentialS = Seconds([&] {
                        for (const auto& ip : ips) AnswersTwice(ProbeHost, ip);
                    });
                } else {
                    // Host after host the cost is linear: 10 hosts scaled up.
                    sequentialS =
                        Seconds([&] {
                            for (const auto& ip : Hosts(kSilent, 10)) AnswersTwice(ProbeHost, ip);
                        }) * count / 10.0;
                    note = " (from 10)";
                }
                const double fping0 = ping ? Fping(ips, "0") : 0;
                const double fping01 = ping ? Fping(ips, "0.1") : 0;
                char fpingText[2][32] = {"", ""};
                if (ping) {
                    std::snprintf(fpingText[0], sizeof fpingText[0], "%.3f", fping0);
                    std::snprintf(fpingText[1], sizeof fpingText[1], "%.3f", fping01);
                }
                std::printf("%-6d %-10s %-7s %10.3f %6d/%-3d %12.3f %8.1fx%-4s %12s %12s\n", count,
                            answering ? "answering" : "silent", ping ? "ping" : "raw", batchS,
                            Count(batch), count, sequentialS, sequentialS / batchS,
                            note.empty() ? "" : "*", fpingText[0], fpingText[1]);
                std::fflush(stdout);
            }
        }
    }
    if (!full) std::printf("* sequential time extrapolated from 10 hosts (run with --full to measure)\n");
    std::printf("batch and sequential apply the two-probe rule; fping sends one request per host\n");
    return 0;
}
