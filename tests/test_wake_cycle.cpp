// The wake cycle's rules, step by step, as a window's events run them.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "CoreFixtures.h"
#include "core/WakeCycle.h"

// Steps: "click N", "rest", "wake", "tick" (a timer tick whose probes then
// finish), "up N" (machine N answers from now on), "fail N" (its packet
// cannot be sent), "wait S" (S seconds pass), "let N" (Stop waiting on row N). Elapsed: whole seconds the
// row shows, "" for none.
struct CycleCase {
    // The words PrintTo shows for the case, so they should say which rule the case stands for.
    const char* label;
    // Run in this order from a start where machine 0 is awake. The order matters: a "fail" or "up"
    // step affects just the passes and ticks that come after it.
    std::vector<std::string> steps;
    // One picture per row, in row order, as they stand after the last step; what a row looked like
    // in between is not checked.
    std::vector<int> pictures;
    // Packets sent whose machines are still waited for. A failed send is not in it, and the test
    // also derives from it whether the window is waking, polls and takes input.
    int pendingWakes;
    // Machine numbers in the order their packets were handed to the network. An attempt that fails
    // is listed too: with "rest", "fail 1", "wake" this is {"1", "2"} although one packet counts
    // as pending.
    std::vector<std::string> wakes;
    // Numbers of the machines whose failed send was told to the user; the test turns each into the
    // full text with that machine's MAC.
    std::vector<std::string> messages;
    // Comes last so that a case where no row shows a time can leave it out.
    std::vector<const char*> elapsed = {"", "", ""};
};

// GoogleTest finds this overload by the argument's type and uses it wherever it prints the
// parameter; without it a failing case would be shown as raw bytes.
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.label; }

// The parameter interface is mixed in beside CycleTest, so the parameterized cases share one
// fixture with the plain TEST_F tests below.
class WakeCycleSteps : public CycleTest, public testing::WithParamInterface<CycleCase> {
protected:
    // Splits each step into a verb and an optional number, then acts on the runner or on the fakes
    // behind it. An unknown verb fails the case and leaves the remaining steps undone.
    void Run(const std::vector<std::string>& steps) {
        for (const auto& step : steps) {
            std::istringstream words(step);
            std::string verb;
            // Must start at 0: for a step without a number, such as "rest", the stream is already
            // at its end and the extraction leaves this untouched.
            double arg = 0;
            words >> verb >> arg;
            // Rows and machines need a whole number, while "wait" uses the unrounded value and so
            // could take a fraction of a second.
            const int n = static_cast<int>(arg);
            if (verb == "click") runner_.Click(static_cast<std::size_t>(n));
            else if (verb == "rest") runner_.Rest();
            else if (verb == "wake") runner_.Wake();
            else if (verb == "tick") Tick();
            else if (verb == "up") net_.answering.insert(Ip(n));
            else if (verb == "fail") net_.failingMacs.insert(Mac(n));
            else if (verb == "wait") clock_.seconds += arg;
            else if (verb == "let") runner_.StopWaiting(static_cast<std::size_t>(n));
            else FAIL() << "unknown step " << step;
        }
    }
    // Rounds to the nearest second instead of truncating, so a floating-point difference a hair
    // under 15 still reads "15". A row with no time gives "", which differs from "0", the text of
    // a row ticked at the same instant its packet left.
    std::string ElapsedSeconds(std::size_t row) const {
        const auto elapsed = Cycle().Elapsed(row);
        return elapsed ? std::to_string(std::lround(*elapsed / kSecond)) : "";
    }
};

