// What the probe may do and how much of it: descriptors for TCP knocks, the
// right to ping, capabilities held only while they are used. Each case runs
// in a child process that changes its own limits or rights.
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "net/EchoAccess.h"
#include "net/ProbeHosts.h"
#include "net/EchoSocket.h"
#include "net/ProbeBatch.h"
#include "net/testsupport/ProbeHosts.h"
#include "net/testsupport/ProbeHost.h"
#include "net/Privileges.h"
#include "TestNet.h"

using namespace std::chrono_literals;
using nettest::Letters;
using nettest::RunReporting;
using testnet::Lab;
using testnet::ScriptHost;

namespace {

constexpr std::uint16_t kListening = 3389;  // listens in the script namespace, whose kernel drops ping
constexpr std::uint16_t kClosed = 3390;     // closed everywhere: refused

const std::string kOpenFailure =
    "\tUnable to open handle.\nIcmpCreatefile returned error: " + std::to_string(EPERM) + "\n";

std::vector<ProbeAnswer> RunToTheEnd(ProbeBatch& batch) {
    while (!batch.Done()) {
        WaitReadable(batch.Fd(), batch.NextDeadline());
        batch.Advance();
    }
    return batch.Answers();
}

// A listener for every address of the script namespace, with room for all
// the connections the knocks make (nobody accepts them).
class KnockLab : public LabTest {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        listening_ = nettest::ListenIn(Lab::Get().ScriptNamespace(), "0.0.0.0", kListening, 4096);
        ASSERT_TRUE(listening_.Valid());
    }
    UniqueFd listening_;
};

// ---------------------------------------------------------------- descriptors

struct LimitRow {
    const char* name;
    rlim_t soft;
    rlim_t hard;  // 0: the one in force (raising it needs a privilege CI may lack)
};
void PrintTo(const LimitRow& row, std::ostream* os) { *os << row.name; }

class DescriptorLimit : public ::testing::TestWithParam<LimitRow> {};

TEST_P(DescriptorLimit, RaisedToTheHardLimit) {
    const LimitRow& row = GetParam();
    rlimit inForce{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &inForce), 0);
    const rlim_t hard = row.hard ? row.hard : inForce.rlim_max;
    ASSERT_LE(row.soft, hard);
    ASSERT_LE(hard, inForce.rlim_max) << "the row needs a higher hard limit than this machine gives";
    const auto child = RunReporting([&] {
        const rlimit asked{row.soft, hard};
        if (::setrlimit(RLIMIT_NOFILE, &asked) != 0) return std::string("setrlimit failed");
        const bool raised = RaiseDescriptorLimit();
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        return std::string(raised ? "raised " : "not raised ") + std::to_string(now.rlim_cur) + "/" +
               std::to_string(now.rlim_max);
    });
    EXPECT_EQ(child.report, "raised " + std::to_string(hard) + "/" + std::to_string(hard));
}

INSTANTIATE_TEST_SUITE_P(Limits, DescriptorLimit,
                         ::testing::Values(LimitRow{"CommonSoftLimit", 1024, 0},
                                           LimitRow{"LowSoftAndHardLimits", 64, 2048},
                                           LimitRow{"AlreadyAtTheHardLimit", 2048, 2048}),
                         [](const auto& info) { return info.param.name; });

enum class Mode { Ping, Raw };
void PrintTo(Mode mode, std::ostream* os) { *os << (mode == Mode::Ping ? "ping socket" : "raw socket"); }
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::Ping ? "PingSocket" : "RawSocket";
}

class KnocksUnderALimit : public KnockLab, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        KnockLab::SetUp();
        if (Stop()) return;
        ASSERT_TRUE(Lab::Get().SetPingSockets(GetParam() == Mode::Ping));
    }
};

