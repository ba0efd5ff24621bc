// IPv6 machines probed: 1,000 sleeping on-link machines with a few awake
// among them, as the program probes them with raw rights (neighbour
// solicitation first, then the echo) and as an ordinary user (the echo
// alone, through the kernel's neighbour table), beside fping -6 and ping -6
// on the same hosts in the same run. In the lab of TestNet.h (Lab6.h), with
// the kernel's own neighbour give-up (3 x 1 s), as on a real network.
//
//   bench_probe6 [COUNT]     COUNT sleepers (1,000 by default)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Fping.h"
#include "Lab6.h"
#include "TestNet.h"
#include "net/ArpFirstProbe.h"
#include "net/ProbeBatch.h"
#include "net/ProbeHosts.h"
#include "net/RawSockets.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ping -6 once, quietly, as a user checks one machine: its exit status.
int Ping6(const std::string& host) {
    std::vector<std::string> argv = {"ping", "-6", "-c", "1", "-W", "1", "-q", host};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "ping", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every entry of the lab's tables gone, and those being resolved given up:
// each row starts from an empty table, as a first probe does.
void Forget(const testnet::Lab& lab) {
    lab.ForgetSubnetNeighbours();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    lab.ForgetSubnetNeighbours();
}

}  // namespace

int main(int argc, char** argv) {
    const int sleepers = argc > 1 ? std::atoi(argv[1]) : 1000;
    testnet::Lab& lab = testnet::Lab::Get();
    if (!lab.Ready()) {
        std::fprintf(stderr, "bench_probe6: network lab unavailable: %s\n", lab.Why().c_str());
        return 1;
    }
    if (!lab.SetNeighbourGiveUp(3, 1000)) {
        std::fprintf(stderr, "bench_probe6: could not set the kernel's neighbour give-up\n");
        return 1;
    }
    // The sleepers, and the four awake machines among them.
    std::vector<std::string> hosts;
    const int every = sleepers / 4 + 1;
    int awake = lab6::kFirstAwakeInSubnet;
    for (int n = 0; n < sleepers; ++n) {
        hosts.push_back(lab6::SubnetHost(0x1000 + n));
        if (n % every == every / 2 && awake <= lab6::kLastAwakeInSubnet) hosts.push_back(lab6::SubnetHost(awake++));
    }
    while (awake <= lab6::kLastAwakeInSubnet) hosts.push_back(lab6::SubnetHost(awake++));
    std::vector<NetTarget> targets;
    for (const std::string& h : hosts) targets.push_back(NetTargetFromText(h));
    const int wanted = lab6::kLastAwakeInSubnet - lab6::kFirstAwakeInSubnet + 1;

    std::printf("%d sleeping IPv6 machines on one link, %d awake among them; kernel neighbour give-up 3 x 1 s\n",
                sleepers, wanted);
    std::printf("%-46s %9s %9s\n", "", "seconds", "awake");
    const auto row = [](const char* name, double seconds, int found) {
        std::printf("%-46s %9.3f %9d\n", name, seconds, found);
    };
    const auto count = [](const std::vector<ProbeAnswer>& answers) {
        int n = 0;
        for (const ProbeAnswer a : answers) n += a == ProbeAnswer::Answered;
        return n;
    };

    {
        Forget(lab);
        ProbeBatchOptions options;
        options.rawSockets = RawSockets::OpenAtStart(options.maxSockets, options.sendBuffer);
        // A window's tick: when its answers are final, and when the probe
        // ends after listening a second for late advertisements.
        const auto start = Clock::now();
        double ready = -1;
        ArpFirstProbe tick(targets, options);
        while (!tick.Done()) {
            WaitReadable(tick.Fd(), tick.NextDeadline());
            tick.Advance();
            if (ready < 0 && tick.AnswersReady()) ready = std::chrono::duration<double>(Clock::now() - start).count();
        }
        const double ended = std::chrono::duration<double>(Clock::now() - start).count();
        row("rousefleet, raw rights: answers final", ready, count(tick.Answers()));
        row("  and the late listening over", ended, count(tick.Answers()));
        Forget(lab);
        ProbeReport report;
        const double s = Seconds([&] { report = ProbeTargets(targets, options); });
        row("rousefleet --status, raw rights", s, count(report.answers));
    }
    {
        Forget(lab);
        ProbeReport report;
        const double s = Seconds([&] { report = ProbeTargets(targets, ProbeBatchOptions{}); });
        row("rousefleet --status, ordinary user (echo alone)", s, count(report.answers));
    }
    for (const char* interval : {"10", "1"}) {
        Forget(lab);
        const bench::FpingRun run = bench::FpingAlive({"-6", "-c1", "-t500", std::string("-i") + interval}, hosts);
        const std::string name = std::string("fping -6 -c1 -t500 -i") + interval;
        if (run.seconds < 0)
            std::printf("%-46s %9s\n", name.c_str(), "not run");
        else
            row(name.c_str(), run.seconds, static_cast<int>(run.alive.size()));
    }
    {
        // One machine after another, as a script of ping -6 would: measured
        // on 10 sleepers and the awake ones, the rest extrapolated.
        Forget(lab);
        int found = 0;
        const double sample = Seconds([&] {
            for (int n = 0; n < 10; ++n) found += Ping6(lab6::SubnetHost(0x1000 + n)) == 0;
        });
        double awakeSeconds = Seconds([&] {
            for (int n = lab6::kFirstAwakeInSubnet; n <= lab6::kLastAwakeInSubnet; ++n)
                found += Ping6(lab6::SubnetHost(n)) == 0;
        });
        row("ping -6 -c1 -W1, one after another *", sample / 10 * sleepers + awakeSeconds, found);
        std::printf("* measured on 10 sleepers and the awake ones, the rest extrapolated\n");
    }
    std::printf("the program applies the two-probe rule; fping and ping send one request per host\n");
    return 0;
}
