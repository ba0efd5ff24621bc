// How the runner drives the cycle: the wake pass over the network, the
// poll's ticks, results that come back for a runner that is gone.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "CoreFixtures.h"
#include "base/Diagnostics.h"
#include "core/Destinations.h"

TEST_F(CycleTest, WakeStampsTheMonotonicTimeAndAimsAtTheLoadedBroadcastAddress) {
    clock_.seconds = 5000.25;
    runner_.Rest();
    runner_.Wake();
    EXPECT_EQ(net_.destinations, (std::vector<Ipv4Bytes>{{127, 1, 2, 255}, {127, 1, 2, 255}}));
    clock_.seconds = 5010.25;
    Tick();
    ASSERT_TRUE(Cycle().Elapsed(1) && Cycle().Elapsed(2));
    EXPECT_NEAR(*Cycle().Elapsed(1) / kSecond, 10.0, 1e-6) << "stamped at 5000.25";
    EXPECT_NEAR(*Cycle().Elapsed(2) / kSecond, 10.0, 1e-6);
    EXPECT_EQ(Cycle().Elapsed(0), std::nullopt) << "never woken";
}

// A malformed MAC asks the program to end. The request used to be made at
// once, and a paced pass that handed control back to the event loop was cut
// short by it: of 1,000 marked machines, 75 were sent their packets.
TEST_F(CycleTest, AMalformedMacEndsTheProgramOnlyAfterAPacedPassHasSentEveryOtherPacket) {
    MachineTable table;
    for (int i = 0; i < 1000; ++i)
        table.machines.push_back(MachineOf(Numbered("m", i), Numbered("mac", i), "127.0.0.1"));
    runner_.Fill(std::move(table));
    net_.malformedMacs = {"mac0"};
    net_.pacedWakes = true;
    runner_.Rest();
    runner_.Wake();
    EXPECT_FALSE(runner_.AcceptsInput()) << "mid-pass";
    EXPECT_FALSE(runner_.Polls()) << "polling starts after the pass";
    while (net_.PassOpen()) {
        net_.DeliverWakes(75);
        if (net_.PassOpen()) {
            EXPECT_EQ(platform_.terminateRequests, 0) << "after " << net_.wakes.size();
        }
    }
    EXPECT_EQ(net_.wakes.size(), 1000u);
    EXPECT_EQ(platform_.terminateRequests, 1);
    EXPECT_EQ(platform_.messages, (std::vector<std::string>{"MAC format error mac0", "MP failed to mac0"}));
    EXPECT_EQ(Cycle().PendingWakes(), 999);
    EXPECT_TRUE(runner_.Polls());
}

TEST_F(CycleTest, APassInStepsRefusesInputUntilItEndsAndCountsWhatWasSent) {
    net_.pacedWakes = true;
    net_.failingMacs = {Mac(2)};
    runner_.Rest();
    runner_.Wake();
    EXPECT_TRUE(Cycle().Sending());
    EXPECT_EQ(runner_.Click(2), WakeCycle::ClickEffect::Ignored) << "mid-pass";
    runner_.Wake();
    EXPECT_EQ(net_.wakes.size(), 0u) << "a second pass does not start over the first";
    net_.DeliverWakes(2);
    EXPECT_FALSE(Cycle().Sending());
    EXPECT_EQ(Cycle().State(0), RowState::Awake);
    EXPECT_EQ(Cycle().State(1), RowState::Waking);
    EXPECT_EQ(Cycle().State(2), RowState::Marked);
    EXPECT_EQ(Cycle().PendingWakes(), 1);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"MP failed to " + Mac(2)});
}

TEST_F(CycleTest, TicksDoNotOverlap) {
    runner_.Rest();
    runner_.Wake();
    runner_.Tick();
    ASSERT_EQ(net_.tickProbes.size(), 1u);
    EXPECT_EQ(net_.tickProbes[0], (std::vector<ProbeTarget>{{Ip(1), 0}, {Ip(2), 0}}));
    runner_.Tick();
    EXPECT_EQ(net_.tickProbes.size(), 1u) << "the first tick's probes are still out";
    net_.FinishProbes();
    runner_.Tick();
    EXPECT_EQ(net_.tickProbes.size(), 2u);
}

TEST_F(CycleTest, ATickWithNothingMarkedProbesNothing) {
    runner_.Tick();
    EXPECT_TRUE(net_.tickProbes.empty());
    runner_.Click(1);
    runner_.Tick();
    EXPECT_EQ(net_.tickProbes.size(), 1u) << "a marked row is probed even before its packet";
}

// A probe that could not start used to leave its tick open for good: no
// tick ran again and the window waited for ever.
TEST_F(CycleTest, ATickWhoseProbeCannotStartEndsSilentAndSaysSo) {
    std::vector<std::string> lines;
    const ScopedDiagnosticSink sink([&lines](std::string_view line) { lines.emplace_back(line); });
    runner_.Click(1);
    runner_.Wake();
    clock_.seconds += 5;
    net_.probeThrows = true;
    runner_.Tick();
    EXPECT_FALSE(Cycle().Ticking());
    EXPECT_EQ(Cycle().State(1), RowState::Waking);
    EXPECT_NEAR(*Cycle().Elapsed(1) / kSecond, 5.0, 1e-6) << "a tick with no answers";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no socket"), std::string::npos) << lines[0];
    net_.probeThrows = false;
    net_.answering.insert(Ip(1));
    Tick();
    EXPECT_EQ(Cycle().State(1), RowState::Awake) << "the next tick runs";
}