// More silent machines with a port than the soft limit has descriptors, then
// machines that listen: the knocks queue for descriptors, none is lost.
TEST_P(KnocksUnderALimit, ListeningMachinesAfterThousandsOfSilentOnesAreAnswered) {
    std::vector<ProbeTarget> targets;
    for (int n = 1; n <= 1500; ++n) targets.push_back({testnet::SilentRoutedHost(n), kListening});
    for (int n = 10; n < 30; ++n) targets.push_back({ScriptHost(n), kListening});
    const auto child = RunReporting([&] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 1024;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
        return Letters(ProbeHostAnswers(targets));
    });
    EXPECT_EQ(child.report, std::string(1500, 'S') + std::string(20, 'A'));
    EXPECT_EQ(child.diagnostics, "");
}

// Descriptors run out while the batch runs (something else took them all):
// a knock that cannot be made is said once, and its machine is Unknown
// unless its echo answers.
TEST_P(KnocksUnderALimit, KnockWithoutASocketIsUnknownAndSaidOnce) {
    const std::vector<ProbeTarget> targets = {
        {"127.0.0.1", 0},                        // asked before the descriptors are gone
        {ScriptHost(10), kListening},            // would answer on the port alone
        {testnet::kPeerAddress, kClosed},        // answers ping
        {testnet::kSilentAddress, kListening},   // silent
        {ScriptHost(11), kListening},
    };
    const auto child = RunReporting([&] {
        ProbeBatchOptions options;
        options.pace = 50ms;  // the first request leaves in the constructor, the others later
        ProbeBatch batch(targets, options);
        std::vector<UniqueFd> hog;
        for (;;) {
            UniqueFd fd(::dup(0));
            if (!fd.Valid()) break;
            hog.push_back(std::move(fd));
        }
        return Letters(RunToTheEnd(batch));
    });
    EXPECT_EQ(child.report, "AUAUU");
    EXPECT_EQ(child.diagnostics, "\tUnable to open a TCP socket: Too many open files (error 24)\n");
}

INSTANTIATE_TEST_SUITE_P(Sockets, KnocksUnderALimit, ::testing::Values(Mode::Ping, Mode::Raw), ModeName);

// ---------------------------------------------------------------- the right to ping

struct RightsRow {
    const char* name;
    bool pingSockets;             // the namespace's ping_group_range open
    bool asNobody;                // an ordinary user; otherwise root without CAP_NET_RAW
    std::string answers;          // to kRightsTargets
    EchoAccess access;
    std::string printed;
};
void PrintTo(const RightsRow& row, std::ostream* os) { *os << row.name; }

const std::vector<ProbeTarget> kRightsTargets = {
    {"127.0.0.1", 0},
    {testnet::kPeerAddress, 0},
    {ScriptHost(10), kListening},           // drops ping, listens
    {testnet::kPeerAddress, kClosed},       // refuses the port
    {testnet::kSilentAddress, kListening},  // says nothing at all
    {ScriptHost(11), 0},                    // drops ping, no port named
    {"bogus", 0},
};

class WithoutTheRightToPing : public KnockLab, public ::testing::WithParamInterface<RightsRow> {};

