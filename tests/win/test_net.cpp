// The Windows network layer against real hosts: run by net.sh, which makes
// the namespaces, starts the hosts and hands their addresses over in the
// environment. Each case stands alone: only the one that wakes the sleeping
// host asks it; the silent host never answers ping.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessCounts.h"
#include "base/Diagnostics.h"
#include "net/HostRoutes.h"
#include "net/Wake.h"
#include "net/testsupport/ProbeHost.h"
#include "net/testsupport/ProbeHosts.h"
#include "net/win/ProbeBatch.h"
#include "net/win/WakeBatch.h"
#include "net/win/WinSock.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Set by net.sh; a run without it has no hosts to talk to and fails.
class WinNet : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(answering_.empty()) << "run through tests/win/net.sh";
        ASSERT_TRUE(StartNetwork()) << "winsock init failed";
    }
    // Held as the program's adapter holds it: every other use is cheap.
    const WinSockUse winsock_;
    const std::string answering_ = Setting("ROUSEFLEET_ANSWERING");  // kernel answers echo
    const std::string sleeping_ = Setting("ROUSEFLEET_SLEEPING");    // silent until woken
    const std::string silent_ = Setting("ROUSEFLEET_SILENT");        // drops ping, refuses closed ports
    const std::string unroutable_ = Setting("ROUSEFLEET_UNROUTABLE");
    const std::string sleepingMac_ = Setting("ROUSEFLEET_SLEEPING_MAC");
    const std::string broadcast_ = Setting("ROUSEFLEET_BROADCAST");
    const std::string late_ = Setting("ROUSEFLEET_LATE");      // answers after 700 ms
    const std::string prompt_ = Setting("ROUSEFLEET_PROMPT");  // answers after 200 ms

    static Ipv4Bytes Bytes(const std::string& dotted) {
        Ipv4Bytes out{};
        unsigned a = 0, b = 0, c = 0, d = 0;
        std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
        out = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
               static_cast<std::uint8_t>(d)};
        return out;
    }
};

// The fleet net.sh made, as ROLE=FIRST+COUNT words: the roles dealt out in
// turn, so that neighbours in the list differ.
struct FleetHost {
    std::string ip;
    std::string role;
};

std::vector<FleetHost> Fleet() {
    std::map<std::string, std::vector<std::string>> byRole;
    std::istringstream words(Setting("ROUSEFLEET_FLEET"));
    for (std::string word; words >> word;) {
        const auto eq = word.find('='), plus = word.find('+');
        const std::uint32_t first = ::ntohl(::inet_addr(word.substr(eq + 1, plus - eq - 1).c_str()));
        for (int i = 0, count = std::stoi(word.substr(plus + 1)); i < count; ++i) {
            in_addr address{};
            address.s_addr = ::htonl(first + static_cast<std::uint32_t>(i));
            byRole[word.substr(0, eq)].push_back(::inet_ntoa(address));
        }
    }
    std::vector<FleetHost> fleet;
    for (std::size_t i = 0, added = 1; added > 0; ++i) {
        added = 0;
        for (const auto& [role, ips] : byRole)
            if (i < ips.size()) {
                fleet.push_back({ips[i], role});
                ++added;
            }
    }
    return fleet;
}

// When late_host saw each echo request, by address, in its log's order.
std::map<std::string, std::vector<long long>> RequestsSeen() {
    std::map<std::string, std::vector<long long>> seen;
    std::ifstream log(Setting("ROUSEFLEET_LATE_LOG"));
    std::string word, ip, at;
    long long ms = 0;
    while (log >> word) {
        if (word != "request") continue;
        if (log >> ip >> at >> ms) seen[ip].push_back(ms);
    }
    return seen;
}

