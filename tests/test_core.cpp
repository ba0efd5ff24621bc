// The wake cycle's rules and start-up, without any window: this executable
// links no Qt at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FakeNetwork.h"
#include "FakePlatform.h"
#include "TempDir.h"
#include "core/Commands.h"
#include "core/StartUp.h"
#include "core/WakeCycle.h"
#include "core/WindowLayout.h"

namespace {

constexpr double kSecond = 1.0 / 86400.0;

Machine MachineOf(const std::string& name, const std::string& mac, const std::string& ip, bool alive) {
    Machine machine{name, mac, ip};
    machine.status = alive ? kStatusAlive : kStatusIdle;
    return machine;
}

// Three machines: m0 answers from the start, m1 and m2 sleep.
class CycleTest : public testing::Test {
protected:
    static std::string Mac(int i) { return " AA-bb-cc-dd-ee-0" + std::to_string(i); }
    static std::string Ip(int i) { return "127.0.0." + std::to_string(i + 1); }

    static MachineTable ThreeMachines() {
        MachineTable table;
        for (int i = 0; i < 3; ++i) table.machines.push_back(MachineOf("m" + std::to_string(i), Mac(i), Ip(i), i == 0));
        table.machineCount = 3;
        table.broadcastText = "127.1.2.255";
        table.broadcastAddress = {127, 1, 2, 255};
        return table;
    }
    // A tick whose probes come back at once, as the hosts stand now.
    void Tick() {
        const auto rows = cycle_.BeginTick();
        if (!rows) return;
        std::vector<ProbeTarget> targets;
        for (const auto row : *rows) targets.push_back(cycle_.MachineAt(row).Target());
        cycle_.EndTick(*rows, net_.Answers(targets), platform_.now);
    }
    std::vector<int> Pictures() const {
        std::vector<int> pictures;
        for (std::size_t row = 0; row < cycle_.RowCount(); ++row) pictures.push_back(cycle_.Picture(row));
        return pictures;
    }

    FakePlatform platform_;
    FakeNetwork net_;
    WakeCycle cycle_{ThreeMachines()};
};

// --- The wake cycle, step by step ---------------------------------------------

// Steps: "click N", "rest", "wake", "tick" (a timer tick whose probes then
// finish), "up N" (machine N answers from now on), "fail N" (its packet
// cannot be sent), "wait S" (S seconds pass). Elapsed: whole seconds the
// row shows, "" for none.
struct CycleCase {
    const char* label;
    std::vector<std::string> steps;
    std::vector<int> pictures;
    int pendingWakes;
    std::vector<std::string> wakes;
    std::vector<std::string> messages;
    std::vector<const char*> elapsed = {"", "", ""};
};

void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.label; }

class WakeCycleSteps : public CycleTest, public testing::WithParamInterface<CycleCase> {
protected:
    void Run(const std::vector<std::string>& steps) {
        platform_.now = 46000.5;
        for (const auto& step : steps) {
            std::istringstream words(step);
            std::string verb;
            double arg = 0;
            words >> verb >> arg;
            const int n = static_cast<int>(arg);
            if (verb == "click") cycle_.Click(static_cast<std::size_t>(n));
            else if (verb == "rest") cycle_.Rest();
            else if (verb == "wake") cycle_.Wake(net_, platform_);
            else if (verb == "tick") Tick();
            else if (verb == "up") net_.answering.insert(Ip(n));
            else if (verb == "fail") net_.failingMacs.insert(Mac(n));
            else if (verb == "wait") platform_.now += arg * kSecond;
            else FAIL() << "unknown step " << step;
        }
    }
    std::string ElapsedSeconds(std::size_t row) const {
        const auto elapsed = cycle_.Elapsed(row);
        return elapsed ? std::to_string(std::lround(*elapsed / kSecond)) : "";
    }
};

