// The two-probe rule's book, driven step by step as either system's batch
// drives it: no socket, no clock. One table for both systems; what only one
// system's batch does (sequence numbers and arrival stamps, the ICMP
// helper's routines) is tested beside that batch.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/Diagnostics.h"
#include "net/TwoProbeBook.h"

namespace {

constexpr auto A = ProbeAnswer::Answered;
constexpr auto S = ProbeAnswer::Silent;
constexpr auto U = ProbeAnswer::Unknown;

// One thing a batch tells the book.
struct Step {
    enum class Kind { Send, Partial, Answer, Silence, Refuse, WithoutEcho, Abandon, GiveUp };
    Kind kind = Kind::Send;
    std::uint32_t host = 0;
    bool partial = false;                    // Send: only part of the request went
    std::optional<bool> secondDue = std::nullopt;  // Answer: whether the book asks for a second request
};

Step Send(std::uint32_t host) { return {Step::Kind::Send, host}; }
// Only the knock went (no echo sender), or only the echo (no knock socket).
Step SendPartial(std::uint32_t host) { return {Step::Kind::Send, host, true}; }
// Part of the request out failed after it was sent (its knock, a request the
// system ended as unknown).
Step PartFailed(std::uint32_t host) { return {Step::Kind::Partial, host}; }
Step Answer(std::uint32_t host, bool secondDue) { return {Step::Kind::Answer, host, false, secondDue}; }
Step Silence(std::uint32_t host) { return {Step::Kind::Silence, host}; }
Step Refuse(std::uint32_t host) { return {Step::Kind::Refuse, host}; }
Step WithoutEcho() { return {Step::Kind::WithoutEcho}; }
Step Abandon() { return {Step::Kind::Abandon}; }
Step GiveUp() { return {Step::Kind::GiveUp}; }

struct BookRow {
    const char* name;
    std::vector<ProbeTarget> targets;
    std::vector<Step> steps;
    std::vector<ProbeAnswer> answers;  // unfinished hosts read Silent
    bool done;
    std::size_t asked = 0;  // hosts asked and not finished, at the end
    std::string printed = "";
};
void PrintTo(const BookRow& row, std::ostream* os) { *os << row.name; }

class Book : public ::testing::TestWithParam<BookRow> {};

TEST_P(Book, KeepsTheTwoProbeRule) {
    const BookRow& row = GetParam();
    std::string printed;
    std::optional<ScopedDiagnosticSink> sink(std::in_place, [&](std::string_view line) {
        printed += line;
        printed += '\n';
    });
    TwoProbeBook book(row.targets);
    sink.reset();
    EXPECT_EQ(printed, row.printed);
    ASSERT_EQ(book.Hosts(), row.targets.size());

    for (std::size_t k = 0; k < row.steps.size(); ++k) {
        const Step& step = row.steps[k];
        SCOPED_TRACE("step " + std::to_string(k) + ", host " + std::to_string(step.host));
        switch (step.kind) {
        case Step::Kind::Send: {
            const TwoProbeBook::Step before = book.StepOf(step.host);
            ASSERT_TRUE(before == TwoProbeBook::Step::NeedFirst || before == TwoProbeBook::Step::NeedSecond)
                << "host was not due";
            book.Sent(step.host, step.partial);
            EXPECT_EQ(book.Request(step.host), before == TwoProbeBook::Step::NeedFirst ? 1 : 2);
            break;
        }
        case Step::Kind::Partial: book.Partial(step.host); break;
        case Step::Kind::Answer: EXPECT_EQ(book.Answered(step.host), *step.secondDue); break;
        case Step::Kind::Silence: book.Unanswered(step.host); break;
        case Step::Kind::Refuse: book.Refused(step.host); break;
        case Step::Kind::WithoutEcho: book.WithoutEcho(); break;
        case Step::Kind::Abandon: book.Abandon(); break;
        case Step::Kind::GiveUp: book.GiveUp(); break;
        }
    }
    EXPECT_EQ(book.Answers(), row.answers);
    EXPECT_EQ(book.Done(), row.done);
    EXPECT_EQ(book.Asked(), row.asked);
    for (std::uint32_t i = 0; i < book.Hosts(); ++i)
        if (row.answers[i] != S) {
            EXPECT_TRUE(book.Finished(i)) << "host " << i;
        }
}

const std::vector<ProbeTarget> kOne = {{"10.0.0.1", 0}};
const std::vector<ProbeTarget> kTwo = {{"10.0.0.1", 0}, {"10.0.0.2", 0}};
const std::vector<ProbeTarget> kThree = {{"10.0.0.1", 0}, {"10.0.0.2", 0}, {"10.0.0.3", 0}};
const std::vector<ProbeTarget> kKnocked = {{"10.0.0.1", 22}};

INSTANTIATE_TEST_SUITE_P(
    Table, Book,
    ::testing::Values(
        BookRow{"NothingToProbe", {}, {}, {}, true},
        BookRow{"NothingSentYet", kTwo, {}, {S, S}, false},
        BookRow{"FirstAnswerMakesTheSecondRequestDue", kOne, {Send(0), Answer(0, true)}, {S}, false, 1},
        BookRow{"SecondAnswerFinishesAnswered", kOne, {Send(0), Answer(0, true), Send(0), Answer(0, false)}, {A},
                true},
        BookRow{"SilenceFinishesSilentAfterOneRequest", kOne, {Send(0), Silence(0)}, {S}, true},
        BookRow{"AnAnswerToTheFirstRequestOnlyIsNoAnswer", kOne,
                {Send(0), Answer(0, true), Send(0), Silence(0)}, {S}, true},
        BookRow{"RefusedFirstRequestFinishesSilent", kOne, {Refuse(0)}, {S}, true},
        BookRow{"RefusedSecondRequestFinishesSilent", kOne, {Send(0), Answer(0, true), Refuse(0)}, {S}, true},
        BookRow{"MixedHostsKeepTheirPlaces",
                {{"10.0.0.1", 0}, {"10.0.0.2", 0}, {"10.0.0.3", 0}, {"10.0.0.4", 0}, {"10.0.0.5", 0}},
                {Send(0), Send(1), Send(2), Send(3), Send(4), Silence(0), Answer(1, true), Answer(2, true),
                 Answer(3, true), Silence(4), Send(3), Send(1), Send(2), Answer(3, false), Answer(1, false),
                 Silence(2)},
                {S, A, S, A, S},
                true},
        BookRow{"TheSameAddressTwiceIsTwoHosts", {{"10.0.0.1", 0}, {"10.0.0.2", 0}, {"10.0.0.1", 0}},
                {Send(0), Send(1), Send(2), Answer(2, true), Answer(0, true), Silence(1), Send(2), Send(0),
                 Answer(0, false), Answer(2, false)},
                {A, S, A},
                true},
        BookRow{"InvalidAddressesFinishAtOnce",
                {{"bogus", 0}, {"", 0}, {"255.255.255.255", 7}},
                {},
                {S, S, S},
                true,
                0,
                "usage: bogus IP address\nusage:  IP address\nusage: 255.255.255.255 IP address\n"},
        BookRow{"InvalidAmongValidNeverAsked",
                {{"10.0.0.1", 0}, {"nope", 0}, {"10.0.0.3", 0}},
                {Send(0), Send(2), Answer(0, true), Answer(2, true), Send(0), Send(2), Answer(0, false),
                 Answer(2, false)},
                {A, S, A},
                true,
                0,
                "usage: nope IP address\n"},
        BookRow{"NothingCanBeSentLeavesEveryHostUnknown", kTwo, {Abandon()}, {U, U}, true},
        BookRow{"NothingCanBeSentAfterOneWasAsked", kTwo, {Send(0), Abandon(), Silence(0)}, {S, U}, true},
        // Partial requests: the knock could not be made, or no echo request,
        // or the system would not take the echo request.
        BookRow{"ARequestOnlyPartlySentAndUnansweredIsUnknown", kKnocked, {Send(0), PartFailed(0), Silence(0)}, {U},
                true},
        BookRow{"ARequestNotTakenIsUnknown", kOne, {Send(0), PartFailed(0), Silence(0)}, {U}, true},
        BookRow{"AnAnswerCountsForARequestWhosePartFailed", kKnocked,
                {Send(0), PartFailed(0), Answer(0, true), Send(0), PartFailed(0), Answer(0, false)}, {A}, true},
        BookRow{"KnockAloneAnswersLikeAReply", kKnocked,
                {SendPartial(0), Answer(0, true), SendPartial(0), Answer(0, false)}, {A}, true},
        BookRow{"KnockAloneUnansweredIsUnknown", kKnocked,
                {SendPartial(0), Answer(0, true), SendPartial(0), Silence(0)}, {U}, true},
        // A whole request after a partial one decides by itself.
        BookRow{"WholeSecondRequestUnansweredIsSilent", kKnocked,
                {SendPartial(0), Answer(0, true), Send(0), Silence(0)}, {S}, true},
        BookRow{"WithoutEchoOnlyHostsWithAPortAreLeft",
                {{"10.0.0.1", 0}, {"10.0.0.2", 22}, {"10.0.0.3", 0}, {"bogus", 0}},
                {WithoutEcho(), SendPartial(1), Answer(1, true)},
                {U, S, U, S},
                false,
                1,
                "usage: bogus IP address\n"},
        // Giving up: hosts waiting for a first or a second request are
        // Unknown, and so is one whose first answer comes after; a second
        // request out still gets its answer.
        BookRow{"GiveUpLeavesQueuedHostsUnknown", kThree,
                {Send(0), Send(1), Answer(0, true), GiveUp(), Answer(1, false)}, {U, U, U}, true},
        BookRow{"GiveUpLetsARequestOutRunToItsEnd", kTwo,
                {Send(0), Answer(0, true), Send(0), GiveUp(), Answer(0, false)}, {A, U}, true},
        BookRow{"GiveUpLetsAFirstRequestOutEndSilent",
                {{"10.0.0.1", 0}, {"10.0.0.2", 0}, {"10.0.0.3", 0}, {"10.0.0.4", 0}},
                {Send(0), Send(1), GiveUp(), Answer(0, false), Silence(1)},
                {U, S, U, U},
                true}),
    [](const auto& info) { return info.param.name; });

// Hosts asked and not yet finished: what a batch that bounds them counts.
TEST(TwoProbeBook, CountsHostsAskedUntilTheyFinish) {
    TwoProbeBook book(kThree);
    EXPECT_EQ(book.Asked(), 0u);
    book.Sent(0);
    book.Sent(1);
    EXPECT_EQ(book.Asked(), 2u);
    EXPECT_TRUE(book.Answered(0));  // waiting for its second request: still asked
    EXPECT_EQ(book.Asked(), 2u);
    book.Sent(0);
    EXPECT_EQ(book.Asked(), 2u) << "a second request is no new host";
    book.Unanswered(1);
    EXPECT_EQ(book.Asked(), 1u);
    book.GiveUp();  // host 2 was never asked
    EXPECT_EQ(book.Asked(), 1u);
    EXPECT_FALSE(book.Answered(0));
    EXPECT_EQ(book.Asked(), 0u);
    EXPECT_EQ(book.Answers(), (std::vector<ProbeAnswer>{A, S, U}));
}

}  // namespace
