// Wall time of the batch prober against host-after-host probing and Debian's
// fping, for 1, 10 and 254 answering or silent hosts; then machines asleep on
// the local link (no neighbour entries, nobody answering ARP) by the
// thousand against fping, the spread of a window-driven tick's first
// requests, and the longest Advance while a window-style loop probes 10,000
// answering or 3,000 sleeping machines; then 3,000 sleepers on one link, more
// than the kernel's neighbour table holds, with awake machines among and
// after them, against fping on the same addresses; last, how soon a batch
// that could not ask everything ends once it gave up.
// Runs entirely inside network namespaces it makes (see
// tests/TestNet.h); they vanish with the process.
//
//   bench_probe [--full]     --full also runs the sequential rule over 254
//                            silent hosts (about two minutes) instead of
//                            extrapolating from 10
//   bench_probe --scale      only the sleeping-link, tick, event-loop and
//                            neighbour-table parts
//   bench_probe --table      only the neighbour-table part
//   bench_probe --give-up    only how soon a batch ends once it gave up

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <atomic>
#include <map>
#include <thread>
#include <optional>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Fping.h"
#include "base/UniqueFd.h"
#include "net/EchoSocket.h"
#include "net/NeighbourRoom.h"
#include "net/testsupport/TwoProbeRule.h"
#include "net/ProbeBatch.h"
#include "net/testsupport/ProbeHosts.h"
#include "net/RawSockets.h"
#include "net/testsupport/ProbeHost.h"
#include "TestNet.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::FpingAlive;
using bench::FpingRun;

// Answering /24: every address lives in the peer namespace, so its kernel
// answers. Silent /24: routed to a neighbour whose MAC nobody owns.
constexpr const char* kAnswering = "10.213.9.";
constexpr const char* kSilent = "10.213.10.";
// Beside the lab's sleeping /22 on rfE, an on-link /18 for 10,000 sleepers.
constexpr const char* kSleepingWide = "10.215.";
// The lab's /20 answers from kFirstAwakeInWide on; the benchmark wakes these
// too, so that 54 awake machines stand among and after 3,000 sleepers.
constexpr int kFirstExtraAwake = 4040;

bool Widen(const testnet::Lab& lab) {
    std::string peer;
    for (int n = 1; n <= 254; ++n) peer += "addr add " + std::string(kAnswering) + std::to_string(n) + "/32 dev rfB\n";
    if (!lab.RunInPeer({"ip", "-batch", "-"}, peer)) return false;
    std::string why;
    if (!lab.Confined(&why)) return false;
    // More awake machines at the top of the lab's /20, for the table part.
    std::string awake;
    for (int n = kFirstExtraAwake; n < testnet::kFirstAwakeInWide; ++n)
        awake += "addr add " + testnet::WideHost(n) + "/20 dev rfF\n";
    if (!lab.RunInPeer({"ip", "-batch", "-"}, awake)) return false;
    const std::string own =
        "route add 10.213.9.0/24 via 10.213.7.2\n"
        "neigh add 10.213.7.99 lladdr 02:00:00:00:00:99 dev rfA nud permanent\n"
        "route add 10.213.10.0/24 via 10.213.7.99\n"
        "addr add 10.215.0.1/18 dev rfE\n";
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

// The wall time of fping run quietly with `options` over the list; -1 when
// it cannot be started. It runs in this namespace too.
double TimeFping(std::vector<std::string> argv, const std::vector<std::string>& ips) {
    argv.insert(argv.begin(), "fping");
    argv.insert(argv.end(), ips.begin(), ips.end());
    const auto start = Clock::now();
    if (!bench::RunQuietly(std::move(argv))) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// fping at a given interval between requests (ms).
double Fping(const std::vector<std::string>& ips, const char* interval) {
    return TimeFping({"-c1", "-t500", "-p", "500", "-i", interval, "-q"}, ips);
}

// fping as one would sweep a subnet: one request each, 500 ms, 1 ms apart.
double FpingSweep(const std::vector<std::string>& ips) {
    return TimeFping({"-c1", "-t500", "-i1", "-q"}, ips);
}

// Addresses 10.215.0.2 onwards, or the lab's /22 from its second address.
std::vector<std::string> Sleepers(int count) {
    std::vector<std::string> ips;
    for (int n = 2; static_cast<int>(ips.size()) < count; ++n) {
        if (count <= 1000) {
            ips.push_back(testnet::SubnetHost(n));
        } else {
            ips.push_back(kSleepingWide + std::to_string(n / 256) + "." + std::to_string(n % 256));
        }
    }
    return ips;
}

// Echo requests leaving through one interface, stamped as a thread of
// its own reads them (the kernel leaves outgoing frames unstamped).
class Wire {
public:
    // Only a tap for every protocol sees outgoing frames.
    explicit Wire(const char* device) : fd_(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL))) {
        const int size = 64 << 20;
        ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_ALL);
        where.sll_ifindex = static_cast<int>(::if_nametoindex(device));
        if (::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) fd_.Reset();
        if (fd_.Valid()) reader_ = std::thread([this] { Read(); });
    }
    ~Wire() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    bool Ok() const { return fd_.Valid(); }

    // First request per destination: when it left, in seconds from the
    // earliest. Ends the capture.
    std::vector<double> FirstRequests() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        std::vector<double> times;
        for (const auto& [to, at] : first_) times.push_back(std::chrono::duration<double>(at.time_since_epoch()).count());
        std::sort(times.begin(), times.end());
        const double earliest = times.empty() ? 0 : times.front();
        for (double& t : times) t -= earliest;
        return times;
    }

