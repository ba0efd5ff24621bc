// The wake cycle's rules and how a window's events run them, without any
// window: this executable links no Qt at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "FakeNetwork.h"
#include "FakePlatform.h"
#include "TempDir.h"
#include "core/CommandLine.h"
#include "core/Commands.h"
#include "core/CycleRunner.h"
#include "core/Destinations.h"
#include "core/Elapsed.h"
#include "core/Elision.h"
#include "core/WakeFailures.h"
#include "core/WakeCycle.h"
#include "core/WindowLayout.h"
#include "net/Diagnostics.h"
#include "net/ErrorText.h"

namespace {

// The cycle counts elapsed time in days. Dividing by this gives seconds: 15 seconds are 15/86400
// of a day, and that over kSecond is 15 again.
constexpr double kSecond = 1.0 / 86400.0;

// The system's words for an error code ("Permission denied" on Linux).
std::string SystemText(int error) {
    // Expected messages are built from this, so they hold whatever words the system has for the
    // error.
    return SystemErrorText(error);
}

// What the runner told the window to show.
class RecordingView : public CycleView {
public:
    // Rows in the order they were shown, repeats included, so a test can tell that a row was
    // painted once and no other was.
    std::vector<std::size_t> rowsShown;
    int allShown = 0;
    int statesShown = 0;
    void ShowRow(std::size_t row) override { rowsShown.push_back(row); }
    void ShowRows() override { ++allShown; }
    void ShowWindowState() override { ++statesShown; }
};

// "m7": built by appending, since GCC 12 warns (-Wrestrict, wrongly) on
// "m" + std::to_string(i) in optimised builds.
std::string Numbered(std::string prefix, int i) {
    prefix += std::to_string(i);
    return prefix;
}

// The status text decides how the row starts in the cycle: kStatusAlive makes it awake,
// kStatusIdle asleep.
Machine MachineOf(const std::string& name, const std::string& mac, const std::string& ip, bool alive) {
    Machine machine{name, mac, ip, ReadMachineAddress(ip)};
    machine.status = alive ? kStatusAlive : kStatusIdle;
    return machine;
}

// Three machines: m0 answers from the start, m1 and m2 sleep; a window's
// events go through the runner, as both windows send them.
class CycleTest : public testing::Test {
protected:
    // The test framework builds a new fixture for each test, so every test starts from this table
    // with nothing marked.
    CycleTest() { runner_.Fill(ThreeMachines()); }

    // The leading blank and the mixed case are there to be kept: the packets and messages are
    // compared with this very text, so trimming or changing it on the way would show.
    static std::string Mac(int i) { return " AA-bb-cc-dd-ee-0" + std::to_string(i); }
    // One more than the row, so row 0 is 127.0.0.1.
    static std::string Ip(int i) { return "127.0.0." + std::to_string(i + 1); }

    static MachineTable ThreeMachines() {
        MachineTable table;
        for (int i = 0; i < 3; ++i) table.machines.push_back(MachineOf("m" + std::to_string(i), Mac(i), Ip(i), i == 0));
        table.machineCount = 3;
        table.broadcastText = "127.1.2.255";
        table.broadcastAddress = {127, 1, 2, 255};
        return table;
    }
    const WakeCycle& Cycle() const { return runner_.Cycle(); }
    // A timer tick whose probes come back at once, as the hosts stand now.
    void Tick() {
        // Both halves of a tick. A test that needs the probes still out calls runner_.Tick()
        // itself and finishes them later.
        runner_.Tick();
        net_.FinishProbes();
    }
    std::vector<int> Pictures() const {
        std::vector<int> pictures;
        for (std::size_t row = 0; row < Cycle().RowCount(); ++row) pictures.push_back(Cycle().Picture(row));
        return pictures;
    }

    FakePlatform platform_;
    FakeNetwork net_;
    FakeClock clock_;
    RecordingView view_;
    // Declared last because it works on the four members above: it is built after them and goes
    // before them. A test may assign a new FakeNetwork or FakePlatform to a member, and the runner
    // goes on with the same object.
    CycleRunner runner_{net_, platform_, clock_, view_};
};

// --- The wake cycle, step by step ---------------------------------------------

// Steps: "click N", "rest", "wake", "tick" (a timer tick whose probes then
// finish), "up N" (machine N answers from now on), "fail N" (its packet
// cannot be sent), "wait S" (S seconds pass), "let N" (Stop waiting on row N). Elapsed: whole seconds the
// row shows, "" for none.
struct CycleCase {
    const char* label;
    std::vector<std::string> steps;
    // One picture per row, after the last step.
    std::vector<int> pictures;
    // Packets sent and not yet answered or let go. A failed send is not counted, although its row
    // stays marked.
    int pendingWakes;
    // Row numbers, in sending order. A packet that failed was still tried and is listed here too.
    std::vector<std::string> wakes;
    // Row numbers of the failed sends that are told.
    std::vector<std::string> messages;
    // The default suits a case in which no tick finds a silent machine, so it can leave this out.
    std::vector<const char*> elapsed = {"", "", ""};
};

// The test framework finds this by its name and prints the case's label instead of its raw bytes.
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.label; }

class WakeCycleSteps : public CycleTest, public testing::WithParamInterface<CycleCase> {
protected:
    // Steps run in order on the one runner. An unknown verb ends this function at once, but the
    // caller's checks still run after it.
    void Run(const std::vector<std::string>& steps) {
        for (const auto& step : steps) {
            std::istringstream words(step);
            std::string verb;
            // Stays 0 for a verb without a number. It is a double so that "wait" can take a part
            // of a second; the rows use it as a whole number.
            double arg = 0;
            words >> verb >> arg;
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
    // Rounded, not cut, because the way through days can leave 15 seconds a hair under 15. A row
    // without an elapsed time gives "".
    std::string ElapsedSeconds(std::size_t row) const {
        const auto elapsed = Cycle().Elapsed(row);
        return elapsed ? std::to_string(std::lround(*elapsed / kSecond)) : "";
    }
};

TEST_P(WakeCycleSteps, EndsInTheExpectedState) {
    const CycleCase& c = GetParam();
    net_.answering = {Ip(0)};
    Run(c.steps);
    EXPECT_EQ(Pictures(), c.pictures);
    EXPECT_EQ(Cycle().PendingWakes(), c.pendingWakes);
    // Three views of the same count: while a machine is pending the cycle is waking, the runner
    // polls and input is refused; at zero all three turn round. This holds once a pass has ended,
    // not in the middle of a paced one.
    EXPECT_EQ(Cycle().Waking(), c.pendingWakes > 0);
    EXPECT_EQ(runner_.Polls(), c.pendingWakes > 0);
    EXPECT_EQ(runner_.AcceptsInput(), c.pendingWakes == 0);
    std::vector<std::string> expectedWakes;
    for (const auto& w : c.wakes) expectedWakes.push_back(Mac(std::stoi(w)));
    EXPECT_EQ(net_.wakes, expectedWakes);
    std::vector<std::string> expectedMessages;
    // The wording for the first failure of a pass. Later failures of the same pass are put
    // together in another message, so a case here can have one failure per pass.
    for (const auto& m : c.messages) expectedMessages.push_back("MP failed to " + Mac(std::stoi(m)));
    EXPECT_EQ(platform_.messages, expectedMessages);
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(ElapsedSeconds(row), c.elapsed[row]) << "row " << row;
        // Status follows the picture: green means "Alive".
        EXPECT_EQ(Cycle().MachineAt(row).status == "Alive", c.pictures[row] == ImageAwake) << "row " << row;
    }
}

// Short names so that a case's three pictures read as one word: {A, M, S} is row 0 awake, row 1
// marked, row 2 asleep.
constexpr int A = ImageAwake, S = ImageAsleep, M = ImageMarked;

// Take "an unsent row that answers": rest marks rows 1 and 2, the send to 1 fails, and only row 2
// is pending. At the tick row 1 answers and turns green, but the count stays 1, as its packet was
// never counted. Row 2 is silent and shows 0 seconds, since no time has passed. In "answering at
// the third tick" the silent ticks come at 5 and 10 seconds; the answer at 15 writes no new text,
// so "10" stays.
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
    // An awake row cannot be marked, so the window is told to take the selection off it again.
    EXPECT_EQ(runner_.Click(0), WakeCycle::ClickEffect::ClearSelection);
    EXPECT_EQ(runner_.Click(1), WakeCycle::ClickEffect::Toggled);
    // The click on the awake row painted nothing; only the toggled one was shown.
    EXPECT_EQ(view_.rowsShown, std::vector<std::size_t>{1});
    // The table has rows 0 to 2, so 3 is the first number past the end.
    EXPECT_EQ(runner_.Click(3), WakeCycle::ClickEffect::Ignored) << "no such row";
    runner_.Wake();
    // The same click as the first one. Now row 1 is pending, and that is looked at before the
    // row's own state.
    EXPECT_EQ(runner_.Click(0), WakeCycle::ClickEffect::Ignored) << "machines pending";
}