TEST_P(WakeCycleSteps, EndsInTheExpectedState) {
    const CycleCase& c = GetParam();
    net_.answering = {Ip(0)};
    Run(c.steps);
    EXPECT_EQ(Pictures(), c.pictures);
    EXPECT_EQ(cycle_.PendingWakes(), c.pendingWakes);
    EXPECT_EQ(cycle_.Waking(), c.pendingWakes > 0);
    std::vector<std::string> expectedWakes;
    for (const auto& w : c.wakes) expectedWakes.push_back(Mac(std::stoi(w)));
    EXPECT_EQ(net_.wakes, expectedWakes);
    std::vector<std::string> expectedMessages;
    for (const auto& m : c.messages) expectedMessages.push_back("MP failed to " + Mac(std::stoi(m)));
    EXPECT_EQ(platform_.messages, expectedMessages);
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(ElapsedSeconds(row), c.elapsed[row]) << "row " << row;
        // Status follows the picture: green means "Alive".
        EXPECT_EQ(cycle_.MachineAt(row).status == "Alive", c.pictures[row] == ImageAwake) << "row " << row;
    }
}

constexpr int A = ImageAwake, S = ImageAsleep, M = ImageMarked;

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
        CycleCase{"a waiting row sent again whose second send fails stays waited for",
                  {"click 1", "wake", "fail 1", "wake", "wait 3", "tick"}, {A, M, S}, 1, {"1", "1"}, {"1"},
                  {"", "3", ""}}));

TEST_F(CycleTest, ClickTellsTheWindowWhatToDoWithTheSelection) {
    EXPECT_EQ(cycle_.Click(0), WakeCycle::ClickEffect::ClearSelection);
    EXPECT_EQ(cycle_.Click(1), WakeCycle::ClickEffect::Toggled);
    EXPECT_EQ(cycle_.Click(3), WakeCycle::ClickEffect::Ignored) << "no such row";
    cycle_.Wake(net_, platform_);
    EXPECT_EQ(cycle_.Click(0), WakeCycle::ClickEffect::Ignored) << "machines pending";
}

TEST_F(CycleTest, WakeStampsTheTimeAndAimsAtTheLoadedBroadcastAddress) {
    platform_.now = 46001.25;
    cycle_.Rest();
    cycle_.Wake(net_, platform_);
    EXPECT_EQ(cycle_.MachineAt(1).wakeTime, 46001.25);
    EXPECT_EQ(cycle_.MachineAt(2).wakeTime, 46001.25);
    EXPECT_EQ(cycle_.MachineAt(0).wakeTime, 0.0) << "never woken";
    EXPECT_EQ(net_.destinations, (std::vector<Ipv4Bytes>{{127, 1, 2, 255}, {127, 1, 2, 255}}));
}

TEST_F(CycleTest, MalformedMacIsToldTwiceAsksToEndAndTheRestOfThePassIsSent) {
    net_.malformedMacs = {Mac(1)};
    cycle_.Rest();
    cycle_.Wake(net_, platform_);
    EXPECT_EQ(platform_.messages,
              (std::vector<std::string>{"MAC format error " + Mac(1), "MP failed to " + Mac(1)}));
    EXPECT_EQ(platform_.terminateRequests, 1);
    EXPECT_EQ(net_.wakes, (std::vector<std::string>{Mac(1), Mac(2)}));
    EXPECT_EQ(cycle_.PendingWakes(), 1);
}

TEST_F(CycleTest, APassInStepsRefusesClicksUntilItEndsAndCountsWhatWasSent) {
    cycle_.Rest();
    const std::vector<std::size_t> rows = cycle_.BeginWake();
    EXPECT_EQ(rows, (std::vector<std::size_t>{1, 2}));
    EXPECT_TRUE(cycle_.Sending());
    EXPECT_EQ(cycle_.Click(2), WakeCycle::ClickEffect::Ignored) << "mid-pass";
    cycle_.WakeSent(1, WakeOutcome{}, platform_);
    cycle_.WakeSent(2, WakeOutcome{WakeOutcome::Result::SendFailed, ENOBUFS}, platform_);
    cycle_.WakeSent(0, WakeOutcome{}, platform_);  // not part of the pass: an awake row stays awake
    cycle_.EndWake();
    EXPECT_FALSE(cycle_.Sending());
    EXPECT_EQ(cycle_.State(0), RowState::Awake);
    EXPECT_EQ(cycle_.State(1), RowState::Waking);
    EXPECT_EQ(cycle_.State(2), RowState::Marked);
    EXPECT_EQ(cycle_.PendingWakes(), 1);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"MP failed to " + Mac(2)});
}