private:
    void Read() {
        std::uint8_t packet[2048];
        while (!stop_) {
            pollfd pfd{fd_.Get(), POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0) continue;
            for (;;) {
                sockaddr_ll from{};
                socklen_t fromLen = sizeof from;
                const ssize_t n = ::recvfrom(fd_.Get(), packet, sizeof packet, MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &fromLen);
                if (n < 0) break;
                const auto at = Clock::now();
                if (from.sll_protocol != htons(ETH_P_IP) || from.sll_pkttype != PACKET_OUTGOING) continue;
                const std::size_t ihl = (packet[0] & 0x0F) * 4u;
                if (n < static_cast<ssize_t>(ihl + 8) || packet[9] != IPPROTO_ICMP || packet[ihl] != 8) continue;
                std::uint32_t to = 0;
                std::memcpy(&to, packet + 16, 4);
                first_.emplace(to, at);  // keeps the first
            }
        }
    }

    UniqueFd fd_;
    std::atomic<bool> stop_{false};
    std::map<std::uint32_t, Clock::time_point> first_;
    std::thread reader_;
};

struct WindowRun {
    std::vector<bool> results;
    std::vector<ProbeAnswer> answers;
    double seconds = 0;
    double longestAdvanceMs = 0;
    long advances = 0;
};