// Compares the end state from several sides: the rows' pictures, the pending count, what the
// runner allows, the packets tried and the messages told.
TEST_P(WakeCycleSteps, EndsInTheExpectedState) {
    const CycleCase& c = GetParam();
    // Just machine 0 answers at the start, so rows 1 and 2 stay silent until an "up" step names
    // them.
    net_.answering = {Ip(0)};
    Run(c.steps);
    EXPECT_EQ(Pictures(), c.pictures);
    EXPECT_EQ(Cycle().PendingWakes(), c.pendingWakes);
    // With no pass under way at the end of a case, these three must agree with the pending count:
    // one machine waited for is enough to keep the timer polling and the input refused.
    EXPECT_EQ(Cycle().Waking(), c.pendingWakes > 0);
    EXPECT_EQ(runner_.Polls(), c.pendingWakes > 0);
    EXPECT_EQ(runner_.AcceptsInput(), c.pendingWakes == 0);
    std::vector<std::string> expectedWakes;
    for (const auto& w : c.wakes) expectedWakes.push_back(Mac(std::stoi(w)));
    EXPECT_EQ(net_.wakes, expectedWakes);
    std::vector<std::string> expectedMessages;
    for (const auto& m : c.messages) expectedMessages.push_back("MP failed to " + Mac(std::stoi(m)));
    EXPECT_EQ(platform_.messages, expectedMessages);
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(ElapsedSeconds(row), c.elapsed[row]) << "row " << row;
        // The list's data stays as read, whatever the cycle found.
        EXPECT_EQ(Cycle().MachineAt(row).mac, Mac(static_cast<int>(row))) << "row " << row;
        EXPECT_EQ(Cycle().MachineAt(row).ip, Ip(static_cast<int>(row))) << "row " << row;
    }
}

// M is also the picture of a row whose packet has left and that is still waited for, so the
// pictures alone cannot tell marked from waking; the pending count does.
constexpr int A = ImageAwake, S = ImageAsleep, M = ImageMarked;

// Two traces to read the rows by. With "rest", "fail 1", "wake", one packet of two leaves, so the
// count is 1; when both machines answer in the next tick, row 1 turns green without touching the
// count and row 2 takes it from 1 to 0. With three waits of 5 seconds and an answer at the third
// tick, the text stays "10": the tick that finds the machine awake does not write 15.
INSTANTIATE_TEST_SUITE_P(
    Steps, WakeCycleSteps,
    testing::Values(
        CycleCase{"click on an asleep row marks it", {"click 1"}, {A, M, S}, 0, {}, {}},
        CycleCase{"two clicks mark and unmark", {"click 1", "click 1"}, {A, S, S}, 0, {}, {}},
        CycleCase{"click on an awake row changes nothing", {"click 0"}, {A, S, S}, 0, {}, {}},
        CycleCase{"rest marks every asleep row, twice is once", {"click 1", "rest", "rest"}, {A, M, M}, 0, {}, {}},
        CycleCase{"wake sends the marked rows in list order", {"rest", "wake"}, {A, M, M}, 2, {"1", "2"}, {}},
        CycleCase{"clicks change nothing while machines are pending",
                  {"click 1", "wake", "click 1", "click 2", "click 0"}, {A, M, S}, 1, {"1"}, {}},
        CycleCase{"a silent machine shows the time since its packet", {"click 1", "wake", "wait 15", "tick"},
                  {A, M, S}, 1, {"1"}, {}, {"", "15", ""}},
        CycleCase{"a machine answering at the first tick turns green with no elapsed text",
                  {"click 1", "wake", "up 1", "wait 5", "tick"}, {A, A, S}, 0, {"1"}, {}},
        CycleCase{"a machine answering at the third tick keeps the second tick's text",
                  {"click 1", "wake", "wait 5", "tick", "wait 5", "tick", "up 1", "wait 5", "tick"}, {A, A, S}, 0,
                  {"1"}, {}, {"", "10", ""}},
        CycleCase{"one of two answering leaves the window waking", {"rest", "wake", "up 2", "wait 5", "tick"},
                  {A, M, A}, 1, {"1", "2"}, {}, {"", "5", ""}},
        CycleCase{"a failed send is told with the MAC as written and not counted", {"rest", "fail 1", "wake"},
                  {A, M, M}, 1, {"1", "2"}, {"1"}},
        CycleCase{"a pass that sends nothing leaves the window ready", {"wake"}, {A, S, S}, 0, {}, {}},
        CycleCase{"a pass whose every send fails leaves the window ready", {"click 1", "fail 1", "wake"},
                  {A, M, S}, 0, {"1"}, {"1"}},
        CycleCase{"an unsent row that answers turns green without counting down",
                  {"rest", "fail 1", "wake", "up 1", "tick"}, {A, A, M}, 1, {"1", "2"}, {"1"}, {"", "", "0"}},
        CycleCase{"the cycle ends in the tick the last pending machine answers, later rows still handled",
                  {"rest", "fail 1", "wake", "up 1", "up 2", "tick"}, {A, A, A}, 0, {"1", "2"}, {"1"}},
        CycleCase{"the same after the count reaches zero on an earlier row",
                  {"rest", "fail 2", "wake", "up 1", "up 2", "tick"}, {A, A, A}, 0, {"1", "2"}, {"2"}},
        CycleCase{"a second cycle after the first has ended",
                  {"click 1", "wake", "up 1", "tick", "click 2", "wake", "wait 7", "tick"}, {A, A, M}, 1, {"1", "2"},
                  {}, {"", "", "7"}},
        CycleCase{"rest and wake are refused while machines are pending",
                  {"click 1", "wake", "rest", "wake", "wait 3", "tick"}, {A, M, S}, 1, {"1"}, {}, {"", "3", ""}},
        CycleCase{"rest and wake are taken again once the cycle has ended",
                  {"click 1", "wake", "up 1", "tick", "rest", "wake"}, {A, A, M}, 1, {"1", "2"}, {}},
        CycleCase{"a pending row let go turns red, keeps its time and ends the waiting",
                  {"click 1", "wake", "wait 15", "tick", "let 1"}, {A, S, S}, 0, {"1"}, {}, {"", "15", ""}},
        CycleCase{"one of two let go leaves the other pending",
                  {"rest", "wake", "wait 5", "tick", "let 2"}, {A, M, S}, 1, {"1", "2"}, {}, {"", "5", "5"}},
        CycleCase{"only a pending row can be let go", {"click 1", "let 1", "let 0", "let 2", "let 7"}, {A, M, S}, 0,
                  {}, {}},
        CycleCase{"a row let go is probed no more, even when it answers",
                  {"click 1", "wake", "let 1", "up 1", "tick"}, {A, S, S}, 0, {"1"}, {}},
        CycleCase{"a row let go can be marked and woken again",
                  {"click 1", "wake", "let 1", "click 1", "wake"}, {A, M, S}, 1, {"1", "1"}, {}},
        CycleCase{"letting the last pending row go leaves an unsent row marked",
                  {"rest", "fail 1", "wake", "let 2"}, {A, M, S}, 0, {"1", "2"}, {"1"}}));

