// The single probe and the batch, in the private network of TestNet.h.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/testsupport/TwoProbeRule.h"
#include "net/EchoPacket.h"
#include "net/EchoSocket.h"
#include "net/ProbeBatch.h"
#include "net/testsupport/ProbeHosts.h"
#include "net/testsupport/ProbeHost.h"
#include "net/Wake.h"
#include "TestNet.h"

using namespace std::chrono_literals;
using nettest::Addr;
using nettest::Bytes;
using nettest::Clock;
using nettest::DiagnosticLog;
using nettest::MillisSince;
using nettest::RunInChild;
using testnet::Answer;
using testnet::EchoResponder;
using testnet::Lab;
using testnet::ScriptHost;

namespace {

// The two-probe rule host after host, as the inventory defines it.
std::vector<bool> Sequential(const std::vector<std::string>& ips) {
    std::vector<bool> results;
    for (const std::string& ip : ips) results.push_back(AnswersTwice(ProbeHost, ip));
    return results;
}

// Drives a batch the way a window would: poll with millisecond timeouts.
std::vector<bool> RunBatchLikeAWindow(const std::vector<std::string>& ips,
                                      const ProbeBatchOptions& options) {
    ProbeBatch batch(ips, options);
    while (!batch.Done()) {
        const auto left = batch.NextDeadline() - Clock::now();
        const int ms = std::max<int>(
            0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        pollfd pfd{batch.Fd(), POLLIN, 0};
        ::poll(&pfd, pfd.fd >= 0 ? 1 : 0, std::min(ms, 1000));
        batch.Advance();
    }
    return AnsweredOf(batch.Answers());
}

// ---------------------------------------------------------------- the lab

// LabTest (TestNet.h) puts every networked test in the private namespace.

enum class Mode { Ping, Raw };
void PrintTo(Mode mode, std::ostream* os) { *os << (mode == Mode::Ping ? "ping socket" : "raw socket"); }
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::Ping ? "PingSocket" : "RawSocket";
}

// Runs its tests once with ping sockets allowed and once with the range
// closed, where the prober must fall back to a raw socket.
class BothSockets : public LabTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        ASSERT_TRUE(Lab::Get().SetPingSockets(GetParam() == Mode::Ping));
        int error = 0;
        const auto sock = EchoSocket::Open(&error);
        ASSERT_TRUE(sock.has_value()) << std::strerror(error);
        ASSERT_EQ(sock->GetKind(), GetParam() == Mode::Ping ? EchoSocket::Kind::Ping
                                                            : EchoSocket::Kind::Raw);
    }
};

INSTANTIATE_TEST_SUITE_P(Sockets, BothSockets, ::testing::Values(Mode::Ping, Mode::Raw), ModeName);

TEST_P(BothSockets, AnsweringHostsAnswerWithoutOutput) {
    for (const char* ip : {"127.0.0.1", "127.1", "0x7f.0.0.1", "2130706433", "127.0.0.2",
                           testnet::kOwnAddress, testnet::kPeerAddress}) {
        DiagnosticLog log;
        EXPECT_TRUE(ProbeHost(ip)) << ip;
        EXPECT_EQ(log.Text(), "") << ip;
    }
}

// Only a lower bound: how much longer it takes depends on the machine's load
// (the benchmark measures that).
TEST_P(BothSockets, SilentHostIsFalseAfterAboutHalfASecond) {
    const auto start = Clock::now();
    EXPECT_FALSE(ProbeHost(testnet::kSilentAddress));
    EXPECT_GE(MillisSince(start), 500);
}

TEST_P(BothSockets, RefusedSendIsFalseAndAwaitsNothing) {
    EXPECT_FALSE(ProbeHost(testnet::kUnroutable));  // no route: ENETUNREACH from sendto
    // The batch gives the host up as the send fails, with no deadline left.
    ProbeBatch batch({testnet::kUnroutable});
    EXPECT_TRUE(batch.Done());
    EXPECT_EQ(batch.Fd(), -1);
    EXPECT_EQ(batch.NextDeadline(), Clock::time_point::max());
    EXPECT_EQ(AnsweredOf(batch.Answers()), std::vector<bool>{false});
}