TEST_F(CycleTest, WakeStampsTheMonotonicTimeAndAimsAtTheLoadedBroadcastAddress) {
    // A quarter of a second is exact in binary, so the stamps can be compared with EXPECT_EQ and
    // any rounding to whole seconds would show.
    clock_.seconds = 5000.25;
    runner_.Rest();
    runner_.Wake();
    EXPECT_EQ(Cycle().MachineAt(1).wakeTime, 5000.25);
    EXPECT_EQ(Cycle().MachineAt(2).wakeTime, 5000.25);
    EXPECT_EQ(Cycle().MachineAt(0).wakeTime, 0.0) << "never woken";
    // One entry for each marked row, both taken from the table's broadcast address.
    EXPECT_EQ(net_.destinations, (std::vector<Ipv4Bytes>{{127, 1, 2, 255}, {127, 1, 2, 255}}));
}

// The elapsed time was once the difference of two wall-clock readings, so a
// clock set back an hour froze it at 0 and one set forward jumped it. Only
// the monotonic clock counts now: there is no other clock to read.
TEST_F(CycleTest, ElapsedTimeFollowsTheMonotonicClockOnly) {
    runner_.Click(1);
    runner_.Wake();
    clock_.seconds += 15;
    Tick();
    // A small tolerance, since going to days and back need not give exactly 15.
    EXPECT_NEAR(*Cycle().Elapsed(1) / kSecond, 15.0, 1e-6);
    EXPECT_NEAR(*Cycle().WaitedFor(1) / kSecond, 15.0, 1e-6);
    clock_.seconds += 5;
    Tick();
    // Counted from the packet and not from the last tick: 15 and 5 make 20.
    EXPECT_NEAR(*Cycle().Elapsed(1) / kSecond, 20.0, 1e-6);
}

// A malformed MAC asks the program to end. The request used to be made at
// once, and a paced pass that handed control back to the event loop was cut
// short by it: of 1,000 marked machines, 75 were sent their packets.
TEST_F(CycleTest, AMalformedMacEndsTheProgramOnlyAfterAPacedPassHasSentEveryOtherPacket) {
    // Every machine shares one IP address here; the MAC texts tell the packets apart.
    MachineTable table;
    for (int i = 0; i < 1000; ++i)
        table.machines.push_back(MachineOf(Numbered("m", i), Numbered("mac", i), "127.0.0.1", false));
    table.machineCount = 1000;
    runner_.Fill(std::move(table));
    // The malformed MAC is in the first row, so its request to end the program has nearly the
    // whole pass in which it could come too early.
    net_.malformedMacs = {"mac0"};
    // The fake network now sends nothing by itself; packets go out when DeliverWakes is called.
    net_.pacedWakes = true;
    runner_.Rest();
    runner_.Wake();
    EXPECT_FALSE(runner_.AcceptsInput()) << "mid-pass";
    EXPECT_FALSE(runner_.Polls()) << "polling starts after the pass";
    // Thirteen deliveries of 75 make 975, and the fourteenth sends the last 25.
    while (net_.PassOpen()) {
        net_.DeliverWakes(75);
        // The last delivery closes the pass, and the request to end is due then. So the count must
        // be 0 only while the pass is still open.
        if (net_.PassOpen()) {
            EXPECT_EQ(platform_.terminateRequests, 0) << "after " << net_.wakes.size();
        }
    }
    // The malformed one is among the 1,000, as it was handed to the network like the others.
    EXPECT_EQ(net_.wakes.size(), 1000u);
    EXPECT_EQ(platform_.terminateRequests, 1);
    EXPECT_EQ(platform_.messages, (std::vector<std::string>{"MAC format error mac0", "MP failed to mac0"}));
    // All but mac0, whose packet was never sent.
    EXPECT_EQ(Cycle().PendingWakes(), 999);
    EXPECT_TRUE(runner_.Polls());
}

TEST_F(CycleTest, APassInStepsRefusesInputUntilItEndsAndCountsWhatWasSent) {
    net_.pacedWakes = true;
    // Row 2's packet will fail, so the count after the pass must be 1 and not 2.
    net_.failingMacs = {Mac(2)};
    runner_.Rest();
    runner_.Wake();
    EXPECT_TRUE(Cycle().Sending());
    EXPECT_EQ(runner_.Click(2), WakeCycle::ClickEffect::Ignored) << "mid-pass";
    // Refused, because the first pass is still open. Had it started again, the two deliveries
    // below would not have ended the sending.
    runner_.Wake();
    EXPECT_EQ(net_.wakes.size(), 0u) << "a second pass does not start over the first";
    // Two packets are the whole pass: rows 1 and 2 were marked, row 0 is awake.
    net_.DeliverWakes(2);
    EXPECT_FALSE(Cycle().Sending());
    EXPECT_EQ(Cycle().State(0), RowState::Awake);
    EXPECT_EQ(Cycle().State(1), RowState::Waking);
    // The failed row keeps its mark, so the next Wake tries it again.
    EXPECT_EQ(Cycle().State(2), RowState::Marked);
    EXPECT_EQ(Cycle().PendingWakes(), 1);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"MP failed to " + Mac(2)});
}

TEST_F(CycleTest, TicksDoNotOverlap) {
    runner_.Rest();
    runner_.Wake();
    // The runner's own Tick, not the fixture's, which would bring the answers back at once.
    runner_.Tick();
    ASSERT_EQ(net_.tickProbes.size(), 1u);
    // One probe for both waiting rows, in list order. The awake row 0 is not asked again.
    EXPECT_EQ(net_.tickProbes[0], (std::vector<ProbeTarget>{{Ip(1), 0}, {Ip(2), 0}}));
    runner_.Tick();
    EXPECT_EQ(net_.tickProbes.size(), 1u) << "the first tick's probes are still out";
    net_.FinishProbes();
    // With the answers in, the tick is closed and a new one may start.
    runner_.Tick();
    EXPECT_EQ(net_.tickProbes.size(), 2u);
}

TEST_F(CycleTest, ATickWithNothingMarkedProbesNothing) {
    runner_.Tick();
    EXPECT_TRUE(net_.tickProbes.empty());
    runner_.Click(1);
    // No Wake came before this: the mark alone is enough for the row to be asked.
    runner_.Tick();
    EXPECT_EQ(net_.tickProbes.size(), 1u) << "a marked row is probed even before its packet";
}

// A probe that could not start used to leave its tick open for good: no
// tick ran again and the window waited for ever.
TEST_F(CycleTest, ATickWhoseProbeCannotStartEndsSilentAndSaysSo) {
    std::vector<std::string> lines;
    // Collects the diagnostic lines for as long as it lives. The vector is declared before it, so
    // it is still there when the last line could come.
    const ScopedDiagnosticSink sink([&lines](std::string_view line) { lines.emplace_back(line); });
    runner_.Click(1);
    runner_.Wake();
    clock_.seconds += 5;
    net_.probeThrows = true;
    // The probe throws inside this call, so there are no answers to finish afterwards.
    runner_.Tick();
    // The tick must be closed here, since an open one would turn every later tick away, as
    // TicksDoNotOverlap shows.
    EXPECT_FALSE(Cycle().Ticking());
    EXPECT_EQ(Cycle().State(1), RowState::Waking);
    EXPECT_NEAR(*Cycle().Elapsed(1) / kSecond, 5.0, 1e-6) << "a tick with no answers";
    // ASSERT, because the next line reads lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no socket"), std::string::npos) << lines[0];
    net_.probeThrows = false;
    net_.answering.insert(Ip(1));
    // The same runner goes on without a new Fill, and the answer now reaches the row.
    Tick();
    EXPECT_EQ(Cycle().State(1), RowState::Awake) << "the next tick runs";
}