TEST_F(CycleTest, ClickTellsTheWindowWhatToDoWithTheSelection) {
    // Row 0 is awake and cannot be marked, so the window is told to drop the selection instead of
    // showing a mark.
    EXPECT_EQ(runner_.Click(0), WakeCycle::ClickEffect::ClearSelection);
    EXPECT_EQ(runner_.Click(1), WakeCycle::ClickEffect::Toggled);
    // The click on the awake row before this one asked for no redraw.
    EXPECT_EQ(view_.rowsShown, std::vector<std::size_t>{1});
    // Rows run from 0 to 2, so 3 is the first index past the end.
    EXPECT_EQ(runner_.Click(3), WakeCycle::ClickEffect::Ignored) << "no such row";
    runner_.Wake();
    // The same row gave ClearSelection above: pending machines are considered before the row's own
    // state.
    EXPECT_EQ(runner_.Click(0), WakeCycle::ClickEffect::Ignored) << "machines pending";
}

// The elapsed time was once the difference of two wall-clock readings, so a
// clock set back an hour froze it at 0 and one set forward jumped it. Only
// the monotonic clock counts now: there is no other clock to read.
TEST_F(CycleTest, ElapsedTimeFollowsTheMonotonicClockOnly) {
    runner_.Click(1);
    runner_.Wake();
    clock_.seconds += 15;
    Tick();
    EXPECT_NEAR(*Cycle().Elapsed(1) / kSecond, 15.0, 1e-6);
    EXPECT_NEAR(*Cycle().WaitedFor(1) / kSecond, 15.0, 1e-6);
    // The time counts from the packet, not from the previous tick, so 15 and 5 more seconds make
    // 20.
    clock_.seconds += 5;
    Tick();
    EXPECT_NEAR(*Cycle().Elapsed(1) / kSecond, 20.0, 1e-6);
}

TEST_F(CycleTest, RowsAreDescribedByTheirStateAndTheTimeWaitedFor) {
    runner_.Rest();
    // Takes back the mark Rest has just set, so row 1 alone gets a packet and row 2 stays plainly
    // asleep.
    runner_.Click(2);
    runner_.Wake();
    clock_.seconds += 15;
    Tick();
    EXPECT_STREQ(StateWord(Cycle().State(0)), "awake");
    EXPECT_STREQ(StateWord(Cycle().State(1)), "waking") << "sent its packet: no longer just marked";
    EXPECT_STREQ(StateWord(Cycle().State(2)), "asleep");
    EXPECT_FALSE(Cycle().WaitedFor(0));
    EXPECT_TRUE(Cycle().WaitedFor(1));
    net_.answering.insert(Ip(1));
    Tick();
    EXPECT_TRUE(Cycle().Elapsed(1)) << "the last elapsed time stays on the row";
    EXPECT_FALSE(Cycle().WaitedFor(1)) << "but it is no longer waited for";
}