TEST_P(BothSockets, RequestOnTheWireHasThirtyTwoDataBytesAndFreshSequence) {
    EchoResponder responder({{ScriptHost(10), [](int) { return std::vector<Answer>{Answer{}}; }}});
    ASSERT_TRUE(responder.Ok());
    ASSERT_TRUE(ProbeHost(ScriptHost(10)));
    ASSERT_TRUE(ProbeHost(ScriptHost(10)));
    const auto seen = responder.Seen();
    ASSERT_EQ(seen.size(), 2u) << "one request per call";
    Bytes data(32, 0);
    std::memcpy(data.data(), "Data Buffer", 11);
    for (const auto& request : seen) {
        ASSERT_EQ(request.message.size(), 40u);
        EXPECT_EQ(request.message[0], 8);
        EXPECT_EQ(request.message[1], 0);
        EXPECT_EQ(InternetChecksum(request.message.data(), request.message.size()), 0);
        EXPECT_EQ(Bytes(request.message.begin() + 8, request.message.end()), data);
    }
    EXPECT_FALSE(seen[0].identifier == seen[1].identifier && seen[0].sequence == seen[1].sequence)
        << "two calls sent the same identifier and sequence number";
}

struct ScriptedRow {
    const char* name;
    std::vector<Answer> answers;  // to every request
    bool answered;
};
void PrintTo(const ScriptedRow& row, std::ostream* os) { *os << row.name; }

class ScriptedReply
    : public LabTest,
      public ::testing::WithParamInterface<std::tuple<Mode, ScriptedRow>> {};

TEST_P(ScriptedReply, CountsOnlyAMatchingReplyInTime) {
    if (Stop()) return;
    const auto& [mode, row] = GetParam();
    ASSERT_TRUE(Lab::Get().SetPingSockets(mode == Mode::Ping));
    const std::vector<Answer> answers = row.answers;
    EchoResponder responder({{ScriptHost(10), [answers](int) { return answers; }}});
    ASSERT_TRUE(responder.Ok());

    const auto start = Clock::now();
    const bool answered = ProbeHost(ScriptHost(10));
    const double ms = MillisSince(start);
    // A deadline stretched by strangers' packets would let the late reply
    // of FloodOfStrangersThenLateReply count.
    EXPECT_EQ(answered, row.answered);
    if (!row.answered) {
        EXPECT_GE(ms, 500) << "gave up before its deadline";
    }
    EXPECT_EQ(responder.Seen().size(), 1u);
}

std::vector<Answer> One(Answer a) { return {a}; }
Answer Fault(Answer::Fault f) {
    Answer a;
    a.fault = f;
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ScriptedReply,
    ::testing::Combine(
        ::testing::Values(Mode::Ping, Mode::Raw),
        ::testing::Values(
            ScriptedRow{"Prompt", One(Answer{}), true},
            ScriptedRow{"At300ms", One(Answer{300ms}), true},
            ScriptedRow{"At700msPastDeadline", One(Answer{700ms}), false},
            ScriptedRow{"NoReply", {}, false},
            ScriptedRow{"WrongIdentifier", One(Fault(Answer::Fault::WrongIdentifier)), false},
            ScriptedRow{"WrongSequence", One(Fault(Answer::Fault::WrongSequence)), false},
            ScriptedRow{"WrongSource", One(Fault(Answer::Fault::WrongSource)), false},
            ScriptedRow{"WrongType", One(Fault(Answer::Fault::WrongType)), false},
            ScriptedRow{"WrongCode", One(Fault(Answer::Fault::WrongCode)), false},
            ScriptedRow{"BadChecksum", One(Fault(Answer::Fault::BadChecksum)), false},
            ScriptedRow{"FloodOfStrangersThenLateReply",
                        {Answer{0ms, Answer::Fault::WrongSequence, 60, 25ms}, Answer{700ms}},
                        false},
            ScriptedRow{"StrangersFirstThenReply",
                        {Answer{0ms, Answer::Fault::WrongIdentifier, 5, 10ms},
                         Answer{0ms, Answer::Fault::WrongSource, 5, 10ms}, Answer{150ms}},
                        true})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Mode::Ping ? "PingSocket_" : "RawSocket_") +
               std::get<1>(info.param).name;
    });