TEST_F(CycleTest, ResultsForAGoneRunnerOrAnOldCycleAreDropped) {
    runner_.Click(1);
    runner_.Wake();
    runner_.Tick();
    // A new table while the old one's probes are still out. The answer that comes back names the
    // same address as a row of the new table, but belongs to the cycle before it.
    runner_.Fill(ThreeMachines());
    net_.answering.insert(Ip(1));
    net_.FinishProbes();
    EXPECT_EQ(Cycle().State(1), RowState::Asleep) << "the old cycle's answer";
    {
        // The runner gets a platform and view of its own, while the network is the fixture's: the
        // probe has to outlive the runner for its answer to come too late.
        FakePlatform platform;
        RecordingView view;
        auto gone = std::make_unique<CycleRunner>(net_, platform, clock_, view);
        gone->Fill(ThreeMachines());
        gone->Click(1);
        gone->Wake();
        gone->Tick();
        // Destroyed with its tick still open.
        gone.reset();
        net_.FinishProbes();  // must not touch the runner
    }
}

TEST_F(CycleTest, RowsAreDescribedByTheirStateAndTheTimeWaitedFor) {
    runner_.Rest();
    // Rest has marked rows 1 and 2; this click takes the mark off row 2, so that the three rows
    // end in three different states.
    runner_.Click(2);
    runner_.Wake();
    clock_.seconds += 15;
    Tick();
    EXPECT_STREQ(StateWord(Cycle().State(0)), "awake");
    EXPECT_STREQ(StateWord(Cycle().State(1)), "waking") << "sent its packet: no longer just marked";
    EXPECT_STREQ(StateWord(Cycle().State(2)), "asleep");
    // An awake row from the start was never sent a packet, so there is no time to tell.
    EXPECT_FALSE(Cycle().WaitedFor(0));
    EXPECT_TRUE(Cycle().WaitedFor(1));
    net_.answering.insert(Ip(1));
    Tick();
    EXPECT_TRUE(Cycle().Elapsed(1)) << "the last elapsed time stays on the row";
    // Elapsed is the text last shown and outlives the waiting; WaitedFor has a value just while
    // the row is pending.
    EXPECT_FALSE(Cycle().WaitedFor(1)) << "but it is no longer waited for";
}

// A pass whose every send failed alike opened one box per machine: a lab of
// 1,000, a thousand clicks. The first failure is told as before, the rest in
// one box at the end of the pass.
TEST_F(CycleTest, FailuresAfterTheFirstOfAPassAreToldTogetherAtItsEnd) {
    // Forty machines that fail alike and one with a malformed MAC, so that the summary has two
    // reasons to keep apart.
    MachineTable table;
    for (int i = 0; i < 40; ++i)
        table.machines.push_back(MachineOf(Numbered("m", i), Numbered("mac", i), "127.0.0.1", false));
    table.machines.push_back(MachineOf("typo", "00:11", "127.0.0.1", false));
    table.broadcastAddress = {127, 255, 255, 255};
    runner_.Fill(std::move(table));
    for (int i = 0; i < 40; ++i) net_.failingMacs.insert("mac" + std::to_string(i));
    net_.malformedMacs = {"00:11"};
    runner_.Rest();
    runner_.Wake();
    // Of 41 failures the first, mac0, has a box to itself. The other 40 share one box with a line
    // per reason: 39 refused by the system, with three MACs named and 36 counted, and one
    // malformed. As the malformed one is not the first failure, it gets no "MAC format error" box.
    EXPECT_EQ(platform_.messages,
              (std::vector<std::string>{"MP failed to mac0",
                                        "MP failed to 39 more machines (" + SystemText(EACCES) +
                                            "): mac1, mac2, mac3 and 36 more\n"
                                            "MP failed to 1 more machine (not a MAC address): 00:11"}));
    // One entry for each message, in the same order and cut the same way, but with the machines'
    // names in place of their MACs.
    EXPECT_EQ(platform_.informatives,
              (std::vector<std::string>{"m0: " + SystemText(EACCES), "m1, m2, m3 and 36 more: " + SystemText(EACCES) +
                                                                         "\ntypo: not a MAC address"}));
    EXPECT_EQ(platform_.terminateRequests, 1) << "a malformed MAC still ends the program after the pass";
    // No packet went out, so every row is still marked and the Wake below needs no new Rest.
    for (std::size_t row = 0; row < Cycle().RowCount(); ++row) EXPECT_EQ(Cycle().State(row), RowState::Marked);
    EXPECT_TRUE(runner_.AcceptsInput()) << "ready again";

    platform_.messages.clear();
    net_.failingMacs.clear();
    net_.failingMacs.insert("mac7");
    net_.malformedMacs.clear();
    runner_.Wake();
    // The failure of mac7 is the first of its own pass, so it has the single wording and not "1
    // more machine".
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"MP failed to mac7"}) << "each pass starts afresh";
}

// The first failure's box used to open as its packet failed, modal, and the
// rest of the pass waited behind it: a bad first row held every other
// packet back until the box was closed. Now every packet is out first.
TEST_F(CycleTest, APassWhoseFirstPacketFailsSendsTheRestBeforeAnyBox) {
    // The same expectations for a pass that sends all its packets inside Wake and for one that is
    // sent in steps.
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "at once");
        MachineTable table = ThreeMachines();
        table.machines.push_back(MachineOf("m3", Mac(3), Ip(3), false));
        // A new cycle for each round, since the rows of the round before are still pending.
        runner_.Fill(std::move(table));
        net_ = FakeNetwork();
        net_.pacedWakes = paced;
        net_.malformedMacs = {Mac(1)};
        net_.failingMacs = {Mac(3)};
        // This drops the last round's onMessage too, which refers to vectors that are gone by now.
        // It has to come before anything that could show a message.
        platform_ = FakePlatform();
        std::vector<std::size_t> sentAtEachBox;
        std::vector<bool> readyAtEachBox;
        platform_.onMessage = [&] {
            sentAtEachBox.push_back(net_.wakes.size());
            // True once the pass is over, whether the window is ready again or waits for answers;
            // in the middle of a pass both are false.
            readyAtEachBox.push_back(runner_.AcceptsInput() || runner_.Polls());
        };
        runner_.Rest();
        runner_.Wake();
        // At once, the pass is already closed when Wake returns and this loop does nothing; paced,
        // it sends one packet a turn.
        while (net_.PassOpen()) {
            EXPECT_TRUE(platform_.messages.empty()) << "a box mid-pass, after " << net_.wakes.size();
            net_.DeliverWakes(1);
        }
        EXPECT_EQ(net_.wakes, (std::vector<std::string>{Mac(1), Mac(2), Mac(3)}));
        // The first failure is the malformed MAC, which takes two messages: its format error and
        // its failed packet. The refused one comes after them as the rest of the pass.
        EXPECT_EQ(platform_.messages,
                  (std::vector<std::string>{"MAC format error " + Mac(1), "MP failed to " + Mac(1),
                                            "MP failed to 1 more machine (" + SystemText(EACCES) + "): " + Mac(3)}));
        // Three entries of 3: three messages, each shown with all three packets already sent.
        EXPECT_EQ(sentAtEachBox, std::vector<std::size_t>(3, 3u)) << "every box after the last packet";
        EXPECT_EQ(readyAtEachBox, std::vector<bool>(3, true)) << "the window shows the pass over before the boxes";
        EXPECT_EQ(platform_.terminateRequests, 1);
    }
}