// Drives a batch as the window's BatchRun does: one Advance when the
// descriptor is readable or the millisecond timer fires, the timer re-armed
// from NextDeadline rounded down plus one millisecond.
WindowRun LikeTheWindow(const std::vector<std::string>& ips) {
    WindowRun run;
    const auto start = Clock::now();
    const auto timed = [&](const std::function<void()>& work) {
        const auto from = Clock::now();
        work();
        run.longestAdvanceMs =
            std::max(run.longestAdvanceMs, std::chrono::duration<double, std::milli>(Clock::now() - from).count());
        ++run.advances;
    };
    std::optional<ProbeBatch> batch;
    timed([&] { batch.emplace(ips); });  // the constructor's own Advance included
    while (!batch->Done()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(batch->NextDeadline() - Clock::now());
        pollfd pfd{batch->Fd(), POLLIN, 0};
        ::poll(&pfd, pfd.fd >= 0 ? 1 : 0, static_cast<int>(std::clamp<long>(wait.count() + 1, 0, 1000)));
        timed([&] { batch->Advance(); });
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.results = AnsweredOf(batch->Answers());
    run.answers = batch->Answers();
    return run;
}

void ScaleParts(testnet::Lab& lab) {
    std::printf("\nsleeping on-link machines (no neighbour entries, nobody answers ARP), flushed before each run\n");
    std::printf("%-7s %10s %10s %10s %10s %10s %9s %9s\n", "hosts", "ping s", "raw s", "fping s", "ping/fping",
                "raw/fping", "ping ans", "raw ans");
    for (const int count : {254, 1000}) {
        const auto ips = Sleepers(count);
        double seconds[2] = {0, 0};
        int answered[2] = {0, 0};
        for (const bool ping : {true, false}) {
            lab.SetPingSockets(ping);
            lab.ForgetSubnetNeighbours();
            std::vector<bool> results;
            seconds[ping ? 0 : 1] = Seconds([&] { results = ProbeHosts(ips); });
            answered[ping ? 0 : 1] = Count(results);
        }
        lab.ForgetSubnetNeighbours();
        const double fping = FpingSweep(ips);
        lab.ForgetSubnetNeighbours();
        std::printf("%-7d %10.3f %10.3f %10.3f %10.2f %10.2f %9d %9d\n", count, seconds[0], seconds[1], fping,
                    seconds[0] / fping, seconds[1] / fping, answered[0], answered[1]);
        std::fflush(stdout);
    }

    std::printf("\nwindow-driven tick, 254 machines: first request to last first request on the wire\n");
    std::printf("%-10s %-7s %10s %12s %10s\n", "machines", "socket", "spread ms", "longest adv", "seen");
    for (const bool answering : {true, false}) {
        for (const bool ping : {true, false}) {
            lab.SetPingSockets(ping);
            Wire wire("rfA");
            if (!wire.Ok()) {
                std::printf("no packet socket\n");
                return;
            }
            const WindowRun run = LikeTheWindow(Hosts(answering ? kAnswering : kSilent, 254));
            const auto times = wire.FirstRequests();
            std::printf("%-10s %-7s %10.2f %9.2f ms %6zu/254\n", answering ? "answering" : "silent",
                        ping ? "ping" : "raw", times.empty() ? -1.0 : times.back() * 1000, run.longestAdvanceMs,
                        times.size());
            std::fflush(stdout);
        }
    }

    std::printf("\nwindow-style loop over 10,000 answering or 3,000 sleeping machines: longest Advance (event-loop block)\n");
    std::printf("%-24s %-7s %10s %14s %10s %10s\n", "machines", "socket", "seconds", "longest ms", "advances",
                "answering");
    std::vector<std::string> loopback;
    for (int i = 0; i < 10000; ++i)
        loopback.push_back("127.2." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
    for (const bool sleeping : {false, true}) {
        for (const bool ping : {true, false}) {
            lab.SetPingSockets(ping);
            lab.ForgetSubnetNeighbours();
            const WindowRun run = LikeTheWindow(sleeping ? Sleepers(3000) : loopback);
            std::printf("%-24s %-7s %10.3f %14.2f %10ld %10d\n", sleeping ? "sleeping on-link" : "answering (loopback)",
                        ping ? "ping" : "raw", run.seconds, run.longestAdvanceMs, run.advances, Count(run.results));
            std::fflush(stdout);
        }
    }
    lab.ForgetSubnetNeighbours();
}


long ReadNumber(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char text[32] = {};
    if (!file.Valid() || ::read(file.Get(), text, sizeof text - 1) <= 0) return -1;
    return std::atol(text);
}

struct Tally {
    int awakeFound = 0, sleepersSilent = 0, unknown = 0, wrong = 0;
};

Tally Count(const std::vector<ProbeAnswer>& answers, const std::vector<bool>& awake) {
    Tally t;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (answers[i] == ProbeAnswer::Unknown) ++t.unknown;
        if (awake[i] && answers[i] == ProbeAnswer::Answered) ++t.awakeFound;
        if (!awake[i] && answers[i] == ProbeAnswer::Silent) ++t.sleepersSilent;
        // Wrong: an awake machine called asleep, or a sleeper called awake.
        if ((awake[i] && answers[i] == ProbeAnswer::Silent) || (!awake[i] && answers[i] == ProbeAnswer::Answered))
            ++t.wrong;
    }
    return t;
}

// 3,000 machines asleep on one link, three times what half the neighbour
// table holds, with awake machines among and after them.
void TableParts(testnet::Lab& lab) {
    std::vector<std::string> ips;
    std::vector<bool> awake;
    int nextAwake = kFirstExtraAwake;
    for (int n = 2; n <= 3001; ++n) {
        ips.push_back(testnet::WideHost(n));
        awake.push_back(false);
        if (n % 100 == 0) {
            ips.push_back(testnet::WideHost(nextAwake++));
            awake.push_back(true);
        }
    }
    const int among = nextAwake - kFirstExtraAwake;
    while (nextAwake <= testnet::kLastAwakeInWide) {
        ips.push_back(testnet::WideHost(nextAwake++));
        awake.push_back(true);
    }
    const int awakeCount = static_cast<int>(std::count(awake.begin(), awake.end(), true));
    const int sleepers = static_cast<int>(ips.size()) - awakeCount;
    std::vector<ProbeTarget> targets;
    for (const auto& ip : ips) targets.push_back({ip, 0});

    const long solicit = ReadNumber("/proc/sys/net/ipv4/neigh/rfE/mcast_solicit");
    const long retrans = ReadNumber("/proc/sys/net/ipv4/neigh/rfE/retrans_time_ms");
    const double resolution = solicit * retrans / 1000.0;
    const auto print = [&](const char* name, const char* socket, double seconds, const Tally& t, double longest) {
        char longestText[32] = "-";
        if (longest >= 0) std::snprintf(longestText, sizeof longestText, "%.2f ms", longest);
        std::printf("%-24s %-6s %9.2f %8d/%-3d %11d/%-4d %8d %6d %12s\n", name, socket, seconds, t.awakeFound,
                    awakeCount, t.sleepersSilent, sleepers, t.unknown, t.wrong, longestText);
        std::fflush(stdout);
    };
    const auto fping = [&](const char* interval) {
        lab.ForgetSubnetNeighbours();
        const FpingRun run = FpingAlive({"-c1", "-t500", "-i", interval}, ips);
        Tally t;
        for (std::size_t i = 0; i < ips.size(); ++i) {
            const bool alive = run.alive.count(ips[i]) > 0;
            if (awake[i] && alive) ++t.awakeFound;
            if (!awake[i] && !alive) ++t.sleepersSilent;
            if (awake[i] != alive) ++t.wrong;
        }
        const std::string name = std::string("fping -c1 -t500 -i") + interval;
        print(name.c_str(), "own", run.seconds, t, -1);
    };
    const auto heading = [&] {
        const std::size_t room = NeighbourBudget(NeighbourTableSize());
        // One wave of what fits, each later wave after one give-up time, and
        // the last wave's two requests of 500 ms each.
        const double waves = std::ceil(static_cast<double>(sleepers) / room);
        const double atBest = (waves - 1) * resolution + 1.0;
        std::printf("\n%d sleeping machines on one link, %d awake among them and %d after them; the neighbour table\n"
                    "holds %zu entries, the probe takes %zu; resolution gives up after %.1f s: at best about %.1f s\n",
                    sleepers, among, awakeCount - among, NeighbourTableSize(), room, resolution, atBest);
        std::printf("%-24s %-6s %9s %12s %16s %8s %6s %12s\n", "prober", "socket", "seconds", "awake found",
                    "sleepers silent", "unknown", "wrong", "longest adv");
    };
    heading();
    for (const bool ping : {true, false}) {
        const char* socket = ping ? "ping" : "raw";
        lab.SetPingSockets(ping);
        lab.ForgetSubnetNeighbours();
        std::vector<ProbeAnswer> answers;
        const double seconds = Seconds([&] { answers = ProbeHostAnswers(targets); });
        print("batch to the end", socket, seconds, Count(answers, awake), -1);
        lab.ForgetSubnetNeighbours();
        const WindowRun cold = LikeTheWindow(ips);
        print("poll tick, table empty", socket, cold.seconds, Count(cold.answers, awake), cold.longestAdvanceMs);
        // The next tick finds the awake machines resolved and the sleepers'
        // entries failed, as a window polling every 5 s does.
        const WindowRun again = LikeTheWindow(ips);
        print("poll tick, next", socket, again.seconds, Count(again.answers, awake), again.longestAdvanceMs);
    }
    {
        // With raw rights the program asks by ARP first.
        lab.SetPingSockets(false);
        lab.ForgetSubnetNeighbours();
        ProbeBatchOptions options;
        options.rawSockets = RawSockets::OpenAtStart(options.maxSockets, options.sendBuffer);
        std::vector<ProbeAnswer> answers;
        const double seconds = Seconds([&] { answers = ProbeHostAnswers(targets, options); });
        print("ARP first, then echo", "raw", seconds, Count(answers, awake), -1);
    }
    for (const char* interval : {"10", "1"}) fping(interval);

    // The same fleet once the user has made the table larger, as the note
    // the program prints says; the machine's size comes back afterwards.
    const std::optional<std::size_t> size = lab.NeighbourTableSize();
    struct Restore {
        const testnet::Lab& lab;
        std::optional<std::size_t> size;
        ~Restore() {
            if (size) lab.SetNeighbourTableSize(*size);
        }
    } restore{lab, size};
    if (!size || !lab.SetNeighbourTableSize(4096)) {
        std::printf("the neighbour table's size cannot be changed here: no rows for a larger table\n");
    } else {
        heading();
        for (const bool ping : {true, false}) {
            lab.SetPingSockets(ping);
            lab.ForgetSubnetNeighbours();
            std::vector<ProbeAnswer> answers;
            const double seconds = Seconds([&] { answers = ProbeHostAnswers(targets); });
            print("batch to the end", ping ? "ping" : "raw", seconds, Count(answers, awake), -1);
        }
        fping("1");
    }
    lab.ForgetSubnetNeighbours();
    std::printf("wrong: an awake machine called asleep or the other way round; unknown: could not be asked in time\n");
}
// A batch that cannot ask everything in its time (sixteen table entries, held
// by the first sleepers for as long as resolution takes) gives up after
// 1.5 s: it should end within its reply time and a second of that, not wait
// for the sleepers' resolution.
void GiveUpPart(testnet::Lab& lab) {
    std::vector<ProbeTarget> targets;
    for (int n = 2; n < 102; ++n) targets.push_back({testnet::WideHost(n), 0});
    for (int n = testnet::kFirstAwakeInWide; n <= testnet::kLastAwakeInWide; ++n)
        targets.push_back({testnet::WideHost(n), 0});
    std::printf("\n%-8s %9s %9s  goal: under %.1f s (give-up 1.5 s, reply time 0.5 s, 1 s to end)\n", "socket",
                "seconds", "unknown", 1.5 + 0.5 + 1.0);
    for (const bool ping : {true, false}) {
        lab.SetPingSockets(ping);
        lab.ForgetSubnetNeighbours();
        ProbeBatchOptions options;
        options.neighbourEntries = 16;
        options.giveUpAfter = std::chrono::milliseconds(1500);
        std::vector<ProbeAnswer> answers;
        const double seconds = Seconds([&] {
            ProbeBatch batch(targets, options);
            while (!batch.Done()) {
                WaitReadable(batch.Fd(), batch.NextDeadline());
                batch.Advance();
            }
            answers = batch.Answers();
        });
        std::printf("%-8s %9.3f %9zu\n", ping ? "ping" : "raw", seconds,
                    static_cast<std::size_t>(std::count(answers.begin(), answers.end(), ProbeAnswer::Unknown)));
    }
    lab.ForgetSubnetNeighbours();
}

}  // namespace