bool WaitForRequests(const EchoResponder& responder, std::size_t count) {
    const auto until = Clock::now() + 10s;  // only a guard against waiting for ever
    while (responder.Seen().size() < count) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST_P(BothSockets, EachReplyCarriesTheKernelsArrivalTime) {
    int error = 0;
    auto sock = EchoSocket::Open(&error);
    ASSERT_TRUE(sock.has_value()) << std::strerror(error);
    const EchoTags tags = AllocateEchoTags(1);
    sock->SetIdentifier(tags.rawIdentifier);
    const EchoExpect expect{Addr("127.0.0.1"), sock->Identifier(), tags.firstSequence};
    const bool raw = sock->GetKind() == EchoSocket::Kind::Raw;

    // On the steady clock, however the real-time one the kernel stamps on moves.
    const auto before = Clock::now();
    ASSERT_TRUE(sock->Send(Addr("127.0.0.1"), tags.firstSequence, &error)) << std::strerror(error);
    const auto giveUp = Clock::now() + 10s;  // only a guard against waiting for ever
    std::optional<EchoSocket::Received> reply;
    Bytes buffer(kReceiveSize);
    while (!reply && Clock::now() < giveUp) {
        WaitReadable(sock->Fd(), giveUp);
        while (const auto got = sock->Receive(buffer.data(), buffer.size())) {
            if (DecodeEchoReply(buffer.data(), got->length, raw, got->source.V4NetworkOrder(), expect)) reply = got;
        }
    }
    const auto after = Clock::now();
    ASSERT_TRUE(reply.has_value()) << "no reply from loopback";
    ASSERT_TRUE(reply->arrived.has_value()) << "no arrival time";
    EXPECT_LE(before, *reply->arrived);
    EXPECT_LE(*reply->arrived, after);
}

// A prober that reads its socket late (a loaded machine, a paused process):
// the reply's arrival decides, not the time it is read.
struct LateReadRow {
    const char* name;
    std::chrono::milliseconds delay;  // of the reply to the first request
    bool answered;
};
void PrintTo(const LateReadRow& row, std::ostream* os) { *os << row.name; }

class LateRead : public LabTest,
                 public ::testing::WithParamInterface<std::tuple<Mode, LateReadRow>> {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        ASSERT_TRUE(Lab::Get().SetPingSockets(std::get<0>(GetParam()) == Mode::Ping));
    }
    // The first request answered after the row's delay, every later one at once.
    std::map<std::string, testnet::Script> Scripts() const {
        const auto delay = std::get<1>(GetParam()).delay;
        return {{ScriptHost(10), [delay](int n) { return One(Answer{n == 1 ? delay : 0ms}); }}};
    }
};

TEST_P(LateRead, BatchReadingAtOneSecondCountsOnlyAReplyThatArrivedInTime) {
    if (Stop()) return;
    const LateReadRow& row = std::get<1>(GetParam());
    EchoResponder responder(Scripts());
    ASSERT_TRUE(responder.Ok());

    ProbeBatch batch({ScriptHost(10)});  // the first request leaves here
    ASSERT_FALSE(batch.Done());
    std::this_thread::sleep_for(1s);  // the reply waits in the socket's queue
    batch.Advance();
    while (!batch.Done()) {
        WaitReadable(batch.Fd(), batch.NextDeadline());
        batch.Advance();
    }
    EXPECT_EQ(AnsweredOf(batch.Answers()), std::vector<bool>{row.answered});
    EXPECT_EQ(responder.Seen().size(), row.answered ? 2u : 1u) << "a second request only after a first reply";
}

TEST_P(LateRead, SingleProbePausedForOneSecondCountsOnlyAReplyThatArrivedInTime) {
    if (Stop()) return;
    const LateReadRow& row = std::get<1>(GetParam());
    EchoResponder responder(Scripts());
    ASSERT_TRUE(responder.Ok());

    nettest::ChildProcess child([] { return ProbeHost(ScriptHost(10)) ? 1 : 0; });
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(WaitForRequests(responder, 1)) << "the prober sent nothing";
    ASSERT_TRUE(child.Stop());
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(child.Continue());
    const auto outcome = child.Wait();
    EXPECT_EQ(outcome.status, row.answered ? 1 : 0);
    EXPECT_EQ(outcome.diagnostics, "");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LateRead,
    ::testing::Combine(::testing::Values(Mode::Ping, Mode::Raw),
                       ::testing::Values(LateReadRow{"ArrivedAt100ms", 100ms, true},
                                         LateReadRow{"ArrivedAt700ms", 700ms, false})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Mode::Ping ? "PingSocket_" : "RawSocket_") +
               std::get<1>(info.param).name;
    });

// The responder answers only the first request it sees, late enough that
// both requests are out when the reply comes: only the first prober may take it.
std::map<std::string, testnet::Script> FirstRequestOnly() {
    return {{ScriptHost(11), [](int ordinal) {
                 return ordinal == 1 ? One(Answer{150ms}) : std::vector<Answer>{};
             }}};
}