// The box said "MP failed to <MAC>" and nothing more, while the command line
// named the machine and the reason. The line stays; both come beneath it.
TEST_F(CycleTest, FailureBoxesNameTheMachinesAndTheReasonBeneathTheirLine) {
    net_.failingMacs = {Mac(1), Mac(2)};
    runner_.Rest();
    runner_.Wake();
    // The reason stands in the summary's line but not in the first one; for the first failure it
    // is found in the informative text below.
    EXPECT_EQ(platform_.messages,
              (std::vector<std::string>{"MP failed to " + Mac(1),
                                        "MP failed to 1 more machine (" + SystemText(EACCES) + "): " + Mac(2)}));
    EXPECT_EQ(platform_.informatives,
              (std::vector<std::string>{"m1: " + SystemText(EACCES), "m2: " + SystemText(EACCES)}));
}

// Where a desktop's box has no informative text, it goes on a line of its
// own beneath the text (the Windows window's boxes).
TEST(PlatformNotice, WithoutAnInformativeTextTheExplanationIsASecondLine) {
    // Overrides what Platform asks for and leaves ShowNotice alone, so the calls below run the
    // base class's own version, which ends in ShowMessage.
    class PlainPlatform : public Platform {
    public:
        std::vector<std::string> shown;
        void ShowMessage(const std::string& text) override { shown.push_back(text); }
        std::optional<std::string> ExecuteOpenDialog() override { return std::nullopt; }
        void Terminate() override {}
        bool FileExists(const std::string&) override { return false; }
    } platform;
    platform.ShowNotice({"MP failed to 00:00:00:00:00:42", "nas: Network is unreachable"});
    platform.ShowNotice({"MAC format error x", {}});
    // The line break comes with the explanation: the second notice has none, and its text ends
    // without an empty line.
    EXPECT_EQ(platform.shown, (std::vector<std::string>{"MP failed to 00:00:00:00:00:42\nnas: Network is unreachable",
                                                        "MAC format error x"}));
}

TEST_F(CycleTest, StopWaitingShowsTheRowAndTheWindowAndIsRefusedMidPass) {
    net_.pacedWakes = true;
    runner_.Rest();
    runner_.Wake();
    // The first of two packets. Row 1 is waking now, but the pass is still open.
    net_.DeliverWakes(1);
    ASSERT_EQ(Cycle().State(1), RowState::Waking);
    EXPECT_FALSE(runner_.CanStopWaiting(1)) << "mid-pass";
    // Refused without a word: the row keeps its state, as the next line checks.
    runner_.StopWaiting(1);
    EXPECT_EQ(Cycle().State(1), RowState::Waking);
    net_.DeliverWakes(1);
    // Forgets what Wake and the deliveries had shown, so that the counts below come from
    // StopWaiting alone.
    view_ = RecordingView();
    EXPECT_TRUE(runner_.CanStopWaiting(1));
    EXPECT_FALSE(runner_.CanStopWaiting(0)) << "awake";
    runner_.StopWaiting(1);
    EXPECT_EQ(view_.rowsShown, std::vector<std::size_t>{1});
    EXPECT_EQ(view_.statesShown, 1);
    EXPECT_EQ(Cycle().Described(1), "asleep");
    EXPECT_TRUE(runner_.Polls()) << "row 2 is still waited for";
    // Row 0 is awake and row 1 was let go just now. Neither is pending, so the list of shown rows
    // must not grow.
    runner_.StopWaiting(0);
    runner_.StopWaiting(1);
    EXPECT_EQ(view_.rowsShown, std::vector<std::size_t>{1}) << "nothing to show for rows not pending";
}

// A row let go while a tick's probes are out: its answer changes nothing.
TEST_F(CycleTest, ARowLetGoWhileItsProbeIsOutStaysRed) {
    runner_.Click(1);
    runner_.Wake();
    runner_.Tick();
    // The tick is still open at this point, its answer not yet in.
    runner_.StopWaiting(1);
    // Input is taken at once, without waiting for the open probe to finish.
    EXPECT_TRUE(runner_.AcceptsInput());
    EXPECT_FALSE(runner_.Polls());
    net_.answering.insert(Ip(1));
    // With the window in front no request would be made in any case, and the 0 below would show
    // nothing.
    platform_.inFront = false;
    net_.FinishProbes();
    EXPECT_EQ(Cycle().State(1), RowState::Asleep);
    EXPECT_EQ(platform_.attentionRequests, 0) << "nothing came up: the waiting was ended by hand";
}