TEST_F(CycleTest, TicksDoNotOverlap) {
    cycle_.Rest();
    cycle_.Wake(net_, platform_);
    const auto first = cycle_.BeginTick();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (std::vector<std::size_t>{1, 2}));
    EXPECT_FALSE(cycle_.BeginTick()) << "the first tick's probes are still out";
    cycle_.EndTick(*first, {false, false}, platform_.now);
    EXPECT_TRUE(cycle_.BeginTick());
}

TEST_F(CycleTest, ATickWithNothingMarkedProbesNothing) {
    EXPECT_FALSE(cycle_.BeginTick());
    cycle_.Click(1);
    EXPECT_TRUE(cycle_.BeginTick()) << "a marked row is probed even before its packet";
}

TEST(WakeCycleStart, RowsStartAwakeOrAsleepByStatusAndNoneMarked) {
    MachineTable table;
    table.machines = {MachineOf("a", "m", "i", true), MachineOf("b", "m", "i", false),
                      MachineOf("c", "m", "i", false)};
    table.machines[2].status = "alive";  // only the exact text counts
    const WakeCycle cycle(table);
    EXPECT_EQ(cycle.State(0), RowState::Awake);
    EXPECT_EQ(cycle.State(1), RowState::Asleep);
    EXPECT_EQ(cycle.State(2), RowState::Asleep);
    EXPECT_FALSE(cycle.Elapsed(0));
    EXPECT_FALSE(cycle.Waking());
    EXPECT_EQ(WakeCycle(MachineTable{}).RowCount(), 0u);
}

// --- Window geometry ------------------------------------------------------------

TEST(WindowLayout, FollowsTheNumberOfMachines) {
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
    const WindowLayout layout = LayoutFor(100'000'000);
    EXPECT_EQ(layout.clientHeight, kLargestHeight);
    EXPECT_EQ(layout.listHeight, kLargestHeight - 84);
    EXPECT_EQ(layout.buttonsTop, kLargestHeight - 53);
}

// --- Start-up -------------------------------------------------------------------

class StartUpTest : public TempDirTest {
protected:
    FakePlatform platform_;
    FakeNetwork net_;
};

TEST_F(StartUpTest, NetworkThatCannotStartIsToldOnceAndTheListStillLoads) {
    Write("machines.txt", "b\na,m,127.0.0.1\nb,m,127.0.0.2\n");
    platform_.existing = {"machines.txt"};
    net_.startOk = false;
    net_.answering = {"127.0.0.2"};
    const LoadResult loaded = StartUp(platform_, net_);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"winsock init failed"});
    ASSERT_FALSE(loaded.failure);
    ASSERT_EQ(loaded.table.machines.size(), 2u);
    EXPECT_EQ(loaded.table.machines[1].status, "Alive");
    EXPECT_EQ(net_.probedAtStart, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
}

TEST_F(StartUpTest, NoListIsHandedBackNotShown) {
    const LoadResult loaded = StartUp(platform_, net_);
    ASSERT_TRUE(loaded.failure);
    EXPECT_EQ(loaded.failure->message, "Could not open the filemachines.txt");
    EXPECT_EQ(loaded.failure->status, 1);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"machines.txt needed"});
}

}  // namespace

// --- Waking and asking from scripts --------------------------------------------

// Time passes at once; what is due at a moment happens when it is reached.
class FakePause : public Pause {
public:
    double now = 1000.0;
    std::vector<double> waits;  // every moment waited for
    std::multimap<double, std::function<void()>> events;

    double Seconds() override { return now; }
    void Until(double seconds) override {
        waits.push_back(seconds);
        now = std::max(now, seconds);
        while (!events.empty() && events.begin()->first <= now) {
            auto event = events.begin()->second;
            events.erase(events.begin());
            event();
        }
    }
};