TEST_P(BothSockets, TwoThreadsProbingAtOnceKeepTheirOwnReplies) {
    EchoResponder responder(FirstRequestOnly());
    ASSERT_TRUE(responder.Ok());
    bool first = false;
    std::jthread earlier([&] { first = ProbeHost(ScriptHost(11)); });  // joins on every path
    ASSERT_TRUE(WaitForRequests(responder, 1)) << "the first prober sent nothing";
    const bool second = ProbeHost(ScriptHost(11));
    earlier.join();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second) << "the second prober took the first one's reply";
    EXPECT_EQ(responder.Seen().size(), 2u);
}

TEST_P(BothSockets, TwoProcessesProbingAtOnceKeepTheirOwnReplies) {
    EchoResponder responder(FirstRequestOnly());
    ASSERT_TRUE(responder.Ok());
    bool first = false;
    std::jthread earlier([&] { first = ProbeHost(ScriptHost(11)); });  // joins on every path
    ASSERT_TRUE(WaitForRequests(responder, 1)) << "the first prober sent nothing";
    const auto child = RunInChild([] { return ProbeHost(ScriptHost(11)) ? 1 : 0; });
    earlier.join();
    EXPECT_TRUE(first);
    EXPECT_EQ(child.status, 0) << "the other process took this one's reply";
    EXPECT_EQ(responder.Seen().size(), 2u);
}

TEST_P(BothSockets, SilentAndAnsweringHostsProbedAtOnce) {
    bool silent = true;
    std::jthread waiting([&] { silent = ProbeHost(testnet::kSilentAddress); });
    int answered = 0;
    for (int i = 0; i < 20; ++i) answered += ProbeHost(testnet::kPeerAddress) ? 1 : 0;
    waiting.join();
    EXPECT_FALSE(silent);
    EXPECT_EQ(answered, 20);
}

struct PaddedRow {
    const char* name;
    const char* text;
    int host;  // the scripted host, 10.213.8.<host>, the text names
};
void PrintTo(const PaddedRow& row, std::ostream* os) { *os << row.name; }

class ZeroPaddedAddress : public LabTest,
                          public ::testing::WithParamInterface<std::tuple<Mode, PaddedRow>> {};

// Read as octal, a zero-padded part probed another machine (or none at all).
TEST_P(ZeroPaddedAddress, ProbesTheMachineItsDecimalPartsName) {
    if (Stop()) return;
    const auto& [mode, row] = GetParam();
    ASSERT_TRUE(Lab::Get().SetPingSockets(mode == Mode::Ping));
    std::map<std::string, testnet::Script> scripts;
    for (int n = 3; n <= 29; ++n) scripts[ScriptHost(n)] = [](int) { return One(Answer{}); };
    EchoResponder responder(scripts);
    ASSERT_TRUE(responder.Ok());
    DiagnosticLog log;

    EXPECT_TRUE(ProbeHost(row.text));
    EXPECT_EQ(ProbeHosts({row.text}), std::vector<bool>{true});
    const auto seen = responder.Seen();
    ASSERT_EQ(seen.size(), 3u) << "one request alone, then two for the batch";
    for (const auto& request : seen) EXPECT_EQ(request.destination, Addr(ScriptHost(row.host).c_str()));
    EXPECT_EQ(log.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ZeroPaddedAddress,
    ::testing::Combine(::testing::Values(Mode::Ping, Mode::Raw),
                       ::testing::Values(PaddedRow{"TenNotEight", "10.213.8.010", 10},
                                         PaddedRow{"EightNotRefused", "10.213.8.08", 8},
                                         PaddedRow{"EveryPartPadded", "010.213.008.025", 25})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Mode::Ping ? "PingSocket_" : "RawSocket_") +
               std::get<1>(info.param).name;
    });

struct InvalidRow {
    const char* name;
    const char* text;
};
void PrintTo(const InvalidRow& row, std::ostream* os) { *os << row.name; }

class InvalidAddress : public LabTest, public ::testing::WithParamInterface<InvalidRow> {};