// When the last pending machine answers, a window the user has left asks for
// attention, once; one in front does not.
TEST_F(CycleTest, TheLastPendingMachineAnsweringAsksForAttentionWhenTheWindowIsNotInFront) {
    // Each case starts with rows 1 and 2 pending. "The other let go, then the last up" asks once,
    // because row 1 answers as the last one pending. "The last one let go" asks for nothing: the
    // count reaches zero by hand and not by an answer. The spare ticks in "one, then the other"
    // check that the request is not repeated.
    const struct {
        const char* label;
        bool inFront;
        std::vector<std::string> steps;  // "up N", "tick", "let N"
        int requests;
    } cases[] = {
        {"all up, window elsewhere", false, {"up 1", "up 2", "tick"}, 1},
        {"all up, window in front", true, {"up 1", "up 2", "tick"}, 0},
        {"one of two up", false, {"up 1", "tick"}, 0},
        {"one, then the other", false, {"up 1", "tick", "tick", "up 2", "tick", "tick"}, 1},
        {"the other let go, then the last up", false, {"let 2", "up 1", "tick"}, 1},
        {"the last one let go", false, {"up 1", "tick", "let 2", "tick"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Table, answers and platform are all set back, so that no machine is up and no request is
        // counted from the case before.
        runner_.Fill(ThreeMachines());
        net_.answering.clear();
        platform_ = FakePlatform();
        platform_.inFront = c.inFront;
        runner_.Rest();
        runner_.Wake();
        for (const std::string& step : c.steps) {
            // The number starts after "up " or "let ", at 3 or 4. A step that is neither "tick"
            // nor "up" is taken for "let".
            if (step == "tick") Tick();
            else if (step.rfind("up ", 0) == 0) net_.answering.insert(Ip(std::stoi(step.substr(3))));
            else runner_.StopWaiting(static_cast<std::size_t>(std::stoi(step.substr(4))));
        }
        EXPECT_EQ(platform_.attentionRequests, c.requests);
    }
}

TEST_F(CycleTest, ABroadcastLineThatIsNoAddressFailsEveryWakeWithoutTheNetwork) {
    MachineTable table = ThreeMachines();
    // The flag is what counts; the address is emptied beside it, as there is none to send to.
    table.broadcastValid = false;
    table.broadcastAddress = {};
    runner_.Fill(std::move(table));
    runner_.Rest();
    runner_.Wake();
    // The packets are refused before the network is asked at all.
    EXPECT_TRUE(net_.wakes.empty());
    EXPECT_EQ(platform_.messages,
              (std::vector<std::string>{"MP failed to " + Mac(1),
                                        "MP failed to 1 more machine (the list's broadcast line is not an address): " +
                                            Mac(2)}));
    // Nothing was sent, so nothing is pending and the window does not start to wait.
    EXPECT_TRUE(runner_.AcceptsInput());
}

// A machine the probe could not ask keeps its colour, but its words say
// "unknown" rather than claim it sleeps.
TEST_F(CycleTest, AMachineTheProbeCouldNotAskIsDescribedAsUnknown) {
    MachineTable table = ThreeMachines();
    // Set in the table itself, so the row is unknown from the start, before any tick.
    table.machines[2].unknown = true;
    runner_.Fill(std::move(table));
    EXPECT_EQ(Cycle().Picture(2), ImageAsleep) << "the design's colours stay";
    EXPECT_EQ(Cycle().Described(2), "unknown");
    EXPECT_EQ(Cycle().Described(1), "asleep");
    runner_.Rest();
    EXPECT_EQ(Cycle().Described(2), "marked") << "the user's mark says what it is";
    runner_.Wake();
    net_.unknown = {Ip(1)};
    // Both waiting rows are asked: row 1 cannot be, row 2 is merely silent.
    Tick();
    EXPECT_EQ(Cycle().State(1), RowState::Waking) << "an unknown answer is no answer";
    EXPECT_EQ(Cycle().Described(1), "waking, unknown");
    // This tick could ask row 2, so the "unknown" it had from the table is gone.
    EXPECT_EQ(Cycle().Described(2), "waking");
    net_.unknown.clear();
    net_.answering = {Ip(1)};
    Tick();
    EXPECT_EQ(Cycle().Described(1), "awake");
}

// A machine whose address names none was probed, found silent and called
// asleep (or "waking" without a word): it could not be asked.
TEST_F(CycleTest, AMachineWhoseAddressIsNoAddressStaysUnknownThroughTicks) {
    MachineTable table = ThreeMachines();
    table.machines[1].ip = "h1.example";
    table.machines[1].address = std::nullopt;
    table.machines[1].unknown = true;  // as loading leaves it
    runner_.Fill(std::move(table));
    EXPECT_EQ(Cycle().Described(1), "unknown");
    // The row can still be marked and woken, since the packet goes to the broadcast address and
    // does not need the machine's own.
    runner_.Rest();
    runner_.Wake();
    Tick();
    // The network was told of no unknown machine here; the word comes from the missing address
    // alone, and a tick does not clear it.
    EXPECT_EQ(Cycle().Described(1), "waking, unknown");
    EXPECT_EQ(Cycle().Described(2), "waking");
}

// On Windows a failed send read "Unknown error": MinGW's system category
// knows no WinSock code. The reason is the system's own text, one line.
TEST(WakeFailures, AFailedSendGivesTheSystemsWordsForItsError) {
#ifdef _WIN32
    // WSAENETUNREACH: Windows' own words, or where the system has none
    // (Wine), the usual socket words.
    const std::string reason = FailureReason(WakeOutcome{WakeOutcome::Result::SendFailed, 10051});
    EXPECT_NE(reason.find("unreachable"), std::string::npos) << reason;
    // WSAEACCES: both have words of their own ("... access permissions",
    // "Access denied").
    EXPECT_NE(SystemErrorText(10013).find("ccess"), std::string::npos) << SystemErrorText(10013);
    // A code nobody has words for is still named.
    EXPECT_EQ(SystemErrorText(0x7ff0), "error 32752");
#else
    const std::string reason = FailureReason(WakeOutcome{WakeOutcome::Result::SendFailed, ENETUNREACH});
    EXPECT_EQ(reason, std::system_category().message(ENETUNREACH));
#endif
    // Without its first letter, so that "Unknown error" and "unknown error" are both caught.
    EXPECT_EQ(reason.find("nknown error"), std::string::npos) << reason;
    // Must stop the test, as back() below is undefined on an empty string.
    ASSERT_FALSE(reason.empty());
    // The reason is put in brackets inside a message, as in "MP failed to ... (nas: reason)", so a
    // line end or a closing full stop would break the sentence.
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    EXPECT_NE(reason.back(), '.') << reason;
}

TEST(Destinations, AnUnsentPacketNamesWhatHadNoAddress) {
    Machine plain{"pc", "m", "10.0.0.1", ReadMachineAddress("10.0.0.1")};
    // Differs from plain in its wakeText alone. There is no wakeAddress, which is how a wake:
    // field that names no address looks.
    Machine own = plain;
    own.wakeText = "10.0.0.256";
    EXPECT_EQ(FailureReason(UnsentOutcome(plain)), "the list's broadcast line is not an address");
    EXPECT_EQ(FailureReason(UnsentOutcome(own)), "its wake: field is not an address");
}

TEST(Destinations, PacketsAreCutIntoRunsOfOneDestinationInListOrder) {
    // none is a destination of its own kind: packets that have no address are gathered into runs
    // like the others.
    const std::optional<Ipv4Bytes> a = Ipv4Bytes{10, 0, 0, 255}, b = Ipv4Bytes{10, 0, 1, 255}, none;
    // The items are places in this list. The first two share a, 2 goes to b, 3 and 4 have none,
    // and 5 goes to a again. That last one starts a fourth run and does not join the first, which
    // would send it ahead of 2.
    const auto runs = RunsByDestination({a, a, b, none, none, a});
    // ASSERT, as the lines below index the four runs.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].to, a);
    EXPECT_EQ(runs[0].items, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(runs[1].items, (std::vector<std::size_t>{2}));
    EXPECT_EQ(runs[2].to, none);
    EXPECT_EQ(runs[2].items, (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(runs[3].items, (std::vector<std::size_t>{5}));
    EXPECT_TRUE(RunsByDestination({}).empty());
}

// A machine with a wake: field gets its packet there, the others on the
// list's broadcast line; one that names no address gets nothing, anywhere.
TEST_F(CycleTest, EachPacketGoesToItsMachinesOwnWakeAddressOrTheBroadcastLine) {
    // Rows 1 and 3 use the broadcast line, 2 and 5 an address of their own, and row 4 has a wake:
    // field without an address. Neighbouring rows never share a destination, so every run has one
    // item.
    MachineTable table = ThreeMachines();
    for (int i = 3; i < 6; ++i) table.machines.push_back(MachineOf("m" + std::to_string(i), Mac(i), Ip(i), false));
    table.machines[2].wakeText = "192.168.2.255";
    table.machines[2].wakeAddress = Ipv4Bytes{192, 168, 2, 255};
    table.machines[4].wakeText = "192.168.2.256";
    table.machines[5].wakeText = "192.168.2.255";
    table.machines[5].wakeAddress = Ipv4Bytes{192, 168, 2, 255};
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "at once");
        // Passes a copy, since both rounds need the table.
        runner_.Fill(table);
        net_ = FakeNetwork();
        net_.pacedWakes = paced;
        platform_.messages.clear();
        runner_.Rest();
        runner_.Wake();
        // One packet at a time for as long as the fake has some to send; when paced, a new run has
        // to follow the one before within this loop.
        while (net_.DeliverWakes(1)) {
        }
        // Row 4 is missing: its packet is not sent to the broadcast line instead.
        EXPECT_EQ(net_.wakes, (std::vector<std::string>{Mac(1), Mac(2), Mac(3), Mac(5)}));
        EXPECT_EQ(net_.destinations, (std::vector<Ipv4Bytes>{{127, 1, 2, 255}, {192, 168, 2, 255}, {127, 1, 2, 255},
                                                             {192, 168, 2, 255}}));
        EXPECT_EQ(platform_.messages, std::vector<std::string>{"MP failed to " + Mac(4)});
        // Five rows were marked, and row 4's packet was not sent.
        EXPECT_EQ(Cycle().PendingWakes(), 4);
        EXPECT_FALSE(Cycle().Sending()) << "the pass ended after its last run";
        EXPECT_TRUE(runner_.Polls());
    }
}

// An address handed to another machine (or a sleep proxy answering for a
// sleeping one) answers with another MAC: green, but it may be asleep.
TEST_F(CycleTest, AMachineThatAnswersFromAnotherMacSaysSoAndStaysGreen) {
    runner_.Click(1);
    runner_.Click(2);
    runner_.Wake();
    net_.answering = {Ip(1), Ip(2)};
    // The list's MAC for row 1 ends in 01, so this answer comes from another card.
    net_.answeredFrom[Ip(1)] = MacBytes{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x09};
    net_.answeredFrom[Ip(2)] = MacBytes{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x02};  // the list's own, " AA-bb-cc-dd-ee-02"
    Tick();
    EXPECT_EQ(net_.tableReads, 1u) << "one reading of the neighbour table for every machine that answered";
    EXPECT_EQ(Cycle().Picture(1), ImageAwake);
    // The MAC is written in lower case with colons, whatever form the list uses.
    EXPECT_EQ(Cycle().Described(1), "awake (answers from MAC aa:bb:cc:dd:ee:09, not the list's)");
    // The list writes this MAC with a blank, dashes and some capitals; it is still the same one,
    // so it is the value that is compared and not the text.
    EXPECT_EQ(Cycle().Described(2), "awake");
}

TEST(WakeCycleStart, RowsStartAwakeOrAsleepByStatusAndNoneMarked) {
    MachineTable table;
    table.machines = {MachineOf("a", "m", "i", true), MachineOf("b", "m", "i", false),
                      MachineOf("c", "m", "i", false)};
    // The first letter is small; the exact word is "Alive", so this row starts asleep.
    table.machines[2].status = "alive";  // only the exact text counts
    const WakeCycle cycle(table);
    EXPECT_EQ(cycle.State(0), RowState::Awake);
    EXPECT_EQ(cycle.State(1), RowState::Asleep);
    EXPECT_EQ(cycle.State(2), RowState::Asleep);
    EXPECT_FALSE(cycle.Elapsed(0));
    EXPECT_FALSE(cycle.Waking());
    // An empty table is a valid cycle with no rows.
    EXPECT_EQ(WakeCycle(MachineTable{}).RowCount(), 0u);
}

// --- What a row shows of its elapsed time ---------------------------------------

TEST(ShowElapsed, TimeUnderADayDateAndTimeBeyondDateAloneOnWholeDays) {
    using Form = ShownElapsed::Form;
    // The time is split into whole days and the milliseconds of the last one: a day and five
    // seconds gives 1 and 5000. The milliseconds stop at 86,399,999, because 86,400,000 would be
    // the next day's midnight. So 1 - 1e-12 shows its last millisecond rather than rolling over,
    // and 1e300 stops at kMaxShownDays.
    const struct {
        const char* label;
        double days;
        Form form;
        std::int64_t shownDays;
        std::int32_t ms;
    } cases[] = {
        {"fifteen seconds", 15 * kSecond, Form::Time, 0, 15000},
        {"a day and five seconds", 1 + 5 * kSecond, Form::DateAndTime, 1, 5000},
        {"two whole days", 2.0, Form::Date, 2, 0},
        {"a hair under a day rounds to its last millisecond", 1 - 1e-12, Form::Time, 0, 86'399'999},
        {"a negative time shows as none", -0.5, Form::Time, 0, 0},
        {"not a number shows as none", std::nan(""), Form::Time, 0, 0},
        {"past any calendar the date stops", 1e300, Form::DateAndTime, kMaxShownDays, 86'399'999},
    };
    for (const auto& c : cases) {
        const ShownElapsed shown = ShowElapsed(c.days);
        EXPECT_EQ(shown.form, c.form) << c.label;
        EXPECT_EQ(shown.days, c.shownDays) << c.label;
        EXPECT_EQ(shown.msOfDay, c.ms) << c.label;
    }
}

// --- Names too long for their place -----------------------------------------------

// Cut at the end, "build-server-01" and "build-server-02" both showed as
// "build-serv…": the one part that tells them apart was gone.
TEST(ElideMiddle, KeepsBothEndsOfWhatDoesNotFit) {
    // One unit per character and one for the ellipsis.
    const auto shown = [](const std::string& text, std::size_t width) {
        // ElideMiddle knows nothing of the text. It gets a length and a question, whether so many
        // characters of the head and so many of the tail fit, and looks for a cut that does.
        const MiddleCut cut = ElideMiddle(text.size(), [&](std::size_t head, std::size_t tail) {
            // The ellipsis takes its one unit whenever something is left out; the whole text needs
            // none, so "nas" fits in 3.
            return head + tail + (head + tail == text.size() ? 0 : 1) <= width;
        });
        return cut.cut ? text.substr(0, cut.head) + "~" + text.substr(text.size() - cut.tail) : text;
    };
    // For "build-server-01" in a width of 10 the ellipsis leaves nine characters: five at the
    // start and four at the end, "build~r-01". A width of 14 leaves thirteen, seven and six. With
    // a width of 0 nothing fits, and the ellipsis is shown all the same.
    const struct {
        const char* label;
        std::string text;
        std::size_t width;
        std::string shown;
    } cases[] = {
        {"fits whole", "nas", 3, "nas"},
        {"one too long", "build-server-01", 14, "build-s~ver-01"},
        {"the start gets the odd character", "build-server-01", 10, "build~r-01"},
        {"room for the ellipsis only", "build-server-01", 1, "~"},
        {"no room at all", "build-server-01", 0, "~"},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.text, c.width), c.shown) << c.label;
    // The tails "r-01" and "r-02" are kept, so the two servers still look different.
    EXPECT_NE(shown("build-server-01", 10), shown("build-server-02", 10));
}

// --- Window geometry ------------------------------------------------------------

TEST(WindowLayout, FollowsTheNumberOfMachines) {
    // Each machine adds 44 to the list, which is 1 high when empty: four make 177. The client area
    // is 84 more than the list, 261, and the buttons start 31 below the list's height, at 208.
    const struct {
        int machines, clientHeight, listHeight, buttonsTop;
    } cases[] = {{4, 261, 177, 208}, {6, 349, 265, 296}, {1, 129, 45, 76}, {0, 85, 1, 32}};
    for (const auto& c : cases) {
        const WindowLayout layout = LayoutFor(c.machines);
        EXPECT_EQ(layout.clientHeight, c.clientHeight) << c.machines;
        EXPECT_EQ(layout.listHeight, c.listHeight) << c.machines;
        EXPECT_EQ(layout.buttonsTop, c.buttonsTop) << c.machines;
    }
}

TEST(WindowLayout, VeryLongListsStopAtTheLargestWidgetInsteadOfOverflowing) {
    // At 44 a row this would be 4,400,000,000, more than a 32-bit int can hold.
    const WindowLayout layout = LayoutFor(100'000'000);
    EXPECT_EQ(layout.clientHeight, kLargestHeight);
    // The distances are those of a short list: 84 less for the list, and the buttons 53 above the
    // lower edge, as 208 is below 261.
    EXPECT_EQ(layout.listHeight, kLargestHeight - 84);
    EXPECT_EQ(layout.buttonsTop, kLargestHeight - 53);
}

}  // namespace

// --- Waking and asking from scripts --------------------------------------------

// Time passes at once; what is due at a moment happens when it is reached.
class FakePause : public Pause {
public:
    // Starts at 1000, so a wait of five seconds shows up as the moment 1005.
    double now = 1000.0;
    std::vector<double> waits;  // every moment waited for
    // Sorted by their moment; two at the same moment run in the order they were added.
    std::multimap<double, std::function<void()>> events;

    double Seconds() override { return now; }
    void Until(double seconds) override {
        // Noted even when the moment is not ahead of now, so a wait of 0 is seen as well.
        waits.push_back(seconds);
        // Time does not run backwards for a moment that has already passed.
        now = std::max(now, seconds);
        while (!events.empty() && events.begin()->first <= now) {
            // Taken out before it is called, so an event may add others to the map without being
            // run twice itself.
            auto event = events.begin()->second;
            events.erase(events.begin());
            event();
        }
    }
};

class CommandTest : public testing::Test {
protected:
    CommandTest() {
        // Two machines share the name "pc", one is awake at load, and one has a malformed MAC, so
        // that each test can pick the case it needs by name.
        table_.machines = {MachineOf("pc", "00:00:00:00:00:01", "127.0.0.1", false),
                           MachineOf("nas", "00:00:00:00:00:02", "127.0.0.2", true),
                           MachineOf("pc", "00:00:00:00:00:03", "127.0.0.3", false),
                           MachineOf("bad mac", "00:00", "127.0.0.4", false)};
        table_.broadcastAddress = {127, 255, 255, 255};
    }
    static WakeRequest Request(std::vector<std::string> names, bool all, std::optional<int> wait) {
        WakeRequest request;
        request.names = std::move(names);
        request.all = all;
        request.waitSeconds = wait;
        return request;
    }
    // Runs the whole command on the fixture's table and returns its exit status; the lines are
    // left in out_ and err_, the packets in net_ and the waits in pause_.
    int Wake(std::vector<std::string> names, bool all, std::optional<int> wait) {
        return WakeFromList(table_, Request(std::move(names), all, wait), net_, pause_, out_, err_);
    }

    MachineTable table_;
    FakeNetwork net_;
    FakePause pause_;
    std::ostringstream out_, err_;
};

TEST_F(CommandTest, StatusPrintsEveryMachineAndTellsWhetherAllAnswered) {
    EXPECT_EQ(PrintStatus(table_, out_), kExitNotAllAwake);
    // Three fields with a tab between them, in list order. The two machines called "pc" have a
    // line each, told apart by their address.
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tasleep\nnas\t127.0.0.2\tawake\npc\t127.0.0.3\tasleep\n"
                          "bad mac\t127.0.0.4\tasleep\n");
    MachineTable awake;
    awake.machines = {MachineOf("a", "m", "127.0.0.9", true)};
    std::ostringstream out;
    EXPECT_EQ(PrintStatus(awake, out), kExitOk);
    EXPECT_EQ(PrintStatus(MachineTable{}, out), kExitOk) << "an empty list has nobody asleep";
}

