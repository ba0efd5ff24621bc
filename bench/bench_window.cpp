// The window with the real network in the private test namespaces:
//  - start-up time (list loaded and probed, window ready) for 200 silent and
//    200 answering machines;
//  - 300 machines waking, half of which never answer: the longest time the
//    event loop is blocked during the polls, and the rhythm of the ticks;
//  - "Wake" on 9,900 machines: the longest event-loop block while the
//    packets leave, and how long the pass takes; then on 10,000 plain
//    machines and on 10,000 that mix password:, port: and via:ether lines,
//    through the probe helper as the program runs with raw rights; and on
//    1,000 and 10,000 IPv6 machines (ff02::1 out of each card) beside as
//    many IPv4 ones;
//  - a poll of 10,000 answering or silent machines: its length and the
//    longest event-loop block;
//  - the window's height for 30 and 1,000 machines on a 1,080-px screen.
// Needs root; everything it builds vanishes with the process.
// Usage: build/bench/bench_window [--wake] (--wake: the wake passes alone,
// which leave the neighbour table alone)
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "FakePlatform.h"
#include "Fping.h"
#include "app/LinuxNetwork.h"
#include "core/StartUp.h"
#include "TestNet.h"
#include "net/ProbeBatch.h"
#include "net/ProbeHelper.h"
#include "net/Wake6.h"
#include "ui/Rows.h"
#include "ui/Unit1.h"

namespace fs = std::filesystem;

namespace {

// 10.213.9.0/24 is dropped by the peer without a word; 10.213.10.0/24 are
// the peer's own addresses, answered by its kernel whenever echo is on.
constexpr const char* kSilentNet = "10.213.9.";
constexpr const char* kPeerNet = "10.213.10.";

// A desktop that answers nothing and finds the list.
class QuietDesktop : public FakePlatform {
public:
    QuietDesktop() { existing = {"machines.txt"}; }
};

// The real clock, so elapsed texts are real.
SteadyClock realClock;

void WriteList(int silent, int answering) {
    std::ofstream out("machines.txt");
    out << "10.213.7.255\n";
    for (int i = 1; i <= silent; ++i) out << "s" << i << ",02:00:00:00:09:" << i % 100 << ',' << kSilentNet << i << '\n';
    for (int i = 1; i <= answering; ++i) out << "a" << i << ",02:00:00:00:10:" << i % 100 << ',' << kPeerNet << i << '\n';
}

bool PeerEcho(testnet::Lab& lab, bool on) {
    return lab.RunInPeer({"sysctl", "-q", "-w", std::string("net.ipv4.icmp_echo_ignore_all=") + (on ? "0" : "1")});
}

// `count` machines asleep on the lab's own link: nobody answers their ARP.
std::vector<std::string> WriteSleepingList(int count) {
    std::vector<std::string> ips;
    std::ofstream out("machines.txt");
    out << "10.214.3.255\n";
    for (int i = 0; i < count; ++i) {
        ips.push_back(testnet::SubnetHost(2 + i));
        out << "z" << i << ",02:00:00:02:" << (i >> 8) % 100 << ':' << i % 100 << ',' << ips.back() << '\n';
    }
    return ips;
}

double LoadSeconds(QuietDesktop& desktop, LinuxNetwork& net) {
    QElapsedTimer clock;
    clock.start();
    TForm1 form(desktop, net, realClock);
    LoadInto(form, desktop, net);
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

double StartUpSeconds(QuietDesktop& desktop, LinuxNetwork& net, int silent, int answering) {
    WriteList(silent, answering);
    QElapsedTimer clock;
    clock.start();
    TForm1 form(desktop, net, realClock);
    LoadInto(form, desktop, net);
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// The longest gap between 1-ms heartbeats while `busy` holds.
template <class Busy>
double LongestBlockMs(const Busy& busy, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last) longest = std::max(longest, now - last);
        last = now;
    });
    heartbeat.start(1);
    while (busy() && clock.elapsed() < limitMs) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return static_cast<double>(longest) / 1e6;
}

MachineTable SleepingMachines(int count) {
    MachineTable table;
    for (int i = 0; i < count; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:01:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
        const std::string ip = std::string(kSilentNet) + "1";
        table.machines.push_back(Machine{std::string("s").append(std::to_string(i)), mac, ip, ReadMachineAddress(ip)});
    }
    table.broadcastAddress = {10, 213, 7, 255};
    return table;
}