int main(int argc, char** argv) {
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    const bool scaleOnly = argc > 1 && std::strcmp(argv[1], "--scale") == 0;
    const bool tableOnly = argc > 1 && std::strcmp(argv[1], "--table") == 0;
    const bool giveUpOnly = argc > 1 && std::strcmp(argv[1], "--give-up") == 0;
    testnet::Lab& lab = testnet::Lab::Get();
    if (!lab.Ready()) {
        std::fprintf(stderr, "bench_probe: network lab unavailable: %s\n", lab.Why().c_str());
        return 1;
    }
    if (!Widen(lab)) {
        std::fprintf(stderr, "bench_probe: could not add the /24 test networks\n");
        return 1;
    }
    // Timed against the kernel's own neighbour give-up, as on a real network.
    if (!lab.SetNeighbourGiveUp(3, 1000)) {
        std::fprintf(stderr, "bench_probe: could not set the kernel's neighbour give-up\n");
        return 1;
    }
    // Let the peer's neighbour entry for us settle before timing anything.
    ProbeHosts(Hosts(kAnswering, 254));
    if (tableOnly) {
        TableParts(lab);
        return 0;
    }
    if (giveUpOnly) {
        GiveUpPart(lab);
        return 0;
    }
    if (scaleOnly) {
        ScaleParts(lab);
        TableParts(lab);
        return 0;
    }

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
    ScaleParts(lab);
    TableParts(lab);
    GiveUpPart(lab);
    return 0;
}