TEST_F(CommandTest, WakeSendsTheNamedMachinesOnceEachToTheBroadcastAddress) {
    // Naming "pc" twice does not send twice, while the one name stands for both machines that have
    // it.
    EXPECT_EQ(Wake({"pc", "nas", "pc"}, false, std::nullopt), kExitOk);
    // In the list's order: in the order of the names, 03 would have come before 02.
    EXPECT_EQ(net_.wakes, (std::vector<std::string>{"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03"}));
    EXPECT_EQ(net_.destinations.front(), (Ipv4Bytes{127, 255, 255, 255}));
    EXPECT_EQ(err_.str(), "");
    EXPECT_TRUE(pause_.waits.empty()) << "no waiting without --wait";
}

TEST_F(CommandTest, AnUnknownNameIsAUsageErrorThatNamesItAndSendsNothing) {
    // "pc" is in the list, but the names are all looked up before the first packet, so it is not
    // woken either.
    EXPECT_EQ(Wake({"pc", "printer"}, false, 60), kExitUsage);
    EXPECT_TRUE(net_.wakes.empty());
    EXPECT_NE(err_.str().find("\"printer\""), std::string::npos) << err_.str();
}

TEST_F(CommandTest, FailedAndMalformedPacketsAreToldAsTheWindowTellsThem) {
    net_.failingMacs = {"00:00:00:00:00:02"};
    net_.malformedMacs = {"00:00"};
    // No names are given: all stands for the whole list.
    EXPECT_EQ(Wake({}, true, std::nullopt), kExitNotAllAwake);
    // Each failure has a line of its own with the machine and the reason, and they are not
    // gathered as the window's boxes are. The malformed MAC takes two lines, its format error
    // first.
    EXPECT_EQ(err_.str(), "MP failed to 00:00:00:00:00:02 (nas: " + SystemText(EACCES) +
                              ")\nMAC format error 00:00\nMP failed to 00:00 (bad mac: not a MAC address)\n");
}