TEST_F(CycleTest, StopWaitingShowsTheRowAndTheWindowAndIsRefusedMidPass) {
    // Packets now settle one by one through DeliverWakes instead of within Wake, which makes the
    // middle of a pass observable.
    net_.pacedWakes = true;
    runner_.Rest();
    runner_.Wake();
    // Settles the first of two packets: row 1 is already waking while the pass still has row 2 to
    // send.
    net_.DeliverWakes(1);
    ASSERT_EQ(Cycle().State(1), RowState::Waking);
    EXPECT_FALSE(runner_.CanStopWaiting(1)) << "mid-pass";
    runner_.StopWaiting(1);
    EXPECT_EQ(Cycle().State(1), RowState::Waking);
    // The second packet settles and the pass is over; from here a waking row may be let go.
    net_.DeliverWakes(1);
    // Clears what the pass itself had shown, so the counts below belong to StopWaiting alone.
    view_ = RecordingView();
    EXPECT_TRUE(runner_.CanStopWaiting(1));
    EXPECT_FALSE(runner_.CanStopWaiting(0)) << "awake";
    runner_.StopWaiting(1);
    EXPECT_EQ(view_.rowsShown, std::vector<std::size_t>{1});
    EXPECT_EQ(view_.statesShown, 1);
    EXPECT_EQ(Cycle().Described(1), "asleep");
    EXPECT_TRUE(runner_.Polls()) << "row 2 is still waited for";
    // Row 0 is awake and row 1 has already been let go, so neither call may redraw anything.
    runner_.StopWaiting(0);
    runner_.StopWaiting(1);
    EXPECT_EQ(view_.rowsShown, std::vector<std::size_t>{1}) << "nothing to show for rows not pending";
}

// A row let go while a tick's probes are out: its answer changes nothing.
TEST_F(CycleTest, ARowLetGoWhileItsProbeIsOutStaysRed) {
    runner_.Click(1);
    runner_.Wake();
    // Calls the runner directly, not the fixture's Tick, so the probes stay out until FinishProbes
    // below.
    runner_.Tick();
    runner_.StopWaiting(1);
    // Input is taken again at once, without waiting for the probe that is still out.
    EXPECT_TRUE(runner_.AcceptsInput());
    EXPECT_FALSE(runner_.Polls());
    net_.answering.insert(Ip(1));
    // Puts the window behind others, so that being in front cannot be the reason why no attention
    // is requested.
    platform_.inFront = false;
    net_.FinishProbes();
    EXPECT_EQ(Cycle().State(1), RowState::Asleep);
    EXPECT_EQ(platform_.attentionRequests, 0) << "nothing came up: the waiting was ended by hand";
}

// A machine the probe could not ask was drawn red, the colour of asleep:
// it has its own picture, and its words say "unknown" rather than claim it
// sleeps. Marked or waited for, it looks as every such row does.
TEST_F(CycleTest, AMachineTheProbeCouldNotAskIsDescribedAsUnknown) {
    std::vector<MachineState> states = FirstAwake();
    // Unknown is a flag beside the state: the row still counts as asleep, which is why Rest can
    // mark it below.
    states[2].unknown = true;
    runner_.Fill(ThreeMachines(), states);
    EXPECT_EQ(Cycle().Picture(2), ImageUnknown);
    EXPECT_EQ(Cycle().Picture(1), ImageAsleep);
    EXPECT_EQ(Cycle().Described(2), "unknown");
    EXPECT_EQ(Cycle().Described(1), "asleep");
    runner_.Rest();
    EXPECT_EQ(Cycle().Picture(2), ImageMarked);
    EXPECT_EQ(Cycle().Described(2), "marked") << "the user's mark says what it is";
    runner_.Wake();
    // Row 1 cannot be asked in this tick, while row 2 can and is silent.
    net_.unknown = {Ip(1)};
    Tick();
    EXPECT_EQ(Cycle().State(1), RowState::Waking) << "an unknown answer is no answer";
    EXPECT_EQ(Cycle().Described(1), "waking, unknown");
    EXPECT_EQ(Cycle().Picture(1), ImageMarked);
    // The flag set at load is gone, because this tick did ask row 2 and got no answer.
    EXPECT_EQ(Cycle().Described(2), "waking");
    net_.unknown.clear();
    net_.answering = {Ip(1)};
    Tick();
    EXPECT_EQ(Cycle().Described(1), "awake");
    // Row 2 is still pending here, so the tick probes it again and leaves it unknown before it is
    // let go.
    net_.unknown = {Ip(2)};
    Tick();
    runner_.StopWaiting(2);
    EXPECT_EQ(Cycle().Picture(2), ImageUnknown) << "let go, it is what the last probe found";
}

