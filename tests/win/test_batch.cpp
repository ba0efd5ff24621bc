// The Windows probe batch with a scripted echo sender: the two-probe rule,
// every request out at once from the one thread, what could not be asked,
// IPv4 and IPv6 hosts side by side; how an echo reply of either family
// stands; the system's echo helpers and knocks at this machine's own
// addresses (127.0.0.1 and ::1 only).
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ProcessCounts.h"
#include "base/Diagnostics.h"
#include "inventory/Ipv4.h"
#include "net/testsupport/TwoProbeRule.h"
#include "net/win/HostAddress.h"
#include "net/win/ProbeBatch.h"
#include "net/win/UniqueSocket.h"
#include "net/win/WinSock.h"

namespace {

constexpr auto A = ProbeAnswer::Answered;
constexpr auto S = ProbeAnswer::Silent;
constexpr auto U = ProbeAnswer::Unknown;

// Answering hosts answer every request, FirstOnly ones their first only;
// Refused ones are refused within the call, NotTaken ones not taken at all,
// EndsUnknown ones end later as unknown; all others stay silent.
// Ends come as routines of the sending thread (QueueUserAPC), as the ICMP
// helper's do, so only an alertable wait of that thread sees them.
class ScriptedEchoes : public EchoSender {
public:
    enum class Role { Answering, FirstOnly, Refused, NotTaken, EndsUnknown };
    using Script = std::map<std::string, Role>;  // by address; others stay silent
    // What happened, in order: "send HOST" and "end HOST".
    struct Log {
        std::vector<std::string> events;
        std::map<std::string, int> sends;
        std::set<DWORD> threads;
        std::size_t peakOut = 0;
        int threadsAtPeak = 0;
    };

    ScriptedEchoes(Script script, Log& log, std::function<void(std::size_t sent)> onSend = {})
        : script_(std::move(script)), log_(log), onSend_(std::move(onSend)) {}
    // Ends still queued run before this goes, as the ICMP helper's do.
    ~ScriptedEchoes() override {
        while (!pending_.empty()) ::SleepEx(0, TRUE);
    }