TEST_P(InvalidAddress, PrintsUsageAndSendsNothing) {
    if (Stop()) return;
    const int fdsBefore = testnet::OpenFdCount();
    std::optional<DiagnosticLog> log(std::in_place);
    const bool single = ProbeHost(GetParam().text);
    const std::string printedSingle = log->Text();
    log.emplace();
    const std::vector<bool> batch = ProbeHosts({GetParam().text});
    const std::string printedBatch = log->Text();

    const std::string usage = std::string("usage: ") + GetParam().text + " IP address\n";
    EXPECT_FALSE(single);
    EXPECT_EQ(printedSingle, usage);
    EXPECT_EQ(batch, std::vector<bool>{false});
    EXPECT_EQ(printedBatch, usage);
    EXPECT_EQ(testnet::OpenFdCount(), fdsBefore);
}

INSTANTIATE_TEST_SUITE_P(Texts, InvalidAddress,
                         ::testing::Values(InvalidRow{"Empty", ""},
                                           InvalidRow{"AllOnesIsInaddrNone", "255.255.255.255"},
                                           InvalidRow{"PartOver255", "256.0.0.1"},
                                           InvalidRow{"FiveParts", "1.2.3.4.5"},
                                           InvalidRow{"Name", "localhost"},
                                           InvalidRow{"TrailingLetters", "10.213.7.2x"}),
                         [](const auto& info) { return info.param.name; });

struct OpenFailureRow {
    const char* name;
    bool pingSocketsAllowed;
    bool answered;
    std::string printed;
};
void PrintTo(const OpenFailureRow& row, std::ostream* os) { *os << row.name; }

class AsAnOrdinaryUser : public LabTest,
                             public ::testing::WithParamInterface<OpenFailureRow> {};

TEST_P(AsAnOrdinaryUser, UsesPingSocketOrReportsTheHandle) {
    if (Stop()) return;
    const OpenFailureRow& row = GetParam();
    ASSERT_TRUE(Lab::Get().SetPingSockets(row.pingSocketsAllowed));
    const auto child = RunInChild([] {
        if (!nettest::BecomeNobody()) return 3;
        return ProbeHost("127.0.0.1") ? 1 : 0;
    });
    EXPECT_EQ(child.status, row.answered ? 1 : 0);
    EXPECT_EQ(child.diagnostics, row.printed);
}

const std::string kOpenFailure =
    "\tUnable to open handle.\nIcmpCreatefile returned error: " + std::to_string(EPERM) + "\n";

INSTANTIATE_TEST_SUITE_P(
    Capability, AsAnOrdinaryUser,
    ::testing::Values(OpenFailureRow{"PingSocketNeedsNoPrivilege", true, true, ""},
                      OpenFailureRow{"NeitherSocketOpens", false, false, kOpenFailure}),
    [](const auto& info) { return info.param.name; });

// One counter of the namespace's ICMP statistics ("InEchoReps"); -1 when
// it cannot be read.
long IcmpCounter(const std::string& name) {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (!names.starts_with("Icmp: ")) continue;
        std::istringstream n(names.substr(6)), v(values.substr(6));
        std::string field;
        long value = 0;
        while (n >> field && v >> value)
            if (field == name) return value;
    }
    return -1;
}