// No ping socket and no raw socket: machines only echo could ask about are
// Unknown, not asleep; those with a port are still asked there, and
// silence there says nothing either.
TEST_P(WithoutTheRightToPing, EchoOnlyMachinesAreUnknownAndPortsAreStillKnocked) {
    if (Stop()) return;
    const RightsRow& row = GetParam();
    ASSERT_TRUE(Lab::Get().SetPingSockets(row.pingSockets));
    const auto child = RunReporting([&] {
        if (row.asNobody ? !nettest::BecomeNobody() : !nettest::DropNetRaw()) return std::string("no drop");
        ProbeBatch batch(kRightsTargets, {});
        const std::string answers = Letters(RunToTheEnd(batch));
        const EchoAccess echo = batch.Echo();
        // The blocking probe hands the same reason back with its answers
        // (its lines are those above again).
        ProbeReport report;
        {
            const ScopedDiagnosticSink quiet([](std::string_view) {});
            report = ProbeTargets(kRightsTargets, {});
        }
        char text[96];
        std::snprintf(text, sizeof text, " %d %d %d%s", static_cast<int>(echo.refusal), echo.pingError,
                      echo.rawError, echo == report.echo ? "" : " (the blocking probe's report differs)");
        return answers + text;
    });
    char expected[64];
    std::snprintf(expected, sizeof expected, " %d %d %d", static_cast<int>(row.access.refusal), row.access.pingError,
                  row.access.rawError);
    EXPECT_EQ(child.report, row.answers + expected);
    EXPECT_EQ(child.diagnostics, "usage: bogus IP address\n" + row.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Rights, WithoutTheRightToPing,
    ::testing::Values(
        RightsRow{"OrdinaryUserOutsideThePingGroups", false, true, "UUAAUUS",
                  {EchoAccess::Refusal::NotPermitted, EACCES, EPERM}, kOpenFailure},
        RightsRow{"RootWithoutNetRawOutsideThePingGroups", false, false, "UUAAUUS",
                  {EchoAccess::Refusal::NotPermitted, EACCES, EPERM}, kOpenFailure},
        RightsRow{"OrdinaryUserInThePingGroups", true, true, "AAAASSS", {}, ""}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- capabilities

constexpr std::uint64_t kNetRaw = std::uint64_t{1} << CAP_NET_RAW;

// Becomes an ordinary user holding `capabilities` permitted and effective,
// as a binary given them with setcap +ep starts.
bool BecomeNobodyWith(std::uint64_t capabilities) {
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || !nettest::BecomeNobody()) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[0].permitted = data[0].effective = static_cast<std::uint32_t>(capabilities);
    data[1].permitted = data[1].effective = static_cast<std::uint32_t>(capabilities >> 32);
    return ::syscall(SYS_capset, &header, data) == 0;
}

struct CapabilityRow {
    const char* name;
    std::uint64_t given;
    std::string expected;  // the child's account, see the test
};
void PrintTo(const CapabilityRow& row, std::ostream* os) { *os << row.name; }

class CapabilityWhileOpening : public LabTest, public ::testing::WithParamInterface<CapabilityRow> {};

// The raw socket (ping sockets closed) is opened with CAP_NET_RAW raised for
// the moment; before, between and after the probes the effective set is
// empty, the permitted one unchanged.
TEST_P(CapabilityWhileOpening, EffectiveSetIsEmptyBetweenProbes) {
    if (Stop()) return;
    ASSERT_TRUE(Lab::Get().SetPingSockets(false));
    const CapabilityRow& row = GetParam();
    const auto child = RunReporting([&] {
        if (!BecomeNobodyWith(row.given)) return std::string("could not set up");
        const auto hex = [](std::uint64_t set) {
            char text[24];
            std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(set));
            return std::string(text);
        };
        const std::vector<ProbeTarget> targets = {
            {"127.0.0.1", 0}, {testnet::kPeerAddress, 0}, {testnet::kSilentAddress, 0}};
        std::string account = "started " + hex(nettest::CapabilitySet("CapEff"));
        account += DropEffectiveCapabilities() ? " dropped " : " not dropped ";
        account += hex(nettest::CapabilitySet("CapEff")) + " permitted " + hex(nettest::CapabilitySet("CapPrm"));
        for (int round = 0; round < 2; ++round) {
            account += " batch " + Letters(ProbeHostAnswers(targets)) + " " + hex(nettest::CapabilitySet("CapEff"));
            account += std::string(" single ") + (ProbeHost(testnet::kPeerAddress) ? "A " : "S ") +
                       hex(nettest::CapabilitySet("CapEff"));
        }
        return account;
    });
    EXPECT_EQ(child.report, row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Capabilities, CapabilityWhileOpening,
    ::testing::Values(CapabilityRow{"GivenNetRaw", kNetRaw,
                                    "started 2000 dropped 0 permitted 2000 batch AAS 0 single A 0 batch AAS 0 "
                                    "single A 0"},
                      CapabilityRow{"GivenNothing", 0,
                                    "started 0 dropped 0 permitted 0 batch UUU 0 single S 0 batch UUU 0 "
                                    "single S 0"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