    std::optional<EchoEnd> Send(std::uint32_t tag, const HostAddress& address) override {
        const std::string ip = address.Text();
        log_.events.push_back("send " + ip);
        log_.threads.insert(::GetCurrentThreadId());
        const int call = ++log_.sends[ip];
        if (onSend_) onSend_(++sent_);
        const auto role = script_.find(ip);
        EchoEnd end = EchoEnd::Silent;
        if (role != script_.end()) {
            switch (role->second) {
            case Role::Refused: return EchoEnd::Silent;
            case Role::NotTaken: return EchoEnd::Unknown;
            case Role::Answering: end = EchoEnd::Answered; break;
            case Role::FirstOnly: end = call == 1 ? EchoEnd::Answered : EchoEnd::Silent; break;
            case Role::EndsUnknown: end = EchoEnd::Unknown; break;
            }
        }
        pending_.push_back({tag, end, ip});
        ::QueueUserAPC(&Deliver, ::GetCurrentThread(), reinterpret_cast<ULONG_PTR>(this));
        ++out_;
        log_.peakOut = std::max(log_.peakOut, out_);
        return std::nullopt;
    }
    std::vector<std::pair<std::uint32_t, EchoEnd>> TakeEnded() override {
        out_ -= ended_.size();
        return std::exchange(ended_, {});
    }
    std::size_t Out() const override { return out_; }

private:
    struct Pending {
        std::uint32_t tag;
        EchoEnd end;
        std::string ip;
    };
    static void CALLBACK Deliver(ULONG_PTR self) {
        auto* echoes = reinterpret_cast<ScriptedEchoes*>(self);
        // The batch's first wait: every request sent so far is out.
        if (echoes->log_.threadsAtPeak == 0) echoes->log_.threadsAtPeak = ThreadCount();
        const Pending next = echoes->pending_.front();
        echoes->pending_.pop_front();
        echoes->log_.events.push_back("end " + next.ip);
        echoes->ended_.emplace_back(next.tag, next.end);
    }
    Script script_;
    Log& log_;
    std::function<void(std::size_t)> onSend_;
    std::deque<Pending> pending_;
    std::vector<std::pair<std::uint32_t, EchoEnd>> ended_;
    std::size_t out_ = 0;
    std::size_t sent_ = 0;
};

constexpr auto kAnswering = ScriptedEchoes::Role::Answering;
constexpr auto kFirstOnly = ScriptedEchoes::Role::FirstOnly;
constexpr auto kRefused = ScriptedEchoes::Role::Refused;
constexpr auto kNotTaken = ScriptedEchoes::Role::NotTaken;
constexpr auto kEndsUnknown = ScriptedEchoes::Role::EndsUnknown;

// An IPv6 text as the system reads it, any other as a machine's IPv4 address.
std::optional<HostAddress> AddressOf(const std::string& ip) {
    if (ip.find(':') != std::string::npos) return HostAddress::FromText(ip);
    const auto address = ReadMachineAddress(ip);
    if (!address) return std::nullopt;
    return HostAddress::Ipv4(address->NetworkOrder());
}

std::vector<HostTarget> Targets(const std::vector<std::string>& ips, std::uint16_t port = 0) {
    std::vector<HostTarget> targets;
    for (const auto& ip : ips) targets.push_back({ip, AddressOf(ip), port});
    return targets;
}

std::vector<std::string> Hosts(int count) {
    std::vector<std::string> ips;
    for (int i = 0; i < count; ++i)
        ips.push_back("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    return ips;
}

template <typename Target>
std::vector<ProbeAnswer> RunBatch(const std::vector<Target>& targets, ScriptedEchoes::Script script,
                             ScriptedEchoes::Log& log, const IcmpBatchOptions& options = {}) {
    ProbeBatch batch(targets, std::make_unique<ScriptedEchoes>(std::move(script), log), options);
    return batch.Run();
}

struct RuleCase {
    const char* label;
    std::vector<std::string> ips;
    ScriptedEchoes::Script script;
    std::vector<ProbeAnswer> answers;
    std::map<std::string, int> sends;  // requests per host
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.label; }

// The rule's own cases are the book's (tests/net/test_two_probe_book.cpp,
// run on both systems); these hold the batch's wiring to it: the requests it
// sends for each script, from its one thread, and the reference's answers.
class BatchRule : public testing::TestWithParam<RuleCase> {};

TEST_P(BatchRule, GivesEachHostItsAnswerWithOneRequestForSilenceAndTwoForAnAnswer) {
    const RuleCase& c = GetParam();
    std::vector<std::string> lines;
    ScopedDiagnosticSink sink([&](std::string_view line) { lines.emplace_back(line); });
    ScriptedEchoes::Log log;
    EXPECT_EQ(RunBatch(Targets(c.ips), c.script, log), c.answers);
    EXPECT_EQ(log.sends, c.sends);
    EXPECT_LE(log.threads.size(), 1u) << "requests sent from more than one thread";
    // IPv4 targets as the list gives them today take the same way.
    if (std::none_of(c.ips.begin(), c.ips.end(), [](const std::string& ip) { return ip.find(':') != ip.npos; })) {
        std::vector<ProbeTarget> listed;
        for (const auto& ip : c.ips) listed.push_back({ip, 0});
        ScriptedEchoes::Log listedLog;
        EXPECT_EQ(RunBatch(listed, c.script, listedLog), c.answers) << "as ProbeTargets";
    }

    // What is not unknown is what the rule host by host gives.
    ScriptedEchoes::Log serialLog;
    ScriptedEchoes serial(c.script, serialLog);
    const ProbeOne one = [&](const std::string& ip) {
        const auto address = AddressOf(ip);
        if (!address) return false;
        if (const auto end = serial.Send(0, *address)) return *end == EchoEnd::Answered;
        ::SleepEx(0, TRUE);
        return serial.TakeEnded().at(0).second == EchoEnd::Answered;
    };
    const std::vector<bool> reference = ProbeEachTwice(one, c.ips);
    for (std::size_t i = 0; i < c.ips.size(); ++i)
        if (c.answers[i] != U) {
            EXPECT_EQ(c.answers[i] == A, reference[i]) << c.ips[i];
        }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, BatchRule,
    testing::Values(
        RuleCase{"nothing to probe", {}, {}, {}, {}},
        RuleCase{"one answering host", {"10.0.0.1"}, {{"10.0.0.1", kAnswering}}, {A}, {{"10.0.0.1", 2}}},
        RuleCase{"one silent host", {"10.0.0.1"}, {}, {S}, {{"10.0.0.1", 1}}},
        RuleCase{"an answer to the first request only is no answer",
                 {"10.0.0.1"}, {{"10.0.0.1", kFirstOnly}}, {S}, {{"10.0.0.1", 2}}},
        RuleCase{"mixed hosts keep their places",
                 {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"},
                 {{"10.0.0.2", kAnswering}, {"10.0.0.4", kAnswering}, {"10.0.0.3", kFirstOnly}},
                 {S, A, S, A, S},
                 {{"10.0.0.1", 1}, {"10.0.0.2", 2}, {"10.0.0.3", 2}, {"10.0.0.4", 2}, {"10.0.0.5", 1}}},
        RuleCase{"the same answering host twice", {"10.0.0.1", "10.0.0.2", "10.0.0.1"}, {{"10.0.0.1", kAnswering}},
                 {A, S, A}, {{"10.0.0.1", 4}, {"10.0.0.2", 1}}},
        RuleCase{"refused at once is silent", {"10.0.0.1"}, {{"10.0.0.1", kRefused}}, {S}, {{"10.0.0.1", 1}}},
        RuleCase{"a request not taken is unknown", {"10.0.0.1"}, {{"10.0.0.1", kNotTaken}}, {U},
                 {{"10.0.0.1", 1}}},
        RuleCase{"a request that ends unknown is unknown", {"10.0.0.1"}, {{"10.0.0.1", kEndsUnknown}}, {U},
                 {{"10.0.0.1", 1}}},
        RuleCase{"an address that names no host is silent and asks nothing",
                 {"bogus", "10.0.0.1", "255.255.255.255"}, {{"10.0.0.1", kAnswering}}, {S, A, S}, {{"10.0.0.1", 2}}},
        RuleCase{"IPv6 hosts under the same rule",
                 {"2001:db8::1", "2001:db8::2", "2001:db8::3", "2001:db8::4"},
                 {{"2001:db8::1", kAnswering}, {"2001:db8::2", kFirstOnly}, {"2001:db8::4", kNotTaken}},
                 {A, S, S, U},
                 {{"2001:db8::1", 2}, {"2001:db8::2", 2}, {"2001:db8::3", 1}, {"2001:db8::4", 1}}},
        RuleCase{"both families in one batch keep their places",
                 {"10.0.0.1", "fd00::1", "10.0.0.2", "fe80::1%7", "fd00::2"},
                 {{"10.0.0.1", kAnswering}, {"fe80::1%7", kAnswering}, {"fd00::2", kEndsUnknown}},
                 {A, S, S, A, U},
                 {{"10.0.0.1", 2}, {"fd00::1", 1}, {"10.0.0.2", 1}, {"fe80::1%7", 2}, {"fd00::2", 1}}},
        RuleCase{"the same address on another link is another host",
                 {"fe80::1%7", "fe80::1%8"}, {{"fe80::1%7", kAnswering}}, {A, S},
                 {{"fe80::1%7", 2}, {"fe80::1%8", 1}}}));

TEST(Batch, WithoutAnEchoSenderEveryHostWithoutAPortIsUnknown) {
    ProbeBatch batch(Targets({"10.0.0.1", "bogus", "10.0.0.2"}), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(batch.Run(), (std::vector<ProbeAnswer>{U, S, U}));
    testing::internal::GetCapturedStdout();
}

TEST(Batch, ManyHostsAnswerInTheirOwnPlaces) {
    const std::vector<std::string> ips = Hosts(3000);
    ScriptedEchoes::Script script;
    std::vector<ProbeAnswer> expected;
    for (std::size_t i = 0; i < ips.size(); ++i) {
        if (i % 3 == 0) script[ips[i]] = kAnswering;
        if (i % 3 == 1) script[ips[i]] = kFirstOnly;
        expected.push_back(i % 3 == 0 ? A : S);
    }
    ScriptedEchoes::Log log;
    EXPECT_EQ(RunBatch(Targets(ips), script, log), expected);
}

// The second request of a host leaves only once the end of its first was
// taken, and only when that end was an answer.
TEST(Batch, ASecondRequestFollowsOnlyTheAnswerToTheFirst) {
    const std::vector<std::string> ips = Hosts(500);
    ScriptedEchoes::Script script;
    for (std::size_t i = 0; i < ips.size(); i += 2) script[ips[i]] = kAnswering;
    ScriptedEchoes::Log log;
    RunBatch(Targets(ips), script, log);
    std::map<std::string, std::vector<std::string>> byHost;
    for (const auto& event : log.events) {
        const auto space = event.find(' ');
        byHost[event.substr(space + 1)].push_back(event.substr(0, space));
    }
    for (std::size_t i = 0; i < ips.size(); ++i) {
        const auto expected = i % 2 == 0 ? std::vector<std::string>{"send", "end", "send", "end"}
                                         : std::vector<std::string>{"send", "end"};
        EXPECT_EQ(byHost[ips[i]], expected) << ips[i];
    }
}

struct WidthCase {
    int hosts;
    std::size_t inFlight;
    std::size_t peak;  // the most requests out at once
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.hosts << " hosts, " << c.inFlight << " at once"; }

class BatchWidth : public testing::TestWithParam<WidthCase> {};

// Silent hosts: every request stays out until the batch waits.
TEST_P(BatchWidth, AsksEveryHostAtOnceUpToTheBoundFromTheOneThread) {
    const WidthCase& c = GetParam();
    const int threadsBefore = ThreadCount();
    ScriptedEchoes::Log log;
    IcmpBatchOptions options;
    options.hostsInFlight = c.inFlight;
    options.sendsBetweenLooks = 100000;
    const auto answers = RunBatch(Targets(Hosts(c.hosts)), {}, log, options);
    EXPECT_EQ(answers, std::vector<ProbeAnswer>(static_cast<std::size_t>(c.hosts), S));
    EXPECT_EQ(log.peakOut, c.peak);
    EXPECT_EQ(log.threads, std::set<DWORD>{::GetCurrentThreadId()});
    EXPECT_EQ(log.threadsAtPeak, threadsBefore) << "a thread was started for the requests";
}

INSTANTIATE_TEST_SUITE_P(Bounds, BatchWidth,
                         testing::Values(WidthCase{1000, IcmpBatchOptions{}.hostsInFlight, 1000},
                                         WidthCase{10, IcmpBatchOptions{}.hostsInFlight, 10},
                                         WidthCase{50, 8, 8}, WidthCase{20, 1, 1}));

// Once the stop is asked for, nothing more is sent: what was out ends as it
// ends, an answered first request gets no second one (unknown), and hosts
// never asked are unknown.
// How the ICMP helper's word for a request stands. A request whose buffer
// the system never wrote (Wine's, when it has no room) reads as zeros: no
// reply and status 0, which must pass neither for an answer nor for silence.
TEST(EchoEnds, OnlyAReplyAnswersAndABufferNeverWrittenIsUnknown) {
    const struct {
        const char* label;
        DWORD status;
        bool replied;
        EchoEnd end;
    } cases[] = {
        {"an echo reply", IP_SUCCESS, true, EchoEnd::Answered},
        {"a buffer never written", IP_SUCCESS, false, EchoEnd::Unknown},
        {"no reply in time", IP_REQ_TIMED_OUT, false, EchoEnd::Silent},
        {"host unreachable", IP_DEST_HOST_UNREACHABLE, false, EchoEnd::Silent},
        {"a reply record that is an error", IP_DEST_NET_UNREACHABLE, true, EchoEnd::Silent},
        {"an address it will not ask", ERROR_INVALID_PARAMETER, false, EchoEnd::Silent},
        {"a send that failed (no route, under Wine)", IP_GENERAL_FAILURE, false, EchoEnd::Silent},
        {"no resources", IP_NO_RESOURCES, false, EchoEnd::Unknown},
        {"a buffer too small", IP_BUF_TOO_SMALL, false, EchoEnd::Unknown},
        {"out of memory", ERROR_NOT_ENOUGH_MEMORY, false, EchoEnd::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(EchoEndOf(c.status, c.replied), c.end) << c.label;
}

// An IPv4 reply counts only from the address asked, as on Linux: another
// host answering a broadcast or group address is no answer.
TEST(EchoEnds, AnIpv4ReplyAnswersOnlyFromTheAddressAsked) {
    const auto in4 = [](const char* text) { return HostAddress::FromText(text)->Ipv4NetworkOrder(); };
    const auto record = [](std::uint32_t from, ULONG status) {
        ICMP_ECHO_REPLY reply{};
        reply.Address = from;
        reply.Status = status;
        return reply;
    };
    const struct {
        const char* label;
        ICMP_ECHO_REPLY reply;
        bool replied;
        const char* to;
        EchoEnd end;
    } cases[] = {
        {"a reply from the address asked", record(in4("192.0.2.7"), IP_SUCCESS), true, "192.0.2.7",
         EchoEnd::Answered},
        {"another host's reply to a broadcast", record(in4("192.0.2.8"), IP_SUCCESS), true, "192.0.2.255",
         EchoEnd::Silent},
        {"a member's reply to a group", record(in4("192.0.2.8"), IP_SUCCESS), true, "224.0.0.1", EchoEnd::Silent},
        {"a router's unreachable", record(in4("192.0.2.1"), IP_DEST_HOST_UNREACHABLE), true, "192.0.2.7",
         EchoEnd::Silent},
        {"no reply in time", record(0, IP_REQ_TIMED_OUT), false, "192.0.2.7", EchoEnd::Silent},
        {"a buffer never written", record(0, IP_SUCCESS), false, "192.0.2.7", EchoEnd::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Echo4EndOf(c.reply.Status, c.replied, c.reply, in4(c.to)), c.end) << c.label;
}

// An IPv6 reply counts only from the address asked: another host's (one of
// a group asked, or a router's) is no answer; the statuses stand as for IPv4.
TEST(EchoEnds, AnIpv6ReplyAnswersOnlyFromTheAddressAsked) {
    const auto in6 = [](const char* text) { return HostAddress::FromText(text)->Ipv6Address(); };
    const auto record = [](const in6_addr& from, ULONG status) {
        Icmp6EchoReply reply{};
        std::memcpy(reply.address.sin6_addr, &from, sizeof from);
        reply.status = status;
        return reply;
    };
    const in6_addr asked = in6("2001:db8::7");
    const struct {
        const char* label;
        Icmp6EchoReply reply;
        bool replied;
        in6_addr to;
        EchoEnd end;
    } cases[] = {
        {"a reply from the address asked", record(asked, IP_SUCCESS), true, asked, EchoEnd::Answered},
        {"a reply from another address", record(in6("2001:db8::8"), IP_SUCCESS), true, asked, EchoEnd::Silent},
        {"a member's reply to the all-nodes group", record(in6("fe80::2"), IP_SUCCESS), true, in6("ff02::1"),
         EchoEnd::Silent},
        {"a link-local reply from the address asked", record(in6("fe80::2"), IP_SUCCESS), true, in6("fe80::2"),
         EchoEnd::Answered},
        {"a router's unreachable", record(in6("2001:db8::1"), IP_DEST_HOST_UNREACHABLE), true, asked,
         EchoEnd::Silent},
        {"no reply in time", record(in6("::"), IP_REQ_TIMED_OUT), false, asked, EchoEnd::Silent},
        {"a buffer never written", record(in6("::"), IP_SUCCESS), false, asked, EchoEnd::Unknown},
        {"no resources", record(in6("::"), IP_NO_RESOURCES), false, asked, EchoEnd::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(Echo6EndOf(c.reply.status, c.replied, c.reply, c.to), c.end) << c.label;
}

// The system's echo helpers at this machine's own addresses, both families
// in one batch. Where the system has no IPv6 helper (Wine 8's
// Icmp6CreateFile is a stub: ERROR_CALL_NOT_IMPLEMENTED) ::1 could not be
// asked: unknown, never silent, and 127.0.0.1 is still asked.
TEST(SystemEchoes, LoopbackOfBothFamiliesAnswersOrIpv6IsUnknownWithoutItsHelper) {
    int error = 0;
    auto echoes = IcmpEchoes::Open(&error);
    ASSERT_TRUE(echoes) << "IcmpCreateFile failed with " << error;
    const int icmp6Error = echoes->Icmp6Error();
    std::printf("Icmp6CreateFile here: %s (error %d)\n", icmp6Error == 0 ? "a handle" : "none", icmp6Error);
    const ProbeAnswer ipv6 = icmp6Error == 0 ? A : U;
    ProbeBatch batch(Targets({"::1", "127.0.0.1", "::1"}), std::move(echoes));
    EXPECT_EQ(batch.Run(), (std::vector<ProbeAnswer>{ipv6, A, ipv6}));
    EXPECT_EQ(ProbeTargets(Targets({"127.0.0.1", "::1"})).answers, (std::vector<ProbeAnswer>{A, ipv6}));
}

TEST(Batch, AStopEndsTheBatchWithWhatWasAskedAndUnknownForTheRest) {
    const std::vector<std::string> ips = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
    std::stop_source stop;
    ScriptedEchoes::Log log;
    IcmpBatchOptions options;
    options.sendsBetweenLooks = 100;
    const ScriptedEchoes::Script script{{"10.0.0.1", kAnswering}, {"10.0.0.4", kAnswering}};
    const auto stopAtTheSecond = [&](std::size_t sent) {
        if (sent == 2) stop.request_stop();
    };
    ProbeBatch batch(Targets(ips), std::make_unique<ScriptedEchoes>(script, log, stopAtTheSecond), options);
    EXPECT_EQ(batch.Run(stop.get_token()), (std::vector<ProbeAnswer>{U, S, U, U}));
    EXPECT_EQ(log.sends, (std::map<std::string, int>{{"10.0.0.1", 1}, {"10.0.0.2", 1}}));
}

// A sender that takes every request and hands each to the system only as
// the one before ends, as the ICMP helper under Wine holds most of a large
// batch: here none ever ends by itself, and what waits leaves only when
// the batch gives up waiting (counted as drained) or is dropped. The stop
// is asked for as the `stopAt`th request is taken.
class QueueingEchoes : public EchoSender {
public:
    QueueingEchoes(bool& drained, std::size_t stopAt) : drained_(drained), stopAt_(stopAt) {}
    std::stop_token Stop() const { return stop_.get_token(); }
    std::optional<EchoEnd> Send(std::uint32_t tag, const HostAddress&) override {
        waiting_.push_back(tag);
        if (waiting_.size() == stopAt_) stop_.request_stop();
        return std::nullopt;
    }
    std::vector<std::pair<std::uint32_t, EchoEnd>> TakeEnded() override {
        std::vector<std::pair<std::uint32_t, EchoEnd>> ended;
        if (waiting_.empty() || ++looks_ < 50) return ended;
        // Looked at 50 times and still waited for: each goes out and ends.
        drained_ = true;
        for (const std::uint32_t tag : waiting_) ended.emplace_back(tag, EchoEnd::Silent);
        waiting_.clear();
        return ended;
    }
    std::size_t Out() const override { return waiting_.size(); }
    std::vector<std::uint32_t> DropWaiting() override { return std::exchange(waiting_, {}); }

private:
    bool& drained_;
    std::size_t stopAt_;
    std::stop_source stop_;
    std::vector<std::uint32_t> waiting_;
    int looks_ = 0;
};

// Closing the window during a large poll left the process for 18 s while
// the requests held by the sender went out 128 at a time.
TEST(Batch, AStopDropsTheRequestsThatWaitWithTheSender) {
    IcmpBatchOptions options;
    options.sendsBetweenLooks = 100;
    bool drained = false;
    auto echoes = std::make_unique<QueueingEchoes>(drained, 3);
    const std::stop_token stop = echoes->Stop();
    ProbeBatch batch(Targets({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}), std::move(echoes), options);
    EXPECT_EQ(batch.Run(stop), (std::vector<ProbeAnswer>{U, U, U, U}));
    EXPECT_FALSE(drained) << "the batch waited for requests nobody wants";
}

// --- Knocks at this machine's own ports ---------------------------------------------

// A listening socket and a port nobody listens on, at ::1.
struct Loopback6Ports {
    UniqueSocket listening;
    std::uint16_t open = 0, closed = 0;
};

Loopback6Ports ListenAtIpv6Loopback() {
    Loopback6Ports ports;
    const auto bound = [](UniqueSocket& socket) -> std::uint16_t {
        socket = UniqueSocket(::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in6 at{};
        at.sin6_family = AF_INET6;
        at.sin6_addr = in6addr_loopback;
        int length = sizeof at;
        if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&at), &length) != 0)
            return 0;
        return ::ntohs(at.sin6_port);
    };
    ports.open = bound(ports.listening);
    if (::listen(ports.listening.Get(), 64) != 0) ports.open = 0;
    UniqueSocket spare;
    ports.closed = bound(spare);  // let go of when this returns
    return ports;
}

class Knocks : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(winsock_.Started());
        listening_ = UniqueSocket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        int length = sizeof any;
        ASSERT_EQ(::bind(listening_.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        ASSERT_EQ(::listen(listening_.Get(), 64), 0);
        ASSERT_EQ(::getsockname(listening_.Get(), reinterpret_cast<sockaddr*>(&any), &length), 0);
        open_ = ::ntohs(any.sin_port);
        // A port just let go of: nobody listens there.
        UniqueSocket spare(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        sockaddr_in other{};
        other.sin_family = AF_INET;
        other.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        length = sizeof other;
        ASSERT_EQ(::bind(spare.Get(), reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
        ASSERT_EQ(::getsockname(spare.Get(), reinterpret_cast<sockaddr*>(&other), &length), 0);
        closed_ = ::ntohs(other.sin_port);
    }

    const WinSockUse winsock_;
    UniqueSocket listening_;
    std::uint16_t open_ = 0, closed_ = 0;
};

// The echo stays silent (a firewall drops ping): the port answers for it.
TEST_F(Knocks, AnAcceptedOrRefusedConnectionAnswersForASilentEcho) {
    const std::vector<ProbeTarget> targets = {{"127.0.0.1", open_}, {"127.0.0.1", closed_}, {"127.0.0.1", 0}};
    ScriptedEchoes::Log log;
    EXPECT_EQ(RunBatch(targets, {}, log), (std::vector<ProbeAnswer>{A, A, S}));
    // Without any echo sender the knock alone asks.
    ProbeBatch alone(targets, nullptr);
    EXPECT_EQ(alone.Run(), (std::vector<ProbeAnswer>{A, A, U}));
}

// The same at ::1: an IPv6 machine whose firewall drops ping is answered
// for by its port. Its echo may not be asked at all (no IPv6 helper under
// Wine): the knock alone then decides, and silence says nothing.
TEST_F(Knocks, AnIpv6PortAnswersForItsMachine) {
    const Loopback6Ports ports = ListenAtIpv6Loopback();
    ASSERT_NE(ports.open, 0);
    ASSERT_NE(ports.closed, 0);
    const std::vector<HostTarget> targets = {{"::1", AddressOf("::1"), ports.open},
                                             {"::1", AddressOf("::1"), ports.closed},
                                             {"127.0.0.1", AddressOf("127.0.0.1"), open_}};
    ScriptedEchoes::Log log;
    EXPECT_EQ(RunBatch(targets, {}, log), (std::vector<ProbeAnswer>{A, A, A}));
    ProbeBatch alone(targets, nullptr);
    EXPECT_EQ(alone.Run(), (std::vector<ProbeAnswer>{A, A, A}));
}

int g_setupCalls = 0;
int Refuses(SOCKET) { return ++g_setupCalls, WSAEOPNOTSUPP; }
int Takes(SOCKET) { return ++g_setupCalls, 0; }

// Every knock's socket is set to give up at the first reset; a failure is
// counted and said once, with its code, however many batches follow.
TEST_F(Knocks, EveryKnocksSocketIsSetAndAFailureIsSaidOnce) {
    const struct {
        const char* label;
        KnockSocketSetup setup;
        std::size_t set, failed;
        std::vector<std::string> lines;
    } cases[] = {
        {"taken", &Takes, 6, 0, {}},
        {"refused", &Refuses, 0, 6,
         {"TCP knocks: a refused connection is retried by the system and counts only after about a second "
          "(SIO_TCP_INITIAL_RTO failed with error 10045)"}},
    };
    const std::vector<ProbeTarget> targets = {{"127.0.0.1", open_}, {"127.0.0.1", closed_}, {"127.0.0.2", closed_}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> lines;
        ScopedDiagnosticSink sink([&](std::string_view line) { lines.emplace_back(line); });
        KnockSetupNotice notice;
        IcmpBatchOptions options;
        options.knockSetup = c.setup;
        options.knockNotice = &notice;
        KnockSetupCount count;
        for (int batch = 0; batch < 2; ++batch) {
            g_setupCalls = 0;
            ScriptedEchoes::Log log;
            ProbeBatch probe(targets, std::make_unique<ScriptedEchoes>(ScriptedEchoes::Script{}, log), options);
            EXPECT_EQ(probe.Run(), (std::vector<ProbeAnswer>{A, A, A}));
            EXPECT_EQ(g_setupCalls, 6) << "one call per knock, two knocks per host";
            count = probe.KnockSetup();
            EXPECT_EQ(count.set, c.set);
            EXPECT_EQ(count.failed, c.failed);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// The system's own answer to the option, whatever it is, is looked at for
// every knock: set, or counted as failed and said.
TEST_F(Knocks, TheSystemsAnswerToTheOptionIsCheckedForEveryKnock) {
    std::vector<std::string> lines;
    ScopedDiagnosticSink sink([&](std::string_view line) { lines.emplace_back(line); });
    KnockSetupNotice notice;
    IcmpBatchOptions options;
    options.knockNotice = &notice;
    ScriptedEchoes::Log log;
    ProbeBatch probe({{"127.0.0.1", closed_}, {"127.0.0.1", open_}},
                     std::make_unique<ScriptedEchoes>(ScriptedEchoes::Script{}, log), options);
    EXPECT_EQ(probe.Run(), (std::vector<ProbeAnswer>{A, A}));
    const KnockSetupCount count = probe.KnockSetup();
    EXPECT_EQ(count.set + count.failed, 4u);
    if (count.failed > 0) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("error " + std::to_string(count.lastError) + ")"), std::string::npos) << lines[0];
    } else {
        EXPECT_TRUE(lines.empty());
    }
    std::printf("SIO_TCP_INITIAL_RTO here: %zu set, %zu failed (last error %d)\n", count.set, count.failed,
                count.lastError);
}

}  // namespace