// Another process pinging the peer as fast as it can: a raw socket sees
// every one of its replies. None may count for us, and none may keep a
// silent host's probe waiting past its own deadline: a probe that waited
// for a pause in the flood would still be waiting when the flood is ended.
TEST_F(LabTest, ForeignFloodPingChangesNoAnswerAndNoDeadline) {
    ASSERT_TRUE(Lab::Get().SetPingSockets(false));
    testnet::Background flood({"ping", "-f", "-q", "-w", "60", testnet::kPeerAddress});
    ASSERT_TRUE(flood.Started());
    // The flood is going once its replies come in, many of them.
    const long before = IcmpCounter("InEchoReps");
    ASSERT_GE(before, 0) << "no ICMP statistics";
    for (const auto until = Clock::now() + 30s; IcmpCounter("InEchoReps") < before + 200 && Clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(IcmpCounter("InEchoReps"), before + 200) << "the flood never got going";
    ASSERT_TRUE(flood.Running());

    const auto start = Clock::now();
    EXPECT_FALSE(ProbeHost(testnet::kSilentAddress));
    EXPECT_GE(MillisSince(start), 500);
    EXPECT_TRUE(ProbeHost(testnet::kPeerAddress));

    const std::vector<std::string> hosts = {testnet::kSilentAddress, testnet::kPeerAddress, "127.0.0.1",
                                            testnet::kSilentAddress};
    EXPECT_EQ(ProbeHosts(hosts), (std::vector<bool>{false, true, true, false}));
    EXPECT_TRUE(flood.Running()) << "the probes lasted as long as the flood";
}

TEST_F(LabTest, BatchWithoutAnySocketIsAllFalseAndSaysSoOnce) {
    ASSERT_TRUE(Lab::Get().SetPingSockets(false));
    const auto child = RunInChild([] {
        if (!nettest::DropNetRaw()) return 3;
        const auto results = ProbeHosts({"127.0.0.1", "bogus", testnet::kPeerAddress});
        return results == std::vector<bool>{false, false, false} ? 0 : 1;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.diagnostics, "usage: bogus IP address\n" + kOpenFailure);
}

// ---------------------------------------------------------------- batches

struct BatchRow {
    std::string ip;
    bool expected;
    const char* why;
};

// Scripted hosts of the mixed list, by last number of 10.213.8.x.
std::map<std::string, testnet::Script> MixedScripts() {
    auto answerAll = [](Answer a) { return [a](int) { return One(a); }; };
    return {
        {ScriptHost(10), answerAll(Answer{})},
        {ScriptHost(11), [](int n) { return n == 1 ? One(Answer{}) : std::vector<Answer>{}; }},
        // The first request answered twice: the copy must not stand in for the second.
        {ScriptHost(12), [](int n) {
             return n == 1 ? One(Answer{0ms, Answer::Fault::None, 2, 20ms}) : std::vector<Answer>{};
         }},
        // Each reply 300 ms late: in time for each request's own deadline.
        {ScriptHost(13), answerAll(Answer{300ms})},
        {ScriptHost(14), [](int n) { return One(Answer{n == 1 ? 100ms : 700ms}); }},
        // Listed twice: answers the second entry's first request and what follows.
        {ScriptHost(15), [](int n) { return n >= 2 ? One(Answer{30ms}) : std::vector<Answer>{}; }},
        {ScriptHost(16), answerAll(Fault(Answer::Fault::WrongSource))},
        {ScriptHost(17), answerAll(Answer{0ms, Answer::Fault::WrongSequence, 30, 20ms})},
    };
}

const std::vector<BatchRow> kMixed = {
    {"127.0.0.1", true, "loopback"},
    {ScriptHost(10), true, "answers every request"},
    {"bogus", false, "not an address"},
    {testnet::kSilentAddress, false, "silent"},
    {ScriptHost(15), false, "its only request goes unanswered"},
    {ScriptHost(11), false, "answers the first request only"},
    {testnet::kPeerAddress, true, "peer kernel"},
    {ScriptHost(12), false, "duplicate reply to the first request only"},
    {"", false, "empty"},
    {ScriptHost(13), true, "each reply 300 ms after its request"},
    {ScriptHost(15), true, "second entry of a listed-twice host"},
    {ScriptHost(14), false, "second reply after the deadline"},
    {"127.0.0.1", true, "loopback listed again"},
    {ScriptHost(16), false, "replies from the wrong sender"},
    {testnet::kUnroutable, false, "no route"},
    {testnet::kSilentAddress, false, "silent listed again"},
    {ScriptHost(17), false, "only strangers' replies"},
    {"127.1", true, "short form of loopback"},
    {"255.255.255.255", false, "INADDR_NONE"},
};

std::vector<std::string> Ips(const std::vector<BatchRow>& rows) {
    std::vector<std::string> ips;
    for (const auto& r : rows) ips.push_back(r.ip);
    return ips;
}

std::map<std::uint32_t, int> RequestsPerHost(const std::vector<testnet::SeenRequest>& seen) {
    std::map<std::uint32_t, int> count;
    for (const auto& s : seen) ++count[s.destination];
    return count;
}

// What the two-probe rule sends each scripted host of kMixed: one request to
// a host whose first goes unanswered, two to one that answered its first.
std::map<std::uint32_t, int> MixedRequests() {
    std::map<std::uint32_t, int> count;
    for (const auto& [host, requests] : std::vector<std::pair<int, int>>{
             {10, 2}, {11, 2}, {12, 2}, {13, 2}, {14, 2}, {15, 1 + 2}, {16, 1}, {17, 1}})
        count[Addr(ScriptHost(host).c_str())] = requests;
    return count;
}

// Where in the responder's log (arrival order) the n-th request (from 1) to
// `host` stands; npos when it never came.
std::size_t PlaceOf(const std::vector<testnet::SeenRequest>& seen, const std::string& host, int n) {
    const std::uint32_t address = Addr(host.c_str());
    for (std::size_t i = 0; i < seen.size(); ++i)
        if (seen[i].destination == address && --n == 0) return i;
    return std::string::npos;
}

TEST_P(BothSockets, BatchGivesTheSequentialRulesAnswers) {
    EchoResponder responder(MixedScripts());
    ASSERT_TRUE(responder.Ok());
    const std::vector<std::string> ips = Ips(kMixed);

    std::optional<DiagnosticLog> log(std::in_place);
    const std::vector<bool> batch = ProbeHosts(ips);
    const std::string batchPrinted = log->Text();
    const auto batchSeen = responder.Seen();

    responder.Reset();
    log.emplace();
    const std::vector<bool> sequential = Sequential(ips);
    const std::string sequentialPrinted = log->Text();
    const auto sequentialSeen = responder.Seen();

    for (std::size_t i = 0; i < kMixed.size(); ++i) {
        EXPECT_EQ(batch[i], kMixed[i].expected) << "batch, " << kMixed[i].ip << ": " << kMixed[i].why;
        EXPECT_EQ(sequential[i], kMixed[i].expected)
            << "sequential, " << kMixed[i].ip << ": " << kMixed[i].why;
    }
    EXPECT_EQ(batchPrinted, "usage: bogus IP address\nusage:  IP address\n"
                            "usage: 255.255.255.255 IP address\n");
    EXPECT_EQ(batchPrinted, sequentialPrinted);
    // Same requests host by host: a silent host costs one, not two.
    EXPECT_EQ(RequestsPerHost(batchSeen), MixedRequests());
    EXPECT_EQ(RequestsPerHost(sequentialSeen), MixedRequests());
    // All hosts at once: the last scripted host's first request went out
    // before the 300 ms reply to ScriptHost(13)'s first brought its second.
    // Host after host, it waits for all of ScriptHost(13).
    EXPECT_LT(PlaceOf(batchSeen, ScriptHost(17), 1), PlaceOf(batchSeen, ScriptHost(13), 2));
    EXPECT_GT(PlaceOf(sequentialSeen, ScriptHost(17), 1), PlaceOf(sequentialSeen, ScriptHost(13), 2));
}

TEST_P(BothSockets, BatchOverManySocketsDrivenLikeAWindow) {
    // Three requests per socket: twenty-odd sockets behind one descriptor.
    ProbeBatchOptions options;
    options.requestsPerSocket = 3;
    std::vector<BatchRow> rows;
    for (int i = 0; i < 6; ++i) {
        rows.push_back({"127.0.0.1", true, "loopback"});
        rows.push_back({testnet::kPeerAddress, true, "peer"});
        rows.push_back({testnet::kSilentAddress, false, "silent"});
        rows.push_back({"127.0." + std::to_string(i) + ".9", true, "loopback range"});
    }
    const int fdsBefore = testnet::OpenFdCount();
    const auto results = RunBatchLikeAWindow(Ips(rows), options);
    ASSERT_EQ(results.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(results[i], rows[i].expected) << i << " " << rows[i].ip;
    EXPECT_EQ(testnet::OpenFdCount(), fdsBefore);
}

TEST_P(BothSockets, BatchPastThirtyThousandRequestsAttributesEveryReply) {
    // 17,000 answering loopback addresses: 34,000 requests. Every tenth one is
    // silent, so a reply credited to the wrong request would show.
    std::vector<std::string> ips;
    std::vector<bool> expected;
    for (int i = 0; i < 17000; ++i) {
        if (i % 10 == 9) {
            ips.push_back(testnet::kSilentAddress);
            expected.push_back(false);
        } else {
            ips.push_back("127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
            expected.push_back(true);
        }
    }
    const auto results = ProbeHosts(ips);
    ASSERT_EQ(results.size(), expected.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < results.size(); ++i) wrong += results[i] != expected[i];
    EXPECT_EQ(wrong, 0u);
}

// Machines asleep on the local link: no neighbour entries and nobody
// answering ARP, so every request waits in the kernel for resolution and
// stays charged to its socket meanwhile. Far more of them than one default
// send buffer holds, with the peer's awake machines among and after them:
// each must still be asked in time and found awake.
struct SleepingRow {
    const char* name;
    bool likeAWindow;
    std::uint32_t hostsPerSocket;
    int sendBuffer;
};
void PrintTo(const SleepingRow& row, std::ostream* os) { *os << row.name; }

class SleepingSubnet : public LabTest, public ::testing::WithParamInterface<std::tuple<Mode, SleepingRow>> {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        ASSERT_TRUE(Lab::Get().SetPingSockets(std::get<0>(GetParam()) == Mode::Ping));
    }
};

TEST_P(SleepingSubnet, EverySleeperSilentAndEveryAwakeMachineAwake) {
    ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
    std::vector<std::string> ips;
    std::vector<bool> expected;
    for (int n = 2; n < 602; ++n) {
        ips.push_back(testnet::SubnetHost(n));
        expected.push_back(false);
        if (n == 300) {  // one awake machine half way through
            ips.push_back(testnet::SubnetHost(testnet::kFirstAwakeInSubnet));
            expected.push_back(true);
        }
    }
    for (int n = testnet::kFirstAwakeInSubnet + 1; n <= testnet::kLastInSubnet; ++n) {
        ips.push_back(testnet::SubnetHost(n));
        expected.push_back(true);
    }
    const SleepingRow& row = std::get<1>(GetParam());
    ProbeBatchOptions options;
    options.hostsPerSocket = row.hostsPerSocket;
    options.sendBuffer = row.sendBuffer;
    const auto results = row.likeAWindow ? RunBatchLikeAWindow(ips, options) : [&] {
        ProbeBatch batch(ips, options);
        while (!batch.Done()) {
            WaitReadable(batch.Fd(), batch.NextDeadline());
            batch.Advance();
        }
        return AnsweredOf(batch.Answers());
    }();
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], expected[i]) << ips[i];
    EXPECT_TRUE(Lab::Get().ForgetSubnetNeighbours());
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, SleepingSubnet,
    ::testing::Combine(
        ::testing::Values(Mode::Ping, Mode::Raw),
        ::testing::Values(SleepingRow{"RunToTheEnd", false, ProbeBatchOptions{}.hostsPerSocket,
                                      ProbeBatchOptions{}.sendBuffer},
                          SleepingRow{"LikeAWindow", true, ProbeBatchOptions{}.hostsPerSocket,
                                      ProbeBatchOptions{}.sendBuffer},
                          // A few hundred requests fill the kernel's default
                          // buffer: the rest wait until it drains.
                          SleepingRow{"OneSocketWithTheDefaultBuffer", false, 100000, 0})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Mode::Ping ? "PingSocket" : "RawSocket") + "_" +
               std::get<1>(info.param).name;
    });