// A thousand hosts in one batch, every request out at once: each gets the
// rule's answer; a late host is asked once, a prompt one or one that
// answers only its first request twice, the second after the first reply.
TEST_F(WinNet, AThousandHostsInOneBatchGetTheTwoProbeRulesAnswers) {
    const std::vector<FleetHost> fleet = Fleet();
    ASSERT_EQ(fleet.size(), 1000u);
    std::vector<ProbeTarget> targets;
    std::vector<ProbeAnswer> expected;
    for (const auto& host : fleet) {
        targets.push_back({host.ip, 0});
        expected.push_back(host.role == "answering" || host.role == "prompt" ? ProbeAnswer::Answered
                                                                             : ProbeAnswer::Silent);
    }
    const auto before = RequestsSeen();
    const int threadsBefore = ThreadCount();
    const std::vector<ProbeAnswer> answers = ProbeTargets(targets).answers;
    EXPECT_EQ(ThreadCount(), threadsBefore);
    for (std::size_t i = 0; i < fleet.size(); ++i)
        EXPECT_EQ(answers[i], expected[i]) << fleet[i].ip << " (" << fleet[i].role << ")";

    // late_host's log is written as requests come: read until it holds them.
    const std::map<std::string, std::size_t> wanted = {{"late", 1}, {"prompt", 2}, {"once", 2}};
    std::map<std::string, std::vector<long long>> after;
    const auto asked = [&](const std::string& ip) {
        const std::size_t earlier = before.count(ip) ? before.at(ip).size() : 0;
        return std::vector<long long>(after[ip].begin() + static_cast<long>(earlier), after[ip].end());
    };
    const auto whole = [&] {
        after = RequestsSeen();
        for (const auto& host : fleet)
            if (wanted.count(host.role) && asked(host.ip).size() < wanted.at(host.role)) return false;
        return true;
    };
    const auto deadline = Clock::now() + 10s;
    while (!whole() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    for (const auto& host : fleet) {
        if (!wanted.count(host.role)) continue;
        const std::vector<long long> times = asked(host.ip);
        ASSERT_EQ(times.size(), wanted.at(host.role)) << host.ip << " (" << host.role << ")";
        // Its reply left 100 ms after the first request (tests/win/net.sh).
        if (times.size() == 2) {
            EXPECT_GE(times[1] - times[0], 90) << host.ip << " (" << host.role << ")";
        }
    }
}

TEST_F(WinNet, AnsweringHostAnswers) {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ProbeHost(answering_)) << "round " << i;
}

TEST_F(WinNet, SilentHostIsFalseAfterHalfASecond) {
    const auto start = Clock::now();
    EXPECT_FALSE(ProbeHost(silent_));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 450ms) << "gave up before the time-out";
    std::printf("a silent host took %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// Diagnostics go where Linux sends them: the sink, one line each.
TEST_F(WinNet, AddressTextThatIsNoAddressSaysUsageAndSendsNothing) {
    const struct {
        std::string text;
    } cases[] = {{""}, {"not-an-address"}, {"255.255.255.255"}, {"1.2.3.4.5"}, {"10.0.0.256"}};
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        ScopedDiagnosticSink sink([&](std::string_view line) { lines.emplace_back(line); });
        testing::internal::CaptureStdout();
        const bool answered = ProbeHost(c.text);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(answered) << '"' << c.text << '"';
        EXPECT_EQ(lines, (std::vector<std::string>{"usage: " + c.text + " IP address"}));
        EXPECT_EQ(printed, "") << "written past the sink";
    }
}

