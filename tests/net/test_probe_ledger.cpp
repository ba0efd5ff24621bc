// The books of a probe batch, driven with made-up times: no socket, no clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "net/EchoSocket.h"
#include "net/ProbeLedger.h"
#include "net/testsupport/ProbeHosts.h"
#include "TestNet.h"

using namespace std::chrono_literals;
using nettest::Addr;
using nettest::DiagnosticLog;

namespace {

using Clock = ProbeLedger::Clock;

const Clock::time_point kStart = Clock::time_point{} + 1000h;

// One thing that happens to the ledger. Times are milliseconds after the start.
struct Step {
    enum class Kind { Send, Refuse, Reply, Knock, Expire, Abandon, KnockFailed, WithoutEcho, GiveUp };
    Kind kind = Kind::Send;
    std::uint32_t host = 0;
    int at = 0;                  // Send: sent at; Expire: every reply before it read
    int request = 1;             // Reply, Knock: to the host's first or second request
    std::optional<int> arrived = std::nullopt;  // Reply: the kernel's stamp; none when it gave none
    const char* from = nullptr;  // Reply: the sender, when not the host
    bool counts = true;          // Reply, Knock: whether it answers an open request
    int expired = 0;             // Expire: requests given up
    bool partial = false;        // Send: only part of the request could go
};

Step Send(std::uint32_t host, int at) { return {.kind = Step::Kind::Send, .host = host, .at = at}; }
Step SendPartial(std::uint32_t host, int at) {
    return {.kind = Step::Kind::Send, .host = host, .at = at, .partial = true};
}
// The knock of the host's first or second request found no socket.
Step KnockFailed(std::uint32_t host, int request) {
    return {.kind = Step::Kind::KnockFailed, .host = host, .request = request};
}
Step WithoutEcho() { return {.kind = Step::Kind::WithoutEcho}; }
Step GiveUp() { return {.kind = Step::Kind::GiveUp}; }
Step Refuse(std::uint32_t host) { return {.kind = Step::Kind::Refuse, .host = host}; }
Step Reply(std::uint32_t host, int request, std::optional<int> arrived, bool counts, const char* from = nullptr) {
    return {.kind = Step::Kind::Reply, .host = host, .request = request, .arrived = arrived, .from = from,
            .counts = counts};
}
Step Knock(std::uint32_t host, int request, bool counts) {
    return {.kind = Step::Kind::Knock, .host = host, .request = request, .counts = counts};
}
Step Expire(int at, int expired) { return {.kind = Step::Kind::Expire, .at = at, .expired = expired}; }
Step Abandon() { return {.kind = Step::Kind::Abandon}; }

struct LedgerRow {
    const char* name;
    std::vector<ProbeTarget> targets;
    std::size_t channels;  // 0: none dealt (nothing to probe)
    std::vector<Step> steps;
    std::vector<bool> results;
    bool done;
    std::vector<std::uint32_t> secondsDue;  // at the end, channel by channel
    std::optional<int> nextExpiry;          // none: no request open
    const char* printed = "";
    std::vector<std::uint32_t> unknown = {};  // hosts that end Unknown (false in results)
};
void PrintTo(const LedgerRow& row, std::ostream* os) { *os << row.name; }

// Where a request went: its channel, sequence number and request number.
struct Out {
    std::size_t channel = 0;
    std::uint16_t sequence = 0;
    std::uint32_t index = 0;
};

class Ledger : public ::testing::TestWithParam<LedgerRow> {
protected:
    // Which of its channel's queues `host` is due on, looked at before the
    // send as the batch does: a second request before any first.
    enum class Queue { None, First, Second };
    static Queue DueOn(ProbeLedger& ledger, std::uint32_t host) {
        const std::size_t channel = ledger.Next(host).channel;
        if (ledger.DueSecond(channel) == host) return Queue::Second;
        if (ledger.NextFirst(channel) == host) return Queue::First;
        return Queue::None;
    }
    // Takes it off that queue once the send was tried.
    static void Pop(ProbeLedger& ledger, std::uint32_t host, Queue queue) {
        const std::size_t channel = ledger.Next(host).channel;
        if (queue == Queue::Second) ledger.PopSecond(channel);
        if (queue == Queue::First) ledger.PopFirst(channel);
    }
};

TEST_P(Ledger, KeepsTheTwoProbeRule) {
    const LedgerRow& row = GetParam();
    std::optional<DiagnosticLog> log(std::in_place);
    ProbeLedger ledger(row.targets);
    EXPECT_EQ(log->Text(), row.printed);
    log.reset();
    if (row.channels > 0) {
        ledger.Deal(row.channels);
        ASSERT_EQ(ledger.Channels(), row.channels);
        for (std::size_t c = 0; c < row.channels; ++c)
            ledger.NumberChannel(c, static_cast<std::uint16_t>(100 + 1000 * c));
    }

    std::map<std::pair<std::uint32_t, int>, Out> sent;  // by host and its first or second request
    std::map<std::uint32_t, int> requestsOf;
    for (std::size_t k = 0; k < row.steps.size(); ++k) {
        const Step& step = row.steps[k];
        SCOPED_TRACE("step " + std::to_string(k));
        switch (step.kind) {
        case Step::Kind::Send: {
            const Queue queue = DueOn(ledger, step.host);
            ASSERT_NE(queue, Queue::None) << "host " << step.host << " was not due";
            EXPECT_EQ(queue == Queue::Second, requestsOf[step.host] == 1) << "host " << step.host;
            const ProbeLedger::Outgoing out = ledger.Next(step.host);
            EXPECT_EQ(out.address, NetAddress::V4(Addr(row.targets[step.host].ip.c_str())));
            EXPECT_EQ(out.tcpPort, row.targets[step.host].tcpPort);
            const std::uint32_t index =
                ledger.Sent(step.host, kStart + std::chrono::milliseconds(step.at), step.partial);
            Pop(ledger, step.host, queue);
            sent[{step.host, ++requestsOf[step.host]}] = {out.channel, out.sequence, index};
            break;
        }
        case Step::Kind::Refuse: {
            const Queue queue = DueOn(ledger, step.host);
            ASSERT_NE(queue, Queue::None) << "host " << step.host << " was not due";
            ledger.Refused(step.host);
            Pop(ledger, step.host, queue);
            break;
        }
        case Step::Kind::Reply: {
            const auto found = sent.find({step.host, step.request});
            ASSERT_NE(found, sent.end()) << "no such request";
            const Out& out = found->second;
            const NetAddress source = NetAddress::V4(Addr(step.from ? step.from : row.targets[step.host].ip.c_str()));
            std::optional<Clock::time_point> arrived;
            if (step.arrived) arrived = kStart + std::chrono::milliseconds(*step.arrived);
            EXPECT_EQ(ledger.Reply(out.channel, out.sequence, source, arrived),
                      step.counts ? std::optional<std::uint32_t>(out.index) : std::nullopt);
            break;
        }
        case Step::Kind::Knock: {
            const auto found = sent.find({step.host, step.request});
            ASSERT_NE(found, sent.end()) << "no such request";
            EXPECT_EQ(ledger.Answer(found->second.index), step.counts);
            break;
        }
        case Step::Kind::Expire: {
            int expired = 0;
            while (ledger.ExpireNext(kStart + std::chrono::milliseconds(step.at))) ++expired;
            EXPECT_EQ(expired, step.expired);
            break;
        }
        case Step::Kind::Abandon:
            ledger.Abandon();
            EXPECT_EQ(ledger.Channels(), 0u);
            break;
        case Step::Kind::KnockFailed: {
            const auto found = sent.find({step.host, step.request});
            ASSERT_NE(found, sent.end()) << "no such request";
            ledger.Partial(found->second.index);
            break;
        }
        case Step::Kind::WithoutEcho: ledger.WithoutEcho(); break;
        case Step::Kind::GiveUp:
            ledger.GiveUpQueued();
            EXPECT_FALSE(ledger.Queued());
            break;
        }
    }

    EXPECT_EQ(AnsweredOf(ledger.Answers()), row.results);
    std::vector<ProbeAnswer> answers;
    for (std::size_t i = 0; i < row.results.size(); ++i) {
        const bool unknown = std::count(row.unknown.begin(), row.unknown.end(), i) > 0;
        answers.push_back(unknown ? ProbeAnswer::Unknown : row.results[i] ? ProbeAnswer::Answered : ProbeAnswer::Silent);
    }
    EXPECT_EQ(ledger.Answers(), answers);
    EXPECT_EQ(ledger.Done(), row.done);
    EXPECT_EQ(ledger.NextExpiry(), row.nextExpiry ? kStart + std::chrono::milliseconds(*row.nextExpiry)
                                                  : Clock::time_point::max());
    std::vector<std::uint32_t> due;
    for (std::size_t c = 0; c < ledger.Channels(); ++c) {
        EXPECT_EQ(ledger.SecondsDue(c), ledger.DueSecond(c).has_value());
        for (; ledger.DueSecond(c); ledger.PopSecond(c)) due.push_back(*ledger.DueSecond(c));
    }
    EXPECT_EQ(due, row.secondsDue);
}

const std::vector<ProbeTarget> kOne = {{"10.0.0.1", 0}};
const std::vector<ProbeTarget> kTwo = {{"10.0.0.1", 0}, {"10.0.0.2", 0}};
const std::vector<ProbeTarget> kKnocked = {{"10.0.0.1", 22}};

INSTANTIATE_TEST_SUITE_P(
    Table, Ledger,
    ::testing::Values(
        LedgerRow{"NothingSentYet", kTwo, 1, {}, {false, false}, false, {}, std::nullopt},
        LedgerRow{"FirstReplyQueuesTheSecondRequest", kOne, 1, {Send(0, 0), Reply(0, 1, 90, true)}, {false}, false,
                  {0}, std::nullopt},
        LedgerRow{"SecondReplyFinishesAnswered", kOne, 1,
                  {Send(0, 0), Reply(0, 1, 90, true), Send(0, 100), Reply(0, 2, 240, true)}, {true}, true, {},
                  std::nullopt},
        // A deadline that has just been reached is not past: a reply may
        // still be on its way into the queue.
        LedgerRow{"ExpiryFinishesSilent", kOne, 1, {Send(0, 0), Expire(500, 0), Expire(501, 1)}, {false}, true, {},
                  std::nullopt},
        LedgerRow{"SecondExpiryFinishesSilentToo", kOne, 1,
                  {Send(0, 0), Reply(0, 1, 20, true), Send(0, 30), Expire(520, 0), Expire(531, 1)}, {false}, true,
                  {}, std::nullopt},
        LedgerRow{"LateReplyAfterExpiryIsIgnored", kOne, 1,
                  {Send(0, 0), Expire(600, 1), Reply(0, 1, 100, false)}, {false}, true, {}, std::nullopt},
        LedgerRow{"ReplyStampedAfterTheDeadlineDoesNotCount", kOne, 1,
                  {Send(0, 0), Reply(0, 1, 501, false), Expire(700, 1)}, {false}, true, {}, std::nullopt},
        LedgerRow{"ReplyStampedAtTheDeadlineCountsWhenReadLate", kOne, 1,
                  {Send(0, 0), Reply(0, 1, 500, true)}, {false}, false, {0}, std::nullopt},
        LedgerRow{"UnstampedReplyCountsWhileItsRequestIsOpen", kOne, 1,
                  {Send(0, 0), Reply(0, 1, std::nullopt, true), Send(0, 10), Expire(511, 1),
                   Reply(0, 2, std::nullopt, false)},
                  {false}, true, {}, std::nullopt},
        LedgerRow{"RepeatedReplyNamesNothing", kOne, 1,
                  {Send(0, 0), Reply(0, 1, 10, true), Reply(0, 1, 11, false)}, {false}, false, {0}, std::nullopt},
        LedgerRow{"ReplyFromAnotherSenderDoesNotCount", kOne, 1,
                  {Send(0, 0), Reply(0, 1, 10, false, "10.0.0.9"), Reply(0, 1, 12, true)}, {false}, false, {0},
                  std::nullopt},
        LedgerRow{"RefusedFirstSendFinishesSilent", kOne, 1, {Refuse(0)}, {false}, true, {}, std::nullopt},
        LedgerRow{"RefusedSecondSendFinishesSilent", kOne, 1, {Send(0, 0), Reply(0, 1, 5, true), Refuse(0)},
                  {false}, true, {}, std::nullopt},
        LedgerRow{"KnockAnswersLikeAReply", kKnocked, 1,
                  {Send(0, 0), Knock(0, 1, true), Knock(0, 1, false), Send(0, 5), Knock(0, 2, true)}, {true}, true,
                  {}, std::nullopt},
        LedgerRow{"KnockAfterExpiryIsIgnored", kKnocked, 1, {Send(0, 0), Expire(501, 1), Knock(0, 1, false)},
                  {false}, true, {}, std::nullopt},
        // The second request of host 0 waits while host 1 is asked for the
        // first time; the earliest deadline is that of host 1's request.
        LedgerRow{"EarliestOpenDeadlineIsNext", kTwo, 1, {Send(0, 0), Send(1, 100), Reply(0, 1, 150, true)},
                  {false, false}, false, {0}, 600},
        LedgerRow{"ExpiryGivesUpOnlyWhatIsPast", kTwo, 1, {Send(0, 0), Send(1, 10), Expire(505, 1)},
                  {false, false}, false, {}, 510},
        LedgerRow{"HostsOnTwoChannelsFinishEachByItsOwnReplies", kTwo, 2,
                  {Send(0, 0), Send(1, 0), Reply(1, 1, 10, true), Reply(0, 1, 700, false), Send(1, 20),
                   Reply(1, 2, 30, true), Expire(501, 1)},
                  {false, true}, true, {}, std::nullopt},
        LedgerRow{"SecondsQueueInReplyOrder",
                  {{"10.0.0.1", 0}, {"10.0.0.2", 0}, {"10.0.0.3", 0}},
                  1,
                  {Send(0, 0), Send(1, 1), Send(2, 2), Reply(2, 1, 10, true), Reply(0, 1, 11, true)},
                  {false, false, false},
                  false,
                  {2, 0},
                  1 + 500},
        LedgerRow{"InvalidAddressesFinishAtOnce",
                  {{"bogus", 0}, {"", 0}, {"255.255.255.255", 7}},
                  0,
                  {},
                  {false, false, false},
                  true,
                  {},
                  std::nullopt,
                  "usage: bogus IP address\nusage:  IP address\nusage: 255.255.255.255 IP address\n"},
        LedgerRow{"InvalidAmongValidNeverAsked",
                  {{"10.0.0.1", 0}, {"nope", 0}, {"10.0.0.3", 0}},
                  1,
                  {Send(0, 0), Send(2, 1), Reply(0, 1, 5, true), Reply(2, 1, 6, true), Send(0, 7), Send(2, 8),
                   Reply(0, 2, 9, true), Reply(2, 2, 10, true)},
                  {true, false, true},
                  true,
                  {},
                  std::nullopt,
                  "usage: nope IP address\n"},
        LedgerRow{"NoSocketLeavesEveryHostUnknown", kTwo, 2, {Abandon()}, {false, false}, true, {}, std::nullopt, "",
                  {0, 1}},
        // Partial requests: the knock could not be made, or no echo request.
        LedgerRow{"KnockWithoutASocketExpiresUnknown", kKnocked, 1, {Send(0, 0), KnockFailed(0, 1), Expire(501, 1)},
                  {false}, true, {}, std::nullopt, "", {0}},
        LedgerRow{"EchoReplyAnswersARequestWhoseKnockFailed", kKnocked, 1,
                  {Send(0, 0), KnockFailed(0, 1), Reply(0, 1, 10, true), Send(0, 20), KnockFailed(0, 2),
                   Reply(0, 2, 30, true)},
                  {true}, true, {}, std::nullopt},
        LedgerRow{"KnockAloneAnswersLikeAReply", kKnocked, 1,
                  {SendPartial(0, 0), Knock(0, 1, true), SendPartial(0, 5), Knock(0, 2, true)}, {true}, true, {},
                  std::nullopt},
        LedgerRow{"KnockAloneUnansweredIsUnknown", kKnocked, 1,
                  {SendPartial(0, 0), Knock(0, 1, true), SendPartial(0, 5), Expire(506, 1)}, {false}, true, {},
                  std::nullopt, "", {0}},
        // A whole request after a partial one decides by itself.
        LedgerRow{"WholeSecondRequestUnansweredIsSilent", kKnocked, 1,
                  {SendPartial(0, 0), Knock(0, 1, true), Send(0, 5), Expire(506, 1)}, {false}, true, {},
                  std::nullopt},
        LedgerRow{"WithoutEchoOnlyHostsWithAPortAreLeft",
                  {{"10.0.0.1", 0}, {"10.0.0.2", 22}, {"10.0.0.3", 0}},
                  1,
                  {WithoutEcho(), SendPartial(1, 0), Knock(1, 1, true)},
                  {false, false, false},
                  false,
                  {1},
                  std::nullopt,
                  "",
                  {0, 2}},
        // Giving up: hosts waiting for a first or a second request are
        // Unknown, and so is one whose first reply comes after; a second
        // request out still gets its answer.
        LedgerRow{"GiveUpLeavesQueuedHostsUnknown",
                  {{"10.0.0.1", 0}, {"10.0.0.2", 0}, {"10.0.0.3", 0}},
                  1,
                  {Send(0, 0), Send(1, 1), Reply(0, 1, 5, true), GiveUp(), Reply(1, 1, 6, true), Expire(900, 0)},
                  {false, false, false},
                  true,
                  {},
                  std::nullopt,
                  "",
                  {0, 1, 2}},
        LedgerRow{"GiveUpLetsARequestOutRunToItsEnd", kTwo, 1,
                  {Send(0, 0), Reply(0, 1, 5, true), Send(0, 6), GiveUp(), Reply(0, 2, 100, true)}, {true, false},
                  true, {}, std::nullopt, "", {1}}),
    [](const auto& info) { return info.param.name; });

// The kernel stamps a reply on the real-time clock, which may be stepped
// (NTP's first fix, a clock set by hand) between the request and the read:
// how long ago the reply came decides, on the steady clock the deadline is
// on. Times are milliseconds after the request on each clock.
TEST(ProbeLedger, AReplyCountsByWhenItCameWhateverTheRealTimeClockDid) {
    using namespace std::chrono;
    constexpr int kHour = 3'600'000;
    constexpr int kLate = static_cast<int>(kReplyTimeout.count()) + 10;
    const system_clock::time_point realStart = system_clock::time_point{} + 480000h;
    const struct {
        const char* label;
        int stamp;      // the kernel's stamp on the reply, on the real-time clock
        int realRead;   // the real-time clock when the reply was read
        int steadyRead; // the steady clock then
        bool counts;
    } cases[] = {
        {"in time", 10, 11, 11, true},
        {"late", kLate, kLate + 1, kLate + 1, false},
        {"in time, read late", 10, kLate + 1, kLate + 1, true},
        {"in time, the real clock stepped an hour on before it came", kHour + 10, kHour + 11, 11, true},
        {"late, the real clock stepped an hour back before it came", -kHour + kLate, -kHour + kLate + 1, kLate + 1,
         false},
        {"in time, the real clock stepped back after it came", 10, -kHour + 11, 11, true},
    };
    for (const auto& c : cases) {
        DiagnosticLog quiet;
        ProbeLedger ledger({{"10.0.0.1", 0}});
        ledger.Deal(1);
        ledger.NumberChannel(0, 7);
        ASSERT_EQ(ledger.NextFirst(0), std::optional<std::uint32_t>(0));
        const ProbeLedger::Outgoing out = ledger.Next(0);
        ledger.Sent(0, kStart);
        ledger.PopFirst(0);
        const steady_clock::time_point arrived =
            ArrivedOnSteadyClock(realStart + milliseconds(c.stamp), realStart + milliseconds(c.realRead),
                                 kStart + milliseconds(c.steadyRead));
        EXPECT_EQ(ledger.Reply(0, out.sequence, NetAddress::V4(Addr("10.0.0.1")), arrived).has_value(), c.counts)
            << c.label;
    }
}

// Hosts are dealt over the channels in turn, invalid ones left out; each
// channel numbers its requests in sending order from its own first number.
TEST(ProbeLedger, DealsHostsInTurnAndNumbersRequestsPerChannel) {
    DiagnosticLog quiet;
    ProbeLedger ledger({{"10.0.0.1", 0}, {"x", 0}, {"10.0.0.3", 0}, {"10.0.0.4", 0}, {"10.0.0.5", 0}});
    EXPECT_EQ(ledger.Valid(), 4u);
    ledger.Deal(2);
    ASSERT_EQ(ledger.Channels(), 2u);
    EXPECT_EQ(ledger.Capacity(0), 4u);  // hosts 0 and 3, two requests each
    EXPECT_EQ(ledger.Capacity(1), 4u);  // hosts 2 and 4
    ledger.NumberChannel(0, 65534);
    ledger.NumberChannel(1, 300);

    struct Expected {
        std::uint32_t host;
        std::size_t channel;
        std::uint16_t sequence;
        std::uint32_t index;
    };
    const auto sendNext = [&](std::size_t channel, const Expected& e) {
        const auto host = ledger.NextFirst(channel);
        ASSERT_EQ(host, std::optional<std::uint32_t>(e.host));
        const ProbeLedger::Outgoing out = ledger.Next(e.host);
        EXPECT_EQ(out.channel, e.channel) << e.host;
        EXPECT_EQ(out.sequence, e.sequence) << e.host;
        EXPECT_EQ(ledger.Sent(e.host, kStart), e.index) << e.host;
        ledger.PopFirst(channel);
    };
    sendNext(0, {0, 0, 65534, 0});
    sendNext(1, {2, 1, 300, 4});
    sendNext(0, {3, 0, 65535, 1});
    sendNext(1, {4, 1, 301, 5});
    EXPECT_FALSE(ledger.NextFirst(0).has_value());
    EXPECT_FALSE(ledger.NextFirst(1).has_value());

    // Host 0's second request takes its channel's next number, past the wrap.
    ASSERT_EQ(ledger.Reply(0, 65534, NetAddress::V4(Addr("10.0.0.1")), std::nullopt), std::optional<std::uint32_t>(0));
    ASSERT_EQ(ledger.DueSecond(0), std::optional<std::uint32_t>(0));
    EXPECT_EQ(ledger.Next(0).sequence, 0);
    EXPECT_EQ(ledger.Sent(0, kStart), 2u);
    // The same number on the other channel names nothing there.
    EXPECT_EQ(ledger.Reply(1, 0, NetAddress::V4(Addr("10.0.0.1")), std::nullopt), std::nullopt);
    EXPECT_EQ(ledger.Reply(0, 0, NetAddress::V4(Addr("10.0.0.1")), std::nullopt), std::optional<std::uint32_t>(2));
    EXPECT_EQ(AnsweredOf(ledger.Answers()), (std::vector<bool>{true, false, false, false, false}));
}

// Each family's hosts go over channels of their own (an ICMP socket cannot
// carry ICMPv6), and a reply counts only from the very address asked: not
// from a group, not from the same link-local address on another card.
TEST(ProbeLedger, FamiliesKeepTheirOwnChannelsAndRepliesTheirOwnSenders) {
    in6_addr six{};
    const auto v6 = [&six](const char* text, std::uint32_t scope = 0) {
        EXPECT_EQ(::inet_pton(AF_INET6, text, &six), 1);
        return NetAddress::V6(six, scope);
    };
    const std::vector<NetTarget> targets = {
        {"10.0.0.1", NetAddress::V4(Addr("10.0.0.1")), 0}, {"fd00::1", v6("fd00::1"), 0},
        {"fe80::1%2", v6("fe80::1", 2), 0},                {"ff02::1%2", v6("ff02::1", 2), 0},
        {"10.0.0.2", NetAddress::V4(Addr("10.0.0.2")), 0}, {"nothing", std::nullopt, 0}};
    nettest::DiagnosticLog log;
    ProbeLedger ledger(targets);
    EXPECT_EQ(log.Text(), "usage: nothing IP address\n");
    EXPECT_EQ(ledger.Valid(NetAddress::Family::V4), 2u);
    EXPECT_EQ(ledger.Valid(NetAddress::Family::V6), 3u);
    ledger.Deal(1, 2);
    ASSERT_EQ(ledger.Channels(), 3u);
    EXPECT_EQ(ledger.FamilyOf(0), NetAddress::Family::V4);
    EXPECT_EQ(ledger.FamilyOf(1), NetAddress::Family::V6);
    EXPECT_EQ(ledger.FamilyOf(2), NetAddress::Family::V6);
    std::uint16_t first = 100;
    for (std::size_t c = 0; c < ledger.Channels(); ++c, first += 100) ledger.NumberChannel(c, first);

    struct Sent {
        ProbeLedger::Outgoing out;
        std::uint32_t index;
    };
    std::map<std::uint32_t, Sent> sent;
    for (std::size_t c = 0; c < ledger.Channels(); ++c) {
        while (const auto host = ledger.NextFirst(c)) {
            const ProbeLedger::Outgoing out = ledger.Next(*host);
            EXPECT_EQ(out.address.IsV6(), ledger.FamilyOf(c) == NetAddress::Family::V6) << "host " << *host;
            EXPECT_EQ(out.address, *targets[*host].address);
            sent[*host] = {out, ledger.Sent(*host, kStart)};
            ledger.PopFirst(c);
        }
    }
    ASSERT_EQ(sent.size(), 5u);
    const auto reply = [&](std::uint32_t host, const NetAddress& from) {
        return ledger.Reply(sent[host].out.channel, sent[host].out.sequence, from, std::nullopt);
    };
    // The group asked: a member's reply comes from its own address.
    EXPECT_EQ(reply(3, v6("fe80::1", 2)), std::nullopt);
    // No machine replies from a group address, even the one asked.
    EXPECT_EQ(reply(3, v6("ff02::1", 2)), std::nullopt);
    // The link-local address on another card is another machine.
    EXPECT_EQ(reply(2, v6("fe80::1", 3)), std::nullopt);
    // An IPv4 reply with the same numbers is no IPv6 machine's.
    EXPECT_EQ(reply(1, NetAddress::V4(Addr("10.0.0.1"))), std::nullopt);
    EXPECT_EQ(reply(2, v6("fe80::1", 2)), std::optional<std::uint32_t>(sent[2].index));
    EXPECT_EQ(reply(1, v6("fd00::1")), std::optional<std::uint32_t>(sent[1].index));
    EXPECT_EQ(reply(0, NetAddress::V4(Addr("10.0.0.1"))), std::optional<std::uint32_t>(sent[0].index));
}

}  // namespace
