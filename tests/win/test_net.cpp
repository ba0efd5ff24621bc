// The Windows network layer against real hosts: run by net.sh, which makes
// the namespaces, starts the hosts and hands their addresses over in the
// environment. Order matters: the sleeping host is woken near the end.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/Diagnostics.h"
#include "net/Wake.h"
#include "net/win/Probe.h"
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

TEST_F(WinNet, AnsweringHostAnswers) {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ProbeHost(answering_)) << "round " << i;
}

TEST_F(WinNet, SilentHostIsFalseAfterHalfASecond) {
    const auto start = Clock::now();
    EXPECT_FALSE(ProbeHost(sleeping_));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 450ms) << "gave up before the time-out";
    EXPECT_LT(took, 5s);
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

TEST_F(WinNet, BatchGivesTheTwoProbeRulesAnswers) {
    const std::vector<std::string> ips = {answering_, sleeping_, "bogus", answering_, unroutable_};
    EXPECT_EQ(ProbeHosts(ips), (std::vector<bool>{true, false, false, true, false}));
}

TEST_F(WinNet, BatchOfMoreHostsThanThreadsKeepsEveryAnswerInPlace) {
    // 600 silent requests one after another would take five minutes.
    std::vector<std::string> ips;
    std::vector<bool> expected;
    for (int i = 0; i < 600; ++i) {
        ips.push_back(i % 2 ? sleeping_ : answering_);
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

// Last: net.sh checks that the sleeping host got exactly this packet on
// port 9 at the broadcast address, and the host answers from then on.
// The sleeping host drops ping (until it is woken below) but its stack
// refuses a connection to a closed port: with that port named it is up.
TEST_F(WinNet, AMachineThatDropsPingAnswersOnItsTcpPort) {
    const std::vector<ProbeTarget> targets = {
        {sleeping_, 3389}, {sleeping_, 0}, {unroutable_, 3389}, {answering_, 3389}, {"not-an-address", 3389}};
    EXPECT_EQ(ProbeHosts(targets), (std::vector<bool>{true, false, false, true, false}));
}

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