TEST_F(WinNet, ShortFormsOfAnAddressAreProbedAsTheAddressTheyStandFor) {
    // inet_addr reads "a.b.c" with c as the last 16 bits, "a.b" with b as 24.
    const Ipv4Bytes host = Bytes(answering_);
    const std::string threeParts = std::to_string(host[0]) + "." + std::to_string(host[1]) + "." +
                                   std::to_string(host[2] * 256 + host[3]);
    std::vector<std::string> lines;
    ScopedDiagnosticSink sink([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_TRUE(ProbeHost(threeParts)) << threeParts;
    EXPECT_TRUE(lines.empty());
}

TEST_F(WinNet, AReplyAfterHalfASecondDoesNotCountOneBeforeDoes) {
    ASSERT_FALSE(late_.empty());
    EXPECT_TRUE(ProbeHost(prompt_)) << "200 ms";
    EXPECT_FALSE(ProbeHost(late_)) << "700 ms";
    EXPECT_EQ(ProbeHosts(std::vector<std::string>{prompt_, late_}), (std::vector<bool>{true, false}));
}

TEST_F(WinNet, UnroutableHostIsFalse) { EXPECT_FALSE(ProbeHost(unroutable_)); }

// Without a default route, the list check hears of no route to an address
// off every network, and of the on-link route to one on a card's network.
TEST_F(WinNet, TheRoutesSayNoRouteLeadsOffTheNetworks) {
    EXPECT_FALSE(LookUpRoute(Bytes(unroutable_)).found);
    const RouteFound onLink = LookUpRoute(Bytes(answering_));
    EXPECT_TRUE(onLink.found);
    EXPECT_FALSE(onLink.onlyDefault);
    EXPECT_EQ(onLink.gateway, std::nullopt);
    EXPECT_EQ(onLink.cards.size(), 1u);
}

TEST_F(WinNet, BatchGivesTheTwoProbeRulesAnswers) {
    const std::vector<std::string> ips = {answering_, silent_, "bogus", answering_, unroutable_};
    EXPECT_EQ(ProbeHosts(ips), (std::vector<bool>{true, false, false, true, false}));
}

// Wine's Icmp6CreateFile is a stub: the list's IPv6 machines cannot be
// asked there, so they are unknown, never asleep, while the IPv4 ones in
// the same batch are answered as ever; one whose zone names no adapter is
// unknown on any Windows.
TEST_F(WinNet, Ipv6MachinesUnderWineAreUnknownNeverAsleep) {
    const std::vector<ProbeTarget> targets = {ProbeTarget(answering_, 0), ProbeTarget("::1", 0),
                                              ProbeTarget("fd00:213:7::2", 0), ProbeTarget("fe80::1%rfNowhere", 0),
                                              ProbeTarget(silent_, 0)};
    ASSERT_TRUE(targets[1].address6);
    const ProbeReport report = ProbeTargets(targets);
    EXPECT_EQ(report.answers, (std::vector<ProbeAnswer>{ProbeAnswer::Answered, ProbeAnswer::Unknown,
                                                        ProbeAnswer::Unknown, ProbeAnswer::Unknown,
                                                        ProbeAnswer::Silent}));
}

TEST_F(WinNet, BatchOfManyHostsKeepsEveryAnswerInPlace) {
    // 600 silent requests one after another would take five minutes.
    std::vector<std::string> ips;
    std::vector<bool> expected;
    for (int i = 0; i < 600; ++i) {
        ips.push_back(i % 2 ? silent_ : answering_);
        expected.push_back(i % 2 == 0);
    }
    EXPECT_EQ(ProbeHosts(ips), expected);
}

TEST_F(WinNet, SendFailuresAndMalformedMacsAreToldApart) {
    const WakeOutcome unroutable = WakeMachine(sleepingMac_, Bytes(unroutable_));
    EXPECT_EQ(unroutable.result, WakeOutcome::Result::SendFailed);
    EXPECT_EQ(unroutable.error, WSAENETUNREACH);

    const WakeOutcome malformed = WakeMachine("00:1A:2B:3C:4D", Bytes(broadcast_));
    EXPECT_EQ(malformed.result, WakeOutcome::Result::MalformedMac);
}

TEST_F(WinNet, ThousandsOfProbesAndWakesLeaveNoHandleOpen) {
    // Warm-up: WinSock and the ICMP helper keep a few handles of their own.
    ProbeHost(answering_);
    WakeMachine(sleepingMac_, Bytes(unroutable_));
    DWORD before = 0;
    ASSERT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &before));
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(ProbeHost(answering_)) << "probe " << i;
        WakeMachine(sleepingMac_, Bytes(unroutable_));  // fails to send, after making its socket
    }
    ProbeHosts(std::vector<std::string>(300, answering_));
    DWORD after = 0;
    ASSERT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &after));
    EXPECT_LE(after, before + 5) << "handles before " << before << ", after " << after;
}