// A machine whose address names none was probed, found silent and called
// asleep (or "waking" without a word): it could not be asked.
TEST_F(CycleTest, AMachineWhoseAddressIsNoAddressStaysUnknownThroughTicks) {
    MachineTable table = ThreeMachines();
    table.machines[1].ip = "h1.example";
    // The text and the parsed address are changed together, to match an entry whose address could
    // not be read.
    table.machines[1].address = std::nullopt;
    std::vector<MachineState> states = FirstAwake();
    states[1].unknown = true;  // as loading leaves it
    runner_.Fill(std::move(table), states);
    EXPECT_EQ(Cycle().Described(1), "unknown");
    runner_.Rest();
    runner_.Wake();
    Tick();
    // The fake network was not told that this machine is unknown, so the word comes from the
    // missing address; row 2, which has one, is described as just "waking".
    EXPECT_EQ(Cycle().Described(1), "waking, unknown");
    EXPECT_EQ(Cycle().Described(2), "waking");
}

// An address handed to another machine (or a sleep proxy answering for a
// sleeping one) answers with another MAC: green, but it may be asleep.
TEST_F(CycleTest, AMachineThatAnswersFromAnotherMacSaysSoAndStaysGreen) {
    runner_.Click(1);
    runner_.Click(2);
    runner_.Wake();
    net_.answering = {Ip(1), Ip(2)};
    net_.answeredFrom[Ip(1)] = MacBytes{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x09};
    // Differs from the list's MAC in the last byte, 09 against 01.
    net_.answeredFrom[Ip(2)] = MacBytes{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x02};  // the list's own, " AA-bb-cc-dd-ee-02"
    Tick();
    // Two machines came up in this tick, so a reading per machine would have made this 2.
    EXPECT_EQ(net_.tableReads, 1u) << "one reading of the neighbour table for every machine that answered";
    EXPECT_EQ(Cycle().Picture(1), ImageAwake);
    EXPECT_EQ(Cycle().Described(1), "awake (answers from MAC aa:bb:cc:dd:ee:09, not the list's)");
    // The list writes this MAC with a leading space, capitals and dashes, so the comparison has to
    // go by its bytes and not by its text.
    EXPECT_EQ(Cycle().Described(2), "awake");
}

// Builds the cycle directly from a table and the load's states, without runner, network or clock.
TEST(WakeCycleStart, RowsStartAwakeOrAsleepByTheLoadsStatesAndNoneMarked) {
    MachineTable table;
    table.machines = {MachineOf("a", "m", "i"), MachineOf("b", "m", "i"), MachineOf("c", "m", "i")};
    // The third machine has no state: it starts asleep.
    const WakeCycle cycle(table, {{true, false, "02:00:00:00:00:07"}, {false, true}});
    EXPECT_EQ(cycle.State(0), RowState::Awake);
    // Unknown at load, yet its state is Asleep: the uncertainty shows in the description, not in
    // the state.
    EXPECT_EQ(cycle.State(1), RowState::Asleep);
    EXPECT_EQ(cycle.State(2), RowState::Asleep);
    EXPECT_EQ(cycle.Described(0), "awake (answers from MAC 02:00:00:00:00:07, not the list's)");
    EXPECT_EQ(cycle.Described(1), "unknown");
    EXPECT_EQ(cycle.Described(2), "asleep");
    // A row found awake at load was never sent a packet, so there is no time to show.
    EXPECT_FALSE(cycle.Elapsed(0));
    EXPECT_FALSE(cycle.Waking());
    // An empty table is valid and gives a cycle without rows.
    EXPECT_EQ(WakeCycle(MachineTable{}).RowCount(), 0u);
}