TEST_F(CommandTest, StatusSaysUnknownForWhatTheProbeCouldNotAskAndExitsFour) {
    table_.machines[2].unknown = true;
    // Two machines are asleep as well, but the unknown one decides the exit status.
    EXPECT_EQ(PrintStatus(table_, out_), kExitUnknown);
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tasleep\nnas\t127.0.0.2\tawake\npc\t127.0.0.3\tunknown\n"
                          "bad mac\t127.0.0.4\tasleep\n");
}

TEST_F(CommandTest, EachPacketGoesToItsMachinesOwnWakeAddress) {
    table_.machines[0].wakeText = "10.9.9.255";
    table_.machines[0].wakeAddress = Ipv4Bytes{10, 9, 9, 255};
    // Now the second "pc", which has no wake address of its own, has nowhere to send its packet.
    table_.broadcastValid = false;  // not needed by the machine with its own
    EXPECT_EQ(Wake({"pc"}, false, std::nullopt), kExitNotAllAwake) << "the second pc relies on the broken line";
    // One machine's failure does not hold back the packet of the other.
    EXPECT_EQ(net_.wakes, std::vector<std::string>{"00:00:00:00:00:01"});
    EXPECT_EQ(net_.destinations, (std::vector<Ipv4Bytes>{{10, 9, 9, 255}}));
}

TEST_F(CommandTest, StatusSaysWhenAMachineAnswersFromAnotherMac) {
    table_.machines[1].otherMac = "02:00:00:00:00:99";
    PrintStatus(table_, out_);
    // The note is part of the third field, so a script that splits at tabs still finds three.
    EXPECT_NE(out_.str().find("nas\t127.0.0.2\tawake (answers from MAC 02:00:00:00:00:99, not the list's)\n"),
              std::string::npos)
        << out_.str();
}

TEST_F(CommandTest, ABroadcastLineThatIsNoAddressSendsNothingAndEveryWakeFails) {
    table_.broadcastValid = false;
    table_.broadcastAddress = {};
    EXPECT_EQ(Wake({"nas"}, false, std::nullopt), kExitNotAllAwake);
    EXPECT_TRUE(net_.wakes.empty());
    EXPECT_EQ(err_.str(), "MP failed to 00:00:00:00:00:02 (nas: the list's broadcast line is not an address)\n");
}

// A name with a tab or a line end used to break the line into more than
// three fields; a script splitting on tabs read garbage.
TEST_F(CommandTest, StatusEscapesWhatWouldBreakItsFields) {
    const struct {
        const char* label;
        std::string name;
        std::string shown;
    } cases[] = {
        {"a tab", "lab\tpc", "lab\\tpc"},
        {"a line end", "lab\npc", "lab\\npc"},
        {"other control bytes", "a\x01\x1b\x7f", "a\\x01\\x1b\\x7f"},
        {"a backslash, so that the escapes stay readable", "a\\t", "a\\\\t"},
        {"UTF-8 and blanks stay as they are", " caf\xc3\xa9 ", " caf\xc3\xa9 "},
    };
    for (const auto& c : cases) {
        MachineTable table;
        table.machines = {MachineOf(c.name, "m", "127.0.0.1", true)};
        std::ostringstream out;
        PrintStatus(table, out);
        // Compared whole, so the tabs and the line end that follow the name are seen to be the
        // line's own.
        EXPECT_EQ(out.str(), c.shown + "\t127.0.0.1\tawake\n") << c.label;
    }
}

// Windows hands arguments over in the ANSI code page; a list saved as UTF-8
// names its machines in UTF-8. Each name is matched in the list's own form.
TEST_F(CommandTest, NamesAreMatchedInTheFormOfTheListsNames) {
    // The list holds the name as UTF-8, where the last letter takes two bytes; the ANSI form in
    // the request has one.
    table_.machines.push_back(MachineOf("caf\xc3\xa9", "00:00:00:00:00:05", "127.0.0.5", false));
    WakeRequest request = Request({"caf\xe9"}, false, std::nullopt);
    // The same name in its other form, at the same place in the vector as in names.
    request.utf8Names = {"caf\xc3\xa9"};
    EXPECT_EQ(WakeFromList(table_, request, net_, pause_, out_, err_), kExitUsage) << "an ANSI list has no such name";
    // The list and the request stay as they are; the flag alone decides which form of the name is
    // compared.
    table_.namesUtf8 = true;
    EXPECT_EQ(WakeFromList(table_, request, net_, pause_, out_, err_), kExitOk);
    // One packet from two calls: the first sent none.
    EXPECT_EQ(net_.wakes, std::vector<std::string>{"00:00:00:00:00:05"});
}

TEST_F(CommandTest, WaitPollsEveryFiveSecondsUntilAllAnswer) {
    // Comes up between the polls at 1005 and 1010, so it is the later one that sees it.
    pause_.events.emplace(1007.0, [this] { net_.answering.insert("127.0.0.1"); });
    pause_.events.emplace(1012.0, [this] { net_.answering.insert("127.0.0.3"); });
    EXPECT_EQ(Wake({"pc"}, false, 60), kExitOk);
    EXPECT_EQ(pause_.waits, (std::vector<double>{1005, 1010, 1015}));
    // The times are those of the polls, 10 and 15 seconds, and not the 7 and 12 at which the
    // machines came up.
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tawake after 10 s\npc\t127.0.0.3\tawake after 15 s\n");
}