// Batches of probes and paced passes end with their handles and threads.
TEST_F(WinNet, BatchesAndPacedPassesLeaveNoHandleOrThreadBehind) {
    std::vector<ProbeTarget> targets;
    // Not those that answer one request only: the thousand hosts' test
    // counts on that answer, whichever runs first.
    for (const auto& host : Fleet())
        if (host.role != "once") targets.push_back({host.ip, 0});
    targets.push_back({answering_, 3389});  // a knock too
    const std::vector<std::string> macs(2000, sleepingMac_);
    const Ipv4Bytes to = Bytes(Setting("ROUSEFLEET_FLEET_BROADCAST"));
    // Warm-up: WinSock and the ICMP helper keep a few handles of their own.
    ProbeTargets(targets);
    WakeMachines(macs, to);
    const DWORD handles = HandleCount();
    const int threads = ThreadCount();
    for (int round = 0; round < 4; ++round) {
        const auto answers = ProbeTargets(targets).answers;
        EXPECT_EQ(answers.back(), ProbeAnswer::Answered) << "round " << round;
        for (const WakeOutcome& outcome : WakeMachines(macs, to)) ASSERT_TRUE(outcome.Sent()) << outcome.error;
    }
    EXPECT_LE(HandleCount(), handles + 5) << "handles before " << handles;
    EXPECT_LE(ThreadCount(), threads) << "threads before " << threads;
}

// A pass tells every packet in its place: sent, malformed, or failed with
// WinSock's code.
TEST_F(WinNet, APacedPassTellsEveryPacketInItsPlace) {
    const struct {
        const char* label;
        Ipv4Bytes to;
        WakeOutcome::Result good;
        int error;
    } cases[] = {
        {"the fleet's broadcast", Bytes(Setting("ROUSEFLEET_FLEET_BROADCAST")), WakeOutcome::Result::Sent, 0},
        {"unroutable", Bytes(unroutable_), WakeOutcome::Result::SendFailed, WSAENETUNREACH},
        {"nowhere", Ipv4Bytes{0, 0, 0, 0}, WakeOutcome::Result::SendFailed, WSAEDESTADDRREQ},
    };
    std::vector<std::string> macs;
    for (int i = 0; i < 3000; ++i) macs.push_back(i % 7 == 3 ? "00:11:22" : sleepingMac_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<WakeOutcome> outcomes = WakeMachines(macs, c.to);
        ASSERT_EQ(outcomes.size(), macs.size());
        for (std::size_t i = 0; i < macs.size(); ++i) {
            const bool malformed = i % 7 == 3;
            ASSERT_EQ(outcomes[i].result, malformed ? WakeOutcome::Result::MalformedMac : c.good) << i;
            ASSERT_EQ(outcomes[i].error, malformed ? 0 : c.error) << i;
        }
    }
}

// The silent host drops ping but its stack refuses a connection to a
// closed port: with that port named it is up.
TEST_F(WinNet, AMachineThatDropsPingAnswersOnItsTcpPort) {
    ASSERT_FALSE(silent_.empty()) << "run through tests/win/net.sh";
    const std::vector<ProbeTarget> targets = {
        {silent_, 3389}, {silent_, 0}, {unroutable_, 3389}, {answering_, 3389}, {"not-an-address", 3389}};
    EXPECT_EQ(ProbeHosts(targets), (std::vector<bool>{true, false, false, true, false}));
    constexpr auto A = ProbeAnswer::Answered, S = ProbeAnswer::Silent;
    EXPECT_EQ(ProbeTargets(targets).answers, (std::vector<ProbeAnswer>{A, S, S, A, S}));
}

// net.sh checks that the sleeping host got exactly this packet on port 9
// at the broadcast address, and no other.
TEST_F(WinNet, WakePacketWakesTheSleepingHost) {
    ASSERT_FALSE(ProbeHosts({sleeping_})[0]) << "the host was awake before its packet";
    const WakeOutcome outcome = WakeMachine(sleepingMac_, Bytes(broadcast_));
    ASSERT_TRUE(outcome.Sent()) << "error " << outcome.error;

    const auto deadline = Clock::now() + 20s;
    bool awake = false;
    while (!awake && Clock::now() < deadline) {
        awake = ProbeHosts({sleeping_})[0];
        if (!awake) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(awake) << "the woken host never answered";
}

}  // namespace