TEST_F(CycleTest, ResultsForAGoneRunnerOrAnOldCycleAreDropped) {
    runner_.Click(1);
    runner_.Wake();
    runner_.Tick();
    runner_.Fill(ThreeMachines(), FirstAwake());
    net_.answering.insert(Ip(1));
    net_.FinishProbes();
    EXPECT_EQ(Cycle().State(1), RowState::Asleep) << "the old cycle's answer";
    {
        FakePlatform platform;
        RecordingView view;
        auto gone = std::make_unique<CycleRunner>(net_, platform, clock_, view);
        gone->Fill(ThreeMachines(), FirstAwake());
        gone->Click(1);
        gone->Wake();
        gone->Tick();
        gone.reset();
        net_.FinishProbes();  // must not touch the runner
    }
}

// When the last pending machine answers, a window the user has left asks for
// attention, once; one in front does not.
TEST_F(CycleTest, TheLastPendingMachineAnsweringAsksForAttentionWhenTheWindowIsNotInFront) {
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
        runner_.Fill(ThreeMachines(), FirstAwake());
        net_.answering.clear();
        platform_ = FakePlatform();
        platform_.inFront = c.inFront;
        runner_.Rest();
        runner_.Wake();
        for (const std::string& step : c.steps) {
            if (step == "tick") Tick();
            else if (step.rfind("up ", 0) == 0) net_.answering.insert(Ip(std::stoi(step.substr(3))));
            else runner_.StopWaiting(static_cast<std::size_t>(std::stoi(step.substr(4))));
        }
        EXPECT_EQ(platform_.attentionRequests, c.requests);
    }
}

TEST_F(CycleTest, ABroadcastLineThatIsNoAddressFailsEveryWakeWithoutTheNetwork) {
    MachineTable table = ThreeMachines();
    table.broadcastValid = false;
    table.broadcastAddress = {};
    runner_.Fill(std::move(table), FirstAwake());
    runner_.Rest();
    runner_.Wake();
    EXPECT_TRUE(net_.wakes.empty());
    EXPECT_EQ(platform_.messages,
              (std::vector<std::string>{"MP failed to " + Mac(1),
                                        "MP failed to 1 more machine (the list's broadcast line is not an address): " +
                                            Mac(2)}));
    EXPECT_TRUE(runner_.AcceptsInput());
}

// A machine with a wake: field gets its packet there, the others on the
// list's broadcast line; one that names no address gets nothing, anywhere.
TEST_F(CycleTest, EachPacketGoesToItsMachinesOwnWakeAddressOrTheBroadcastLine) {
    MachineTable table = ThreeMachines();
    for (int i = 3; i < 6; ++i) table.machines.push_back(MachineOf("m" + std::to_string(i), Mac(i), Ip(i)));
    table.machines[2].wakeText = "192.168.2.255";
    table.machines[2].wakeAddress = Ipv4Bytes{192, 168, 2, 255};
    table.machines[4].wakeText = "192.168.2.256";
    table.machines[5].wakeText = "192.168.2.255";
    table.machines[5].wakeAddress = Ipv4Bytes{192, 168, 2, 255};
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "at once");
        runner_.Fill(table, FirstAwake());
        net_ = FakeNetwork();
        net_.pacedWakes = paced;
        platform_.messages.clear();
        runner_.Rest();
        runner_.Wake();
        while (net_.DeliverWakes(1)) {
        }
        EXPECT_EQ(net_.wakes, (std::vector<std::string>{Mac(1), Mac(2), Mac(3), Mac(5)}));
        EXPECT_EQ(net_.destinations, (std::vector<Ipv4Bytes>{{127, 1, 2, 255}, {192, 168, 2, 255}, {127, 1, 2, 255},
                                                             {192, 168, 2, 255}}));
        EXPECT_EQ(platform_.messages, std::vector<std::string>{"MP failed to " + Mac(4)});
        EXPECT_EQ(Cycle().PendingWakes(), 4);
        EXPECT_FALSE(Cycle().Sending()) << "the pass ended after its last run";
        EXPECT_TRUE(runner_.Polls());
    }
}

// A list that mixes IPv4 and IPv6 machines: each family's packets in their
// own runs, from a script and from a window alike; the IPv6 ones to the
// all-nodes group (their zone's card alone for a link-local address).
TEST_F(CycleTest, IPv6MachinesPacketsGoToTheAllNodesGroupBesideTheIpv4Ones) {
    MachineTable table = ThreeMachines();
    const auto six = [](std::string name, std::string mac, std::string ip) {
        Machine m = MachineOf(std::move(name), std::move(mac), ip);
        m.address.reset();
        m.address6 = ReadIpv6MachineAddress(ip).address;
        return m;
    };
    table.machines.push_back(six("v6a", Mac(3), "fd00::3"));
    table.machines.push_back(six("v6b", Mac(4), "fe80::4%eth1"));
    table.machines.push_back(six("v6c", Mac(5), "fd00::5"));
    runner_.Fill(table, {{true}, {}, {}, {}, {}, {}});
    runner_.Rest();
    runner_.Wake();
    EXPECT_EQ(net_.wakes, (std::vector<std::string>{Mac(1), Mac(2), Mac(3), Mac(4), Mac(5)}));
    EXPECT_EQ(net_.destinations, (std::vector<Ipv4Bytes>{{127, 1, 2, 255}, {127, 1, 2, 255}}));
    ASSERT_EQ(net_.packets6.size(), 3u);
    EXPECT_EQ(net_.packets6[0].second, "ff02::1");
    EXPECT_EQ(net_.packets6[1].second, "ff02::1%eth1");
    EXPECT_EQ(net_.packets6[2].second, "ff02::1");
    EXPECT_TRUE(platform_.messages.empty());
    EXPECT_EQ(Cycle().PendingWakes(), 5);
    EXPECT_TRUE(runner_.Polls());
}