TEST_F(CommandTest, WaitEndsWhenTheTimeIsUpWithALastPollThen) {
    pause_.events.emplace(1011.0, [this] { net_.answering.insert("127.0.0.1"); });
    EXPECT_EQ(Wake({"pc"}, false, 12), kExitNotAllAwake);
    // The next regular poll would be at 1015, but the time is up at 1012, so the last one is moved
    // forward. It still catches the machine that came up at 1011.
    EXPECT_EQ(pause_.waits, (std::vector<double>{1005, 1010, 1012}));
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tawake after 12 s\npc\t127.0.0.3\tasleep after 12 s\n");

    // A second run with a stream and pause of its own, so the waits and lines of the first are not
    // mixed in.
    std::ostringstream out;
    FakePause pause;
    EXPECT_EQ(WakeFromList(table_, Request({"nas"}, false, 0), net_, pause, out, err_), kExitNotAllAwake);
    EXPECT_EQ(pause.waits, (std::vector<double>{1000})) << "a wait of 0 still polls once";
    EXPECT_EQ(out.str(), "nas\t127.0.0.2\tasleep after 0 s\n");
}

// With every packet failed, --wait still waited out one poll before it
// ended.
TEST_F(CommandTest, WaitWithNothingSentEndsAtOnce) {
    // All four machines of the list, so not one packet goes out and there is nobody to wait for.
    net_.failingMacs = {"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03", "00:00"};
    EXPECT_EQ(Wake({}, true, 60), kExitNotAllAwake);
    EXPECT_TRUE(pause_.waits.empty());
    // Not even one poll: the network was never asked about a machine.
    EXPECT_TRUE(net_.probedAtStart.empty());
    EXPECT_EQ(out_.str(), "");
}

TEST_F(CommandTest, WaitCallsAMachineWhoseAddressIsNoAddressUnknown) {
    // The text stays for the output line, while the address is taken away because 300 is no byte.
    table_.machines[0].ip = "10.77.0.300";
    table_.machines[0].address = std::nullopt;
    // A single poll at 1005 ends this wait. The unknown machine does not change the exit status
    // here as it does for --status: neither machine is awake, and that is what is told.
    EXPECT_EQ(Wake({"pc"}, false, 5), kExitNotAllAwake);
    EXPECT_EQ(out_.str(), "pc\t10.77.0.300\tunknown after 5 s\npc\t127.0.0.3\tasleep after 5 s\n");
}

// A bad wake: field was blamed on the broadcast line, which was fine.
TEST_F(CommandTest, AWakeFieldThatIsNoAddressIsNamedAsTheReason) {
    // The table's broadcast line is still good, yet it is not used in place of the machine's own
    // field.
    table_.machines[1].wakeText = "10.78.0.256";
    EXPECT_EQ(Wake({"nas"}, false, std::nullopt), kExitNotAllAwake);
    EXPECT_TRUE(net_.wakes.empty());
    EXPECT_EQ(err_.str(), "MP failed to 00:00:00:00:00:02 (nas: its wake: field is not an address)\n");
}

// --- The command line, read the same on every system ----------------------------

TEST(CommandLineOptions, AreReadAsEveryProgramReadsThem) {
    using Mode = Invocation::Mode;
    // The rows are filled by position. Those that expect a usage error are compared by its text
    // alone, so the mode they hold is not looked at; all may be left out and is then false.
    const struct {
        const char* label;
        std::vector<std::string> args;
        Mode mode;
        std::string error;  // within the usage error; "" for none
        // nullopt when no --list was given.
        std::optional<std::string> list;
        std::vector<std::string> names;
        // nullopt without --wait; 0 is a value that was asked for.
        std::optional<int> wait;
        bool all = false;
    } cases[] = {
        {"nothing: the window", {}, Mode::Window, "", std::nullopt, {}, std::nullopt},
        {"the window on a list", {"--list", "lab.txt"}, Mode::Window, "", "lab.txt", {}, std::nullopt},
        {"help", {"--help"}, Mode::Help, "", std::nullopt, {}, std::nullopt},
        {"short help", {"-h"}, Mode::Help, "", std::nullopt, {}, std::nullopt},
        {"version", {"-v"}, Mode::Version, "", std::nullopt, {}, std::nullopt},
        {"status", {"--status", "--list", "l"}, Mode::Status, "", "l", {}, std::nullopt},
        {"wake names around an option", {"--wake", "a", "--list", "l", "b"}, Mode::Wake, "", "l", {"a", "b"},
         std::nullopt},
        {"names are bytes", {"--wake", "caf\xe9"}, Mode::Wake, "", std::nullopt, {"caf\xe9"}, std::nullopt},
        {"wake all with a wait", {"--wake-all", "--wait", "120"}, Mode::Wake, "", std::nullopt, {}, 120, true},
        {"a wait of nought", {"--wake", "a", "--wait", "0"}, Mode::Wake, "", std::nullopt, {"a"}, 0},
        {"check", {"--check", "--list", "l"}, Mode::Check, "", "l", {}, std::nullopt},
        {"check and status", {"--check", "--status"}, Mode::Window, "exclude each other", std::nullopt, {},
         std::nullopt},
        {"check with a wait", {"--check", "--wait", "5"}, Mode::Window, "--wait goes with", std::nullopt, {},
         std::nullopt},
        {"an unknown option", {"--bogus"}, Mode::Window, "unknown option \"--bogus\"", std::nullopt, {}, std::nullopt},
        {"two modes", {"--status", "--wake-all"}, Mode::Window, "exclude each other", std::nullopt, {}, std::nullopt},
        {"wake without names", {"--wake"}, Mode::Window, "needs the names", std::nullopt, {}, std::nullopt},
        {"a stray argument", {"stray"}, Mode::Window, "unexpected argument \"stray\"", std::nullopt, {}, std::nullopt},
        {"wait alone", {"--wait", "5"}, Mode::Window, "--wait goes with", std::nullopt, {}, std::nullopt},
        {"a wait that is no number", {"--wake-all", "--wait", "soon"}, Mode::Window, "not \"soon\"", std::nullopt, {},
         std::nullopt},
        {"a negative wait", {"--wake-all", "--wait=-1"}, Mode::Window, "whole number", std::nullopt, {}, std::nullopt},
        {"a list without its file", {"--list"}, Mode::Window, "--list", std::nullopt, {}, std::nullopt},
        // "--" was an unknown option: a name that starts with a dash could
        // not be woken.
        {"two dashes end the options", {"--wake", "--", "-dash", "--list"}, Mode::Wake, "", std::nullopt,
         {"-dash", "--list"}, std::nullopt},
        {"options before two dashes still count", {"--list", "l", "--wake", "a", "--", "-b"}, Mode::Wake, "", "l",
         {"a", "-b"}, std::nullopt},
        {"two dashes and nothing after", {"--status", "--"}, Mode::Status, "", std::nullopt, {}, std::nullopt},
        {"a name after two dashes still needs --wake", {"--", "-dash"}, Mode::Window, "unexpected argument \"-dash\"",
         std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The program's name goes first, as in argv, and the parser does not read it as an
        // argument.
        std::vector<std::string> args = {"rousefleet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Invocation got = ParseCommandLine(args);
        if (c.error.empty()) {
            EXPECT_EQ(got.usageError, "") << c.label;
        } else {
            EXPECT_NE(got.usageError.find(c.error), std::string::npos) << c.label << ": " << got.usageError;
            // A failed parse has no further fields to compare.
            continue;
        }
        EXPECT_EQ(got.mode, c.mode) << c.label;
        EXPECT_EQ(got.listFile, c.list) << c.label;
        EXPECT_EQ(got.wake.names, c.names) << c.label;
        EXPECT_EQ(got.wake.waitSeconds, c.wait) << c.label;
        EXPECT_EQ(got.wake.all, c.all) << c.label;
    }
    EXPECT_NE(UsageText("rousefleet-cli").find("Usage: rousefleet-cli [options] [NAME...]"), std::string::npos);
    EXPECT_NE(UsageText("rousefleet").find("opens the window"), std::string::npos);
    // Here the words must be missing, since this program has no window to open.
    EXPECT_EQ(UsageText("rousefleet-cli", WithoutOptions::NeedsCommand).find("opens the window"), std::string::npos);
    EXPECT_EQ(VersionText("rousefleet"), "rousefleet " + ProgramVersion() + "\n");
}