class CommandTest : public testing::Test {
protected:
    CommandTest() {
        table_.machines = {MachineOf("pc", "00:00:00:00:00:01", "127.0.0.1", false),
                           MachineOf("nas", "00:00:00:00:00:02", "127.0.0.2", true),
                           MachineOf("pc", "00:00:00:00:00:03", "127.0.0.3", false),
                           MachineOf("bad mac", "00:00", "127.0.0.4", false)};
        table_.broadcastAddress = {127, 255, 255, 255};
    }
    int Wake(WakeRequest request) { return WakeFromList(table_, request, net_, pause_, out_, err_); }

    MachineTable table_;
    FakeNetwork net_;
    FakePause pause_;
    std::ostringstream out_, err_;
};

TEST_F(CommandTest, StatusPrintsEveryMachineAndTellsWhetherAllAnswered) {
    EXPECT_EQ(PrintStatus(table_, out_), kExitNotAllAwake);
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tasleep\nnas\t127.0.0.2\tawake\npc\t127.0.0.3\tasleep\n"
                          "bad mac\t127.0.0.4\tasleep\n");
    MachineTable awake;
    awake.machines = {MachineOf("a", "m", "127.0.0.9", true)};
    std::ostringstream out;
    EXPECT_EQ(PrintStatus(awake, out), kExitOk);
    EXPECT_EQ(PrintStatus(MachineTable{}, out), kExitOk) << "an empty list has nobody asleep";
}

TEST_F(CommandTest, WakeSendsTheNamedMachinesOnceEachToTheBroadcastAddress) {
    EXPECT_EQ(Wake({{"pc", "nas", "pc"}, false, std::nullopt}), kExitOk);
    EXPECT_EQ(net_.wakes, (std::vector<std::string>{"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03"}));
    EXPECT_EQ(net_.destinations.front(), (Ipv4Bytes{127, 255, 255, 255}));
    EXPECT_EQ(err_.str(), "");
    EXPECT_TRUE(pause_.waits.empty()) << "no waiting without --wait";
}

TEST_F(CommandTest, AnUnknownNameIsAUsageErrorThatNamesItAndSendsNothing) {
    EXPECT_EQ(Wake({{"pc", "printer"}, false, 60}), kExitUsage);
    EXPECT_TRUE(net_.wakes.empty());
    EXPECT_NE(err_.str().find("\"printer\""), std::string::npos) << err_.str();
}

TEST_F(CommandTest, FailedAndMalformedPacketsAreToldAsTheWindowTellsThem) {
    net_.failingMacs = {"00:00:00:00:00:02"};
    net_.malformedMacs = {"00:00"};
    EXPECT_EQ(Wake({{}, true, std::nullopt}), kExitNotAllAwake);
    EXPECT_EQ(err_.str(), "MP failed to 00:00:00:00:00:02\nMAC format error 00:00\nMP failed to 00:00\n");
}

TEST_F(CommandTest, WaitPollsEveryFiveSecondsUntilAllAnswer) {
    pause_.events.emplace(1007.0, [this] { net_.answering.insert("127.0.0.1"); });
    pause_.events.emplace(1012.0, [this] { net_.answering.insert("127.0.0.3"); });
    EXPECT_EQ(Wake({{"pc"}, false, 60}), kExitOk);
    EXPECT_EQ(pause_.waits, (std::vector<double>{1005, 1010, 1015}));
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tawake after 10 s\npc\t127.0.0.3\tawake after 15 s\n");
}

TEST_F(CommandTest, WaitEndsWhenTheTimeIsUpWithALastPollThen) {
    pause_.events.emplace(1011.0, [this] { net_.answering.insert("127.0.0.1"); });
    EXPECT_EQ(Wake({{"pc"}, false, 12}), kExitNotAllAwake);
    EXPECT_EQ(pause_.waits, (std::vector<double>{1005, 1010, 1012}));
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tawake after 12 s\npc\t127.0.0.3\tasleep after 12 s\n");

    std::ostringstream out;
    FakePause pause;
    EXPECT_EQ(WakeFromList(table_, {{"nas"}, false, 0}, net_, pause, out, err_), kExitNotAllAwake);
    EXPECT_EQ(pause.waits, (std::vector<double>{1000})) << "a wait of 0 still polls once";
    EXPECT_EQ(out.str(), "nas\t127.0.0.2\tasleep after 0 s\n");
}