TEST_F(LabTest, BatchWithNothingToSendIsDoneAtOnce) {
    DiagnosticLog log;
    ProbeBatch batch({"nope", ""});
    const std::string printed = log.Text();
    EXPECT_TRUE(batch.Done());
    EXPECT_EQ(batch.Fd(), -1);
    EXPECT_EQ(AnsweredOf(batch.Answers()), (std::vector<bool>{false, false}));
    EXPECT_EQ(printed, "usage: nope IP address\nusage:  IP address\n");
    ProbeBatch empty({});
    EXPECT_TRUE(empty.Done());
    EXPECT_TRUE(AnsweredOf(empty.Answers()).empty());
}

// ---------------------------------------------------------------- descriptors

TEST_F(LabTest, ThousandsOfProbesAndWakesLeaveNoDescriptorOpen) {
    ProbeHost("127.0.0.1");  // first use may set up process-wide state
    const int before = testnet::OpenFdCount();
    ASSERT_GT(before, 0);
    int answered = 0;
    for (int i = 0; i < 10000; ++i) answered += ProbeHost("127.0.0.1") ? 1 : 0;
    EXPECT_EQ(answered, 10000);
    EXPECT_EQ(testnet::OpenFdCount(), before) << "after probes";

    int sent = 0;
    for (int i = 0; i < 10000; ++i)
        sent += WakeMachine("00:1A:2B:3C:4D:5E", Ipv4Bytes{127, 0, 0, 1}).Sent() ? 1 : 0;
    EXPECT_EQ(sent, 10000);
    EXPECT_EQ(testnet::OpenFdCount(), before) << "after wakes";

    for (int i = 0; i < 50; ++i) ProbeHosts({"127.0.0.1", "127.0.0.2", "x"});
    ASSERT_TRUE(Lab::Get().SetPingSockets(false));  // the raw fallback path as well
    for (int i = 0; i < 500; ++i) ProbeHost("127.0.0.1");
    for (int i = 0; i < 500; ++i) ProbeHost(testnet::kUnroutable);
    EXPECT_EQ(testnet::OpenFdCount(), before) << "after batches and raw sockets";
}

}  // namespace