// `count` IPv6 machines asleep on rfA's network, with no wake: field: each
// packet goes to ff02::1, once out of each card with IPv6.
MachineTable SleepingMachines6(int count) {
    MachineTable table;
    for (int i = 0; i < count; ++i) {
        char mac[18], ip[40];
        std::snprintf(mac, sizeof mac, "02:00:00:06:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
        std::snprintf(ip, sizeof ip, "fd00:213:7::%x", 0x1000 + i);
        Machine machine{std::string("v").append(std::to_string(i)), mac, ip, std::nullopt};
        machine.address6 = ReadIpv6MachineAddress(ip).address;
        table.machines.push_back(std::move(machine));
    }
    table.broadcastAddress = {10, 213, 7, 255};
    return table;
}

// A third each of password: (six bytes and four, in turn), port:7 and
// via:ether lines, mixed line by line; or none of them.
MachineTable MixedMachines(int count, bool mixed) {
    MachineTable table = SleepingMachines(count);
    if (!mixed) return table;
    for (int i = 0; i < count; ++i) {
        Machine& m = table.machines[static_cast<std::size_t>(i)];
        switch (i % 3) {
        case 0:
            m.password = i % 2 ? WakePassword{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 6}
                               : WakePassword{{192, 0, 2, 7, 0, 0}, 4};
            break;
        case 1: m.wakePort = 7; break;
        case 2: m.via = WakeVia{true, {}}; break;
        }
    }
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" ROUSEFLEET_SOURCE_DIR "/tests/fixtures/screen-1080.json");
    QApplication app(argc, argv);
    const bool wakeOnly = argc > 1 && std::string(argv[1]) == "--wake";
    testnet::Lab& lab = testnet::Lab::Get();
    std::string why;
    if (!lab.Ready() || !lab.Confined(&why)) {
        std::fprintf(stderr, "bench_window: no private network: %s %s\n", lab.Why().c_str(), why.c_str());
        return 1;
    }
    lab.SetPingSockets(true);
    // Timed against the kernel's own neighbour give-up, as on a real network.
    if (!lab.SetNeighbourGiveUp(3, 1000)) {
        std::fprintf(stderr, "bench_window: could not set the kernel's neighbour give-up\n");
        return 1;
    }
    std::string peerAddresses;
    for (int i = 1; i <= 254; ++i) peerAddresses += "addr add " + std::string(kPeerNet) + std::to_string(i) + "/32 dev lo\n";
    if (testnet::Run({"ip", "route", "add", "10.213.9.0/24", "via", testnet::kPeerAddress}) != 0 ||
        testnet::Run({"ip", "route", "add", "10.213.10.0/24", "via", testnet::kPeerAddress}) != 0 ||
        !lab.RunInPeer({"ip", "route", "add", "blackhole", "10.213.9.0/24"}) ||
        !lab.RunInPeer({"ip", "-batch", "-"}, peerAddresses)) {
        std::fprintf(stderr, "bench_window: could not widen the private network\n");
        return 1;
    }

    const auto dir = fs::temp_directory_path() / ("rousefleet-bench-window-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    QuietDesktop desktop;
    LinuxNetwork net;

    if (!wakeOnly) {
        std::printf("start-up, list loaded and probed:\n");
        std::printf("  200 silent machines     %6.3f s (one after another: about %d s)\n",
                    StartUpSeconds(desktop, net, 200, 0), 200 / 2);
        std::printf("  200 answering machines  %6.3f s\n", StartUpSeconds(desktop, net, 0, 200));
        {
            // Asleep on our own link, as a real sleeping fleet is: no neighbour
            // entry, so every request waits for ARP; with raw rights the window
            // asks by ARP first. fping on the same hosts for the ratio.
            // Through the probe helper, as the program runs it with raw rights.
            const auto helper = ProbeHelper::Start(ProbeBatchOptions{});
            LinuxNetwork withRaw(helper);
            for (const int count : {200, 1000}) {
                const auto ips = WriteSleepingList(count);
                lab.ForgetSubnetNeighbours();
                const double plain = LoadSeconds(desktop, net);
                lab.ForgetSubnetNeighbours();
                const double arp = helper ? LoadSeconds(desktop, withRaw) : -1;
                lab.ForgetSubnetNeighbours();
                const double fping = bench::FpingAlive({"-c1", "-t500", "-i1"}, ips).seconds;
                lab.ForgetSubnetNeighbours();
                std::printf("  %4d asleep on the link   %6.3f s, with raw rights (ARP first) %6.3f s; fping -c1 -t500 -i1 "
                            "%6.3f s (%.2fx, %.2fx)\n",
                            count, plain, arp, fping, plain / fping, arp / fping);
            }
        }

        // 150 machines that wake up (echo off while the list loads) and 150 that never do.
        PeerEcho(lab, false);
        WriteList(150, 150);
        TForm1 form(desktop, net, realClock);
        LoadInto(form, desktop, net);
        PeerEcho(lab, true);
        form.RestClick();
        form.GoClick();

        std::vector<qint64> tickTimes;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(form.Timer1, &QTimer::timeout, [&] { tickTimes.push_back(clock.elapsed()); });
        const double longestBlock = LongestBlockMs([] { return true; }, 16000);

        int green = 0;
        for (int row = 0; row < form.ListView1->count(); ++row)
            green += form.ListView1->item(row)->data(RowObject::Image3).toInt() == ImageAwake;
        std::printf("300 machines waking, 150 never answer, over %zu ticks:\n", tickTimes.size());
        std::printf("  longest event-loop block  %6.1f ms\n", longestBlock);
        for (std::size_t i = 1; i < tickTimes.size(); ++i)
            std::printf("  tick %zu -> %zu            %6lld ms\n", i, i + 1,
                        static_cast<long long>(tickTimes[i] - tickTimes[i - 1]));
        std::printf("  green rows %d of 300, still pending %d\n", green, form.PendingWakes());
    }
    {
        TForm1 many(desktop, net, realClock);
        many.Fill(SleepingMachines(9900), {});
        many.RestClick();
        QElapsedTimer pass;
        pass.start();
        many.GoClick();
        const double block = LongestBlockMs([&] { return many.Cycle().Sending(); }, 20000);
        std::printf("\"Wake\" on 9,900 machines: pass %lld ms, longest event-loop block %.1f ms, pending %d\n",
                    static_cast<long long>(pass.elapsed()), block, many.PendingWakes());
    }
    for (const int count : {1000, 10000}) {
        // The same by IPv6, beside IPv4's plain pass of as many machines.
        for (const bool six : {false, true}) {
            TForm1 many(desktop, net, realClock);
            many.Fill(six ? SleepingMachines6(count) : SleepingMachines(count), {});
            many.RestClick();
            QElapsedTimer pass;
            pass.start();
            many.GoClick();
            // Go's own call holds the loop too: a pass sent within it is one block.
            const double inGo = static_cast<double>(pass.nsecsElapsed()) / 1e6;
            const double block = std::max(inGo, LongestBlockMs([&] { return many.Cycle().Sending(); }, 20000));
            const std::string by = six ? "IPv6 to ff02::1, a copy by each of " +
                                             std::to_string(MulticastInterfaces6().size()) + " cards"
                                       : "IPv4 to 10.213.7.255";
            std::printf("\"Wake\" on %5d machines by %-46s pass %5lld ms, longest event-loop block %.1f ms, pending %d\n",
                        count, (by + ":").c_str(), static_cast<long long>(pass.elapsed()), block, many.PendingWakes());
        }
    }
    {
        // The same pass with the helper, whose packet socket sends the frames.
        const auto helper = ProbeHelper::Start(ProbeBatchOptions{});
        LinuxNetwork withRaw(helper);
        for (const bool mixed : {false, true}) {
            TForm1 many(desktop, withRaw, realClock);
            many.Fill(MixedMachines(10000, mixed), {});
            many.RestClick();
            QElapsedTimer pass;
            pass.start();
            many.GoClick();
            const double block = LongestBlockMs([&] { return many.Cycle().Sending(); }, 20000);
            std::printf("\"Wake\" on 10,000 machines, %s: pass %lld ms, longest event-loop block %.1f ms, pending %d\n",
                        mixed ? "a third each password:, port:7, via:ether" : "plain datagrams",
                        static_cast<long long>(pass.elapsed()), block, many.PendingWakes());
        }
    }
    if (!wakeOnly) {
        // The window's own driver of a poll over 10,000 machines.
        for (const bool answering : {true, false}) {
            std::vector<ProbeTarget> targets;
            for (int i = 0; i < 10000; ++i)
                targets.push_back({answering ? "127.2." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250)
                                             : std::string(kSilentNet) + std::to_string(1 + i % 254),
                                   0});
            bool finished = false;
            int awake = 0;
            QElapsedTimer poll;
            poll.start();
            net.ProbeAll(targets, [&](std::vector<ProbeAnswer> results) {
                finished = true;
                awake = static_cast<int>(std::count(results.begin(), results.end(), ProbeAnswer::Answered));
            });
            const double block = LongestBlockMs([&] { return !finished; }, 20000);
            std::printf("poll of 10,000 %s machines: %lld ms, longest event-loop block %.1f ms, awake %d\n",
                        answering ? "answering" : "silent", static_cast<long long>(poll.elapsed()), block, awake);
        }
        for (const int count : {30, 1000}) {
            TForm1 tall(desktop, net, realClock);
            tall.Fill(SleepingMachines(count), {});
            tall.show();
            QApplication::processEvents();
            std::printf("%4d machines on a 1,080-px screen: window %d px high (frame included %d), list %d px\n", count,
                        tall.height(), tall.frameGeometry().height(), tall.ListView1->height());
        }
    }

    fs::current_path("/");
    fs::remove_all(dir);
    return 0;
}
