// Where each packet goes, and runs of one destination.
#include <gtest/gtest.h>

#include "CoreFixtures.h"
#include "core/Destinations.h"
#include "core/WakeFailures.h"
#include "inventory/MachineList.h"

TEST(Destinations, AnUnsentPacketNamesWhatHadNoAddress) {
    Machine plain{"pc", "m", "10.0.0.1", ReadMachineAddress("10.0.0.1")};
    Machine own = plain;
    own.wakeText = "10.0.0.256";
    EXPECT_EQ(FailureReason(UnsentOutcome(plain)), "the list's broadcast line is not an address");
    EXPECT_EQ(FailureReason(UnsentOutcome(own)), "its wake: field is not an address");
}

TEST(Destinations, PacketsAreCutIntoRunsOfOneDestinationInListOrder) {
    const std::optional<Ipv4Bytes> a = Ipv4Bytes{10, 0, 0, 255}, b = Ipv4Bytes{10, 0, 1, 255}, none;
    const WakeRoute unsent{none, {}, WakeOutcome{WakeOutcome::Result::NoDestination, 0}};
    const auto runs = RunsByDestination({{a}, {a}, {b}, unsent, unsent, {a}});
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].to, a);
    EXPECT_EQ(runs[0].items, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(runs[1].items, (std::vector<std::size_t>{2}));
    EXPECT_EQ(runs[2].to, none);
    EXPECT_TRUE(runs[2].refused.has_value());
    EXPECT_EQ(runs[2].items, (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(runs[3].items, (std::vector<std::size_t>{5}));
    EXPECT_TRUE(RunsByDestination(std::vector<WakeRoute>{}).empty());
}

// A frame and a datagram to the same broadcast leave by different senders,
// and frames out of different cards by different requests; a frame among
// datagrams does not cut their run (a list of mixed lines was one run per
// line, each with a socket of its own).
TEST(Destinations, FramesAndDatagramsToOneDestinationAreRunsOfTheirOwn) {
    const std::optional<Ipv4Bytes> a = Ipv4Bytes{10, 0, 0, 255};
    const WakeVia frame{true, {}}, eth1{true, "eth1"};
    const auto runs = RunsByDestination({{a}, {a, frame}, {a, frame}, {std::nullopt, eth1}, {a}, {a, frame}});
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_FALSE(runs[0].via.frame);
    EXPECT_EQ(runs[0].items, (std::vector<std::size_t>{0, 4}));
    EXPECT_EQ(runs[1].via, frame);
    EXPECT_EQ(runs[1].items, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(runs[2].via, eth1);
    EXPECT_EQ(runs[2].items, (std::vector<std::size_t>{3}));
    EXPECT_EQ(runs[3].items, (std::vector<std::size_t>{5})) << "after another card's, a run of its own";
}

// Where each kind of line's packet goes, or why none does: a field that
// names nothing sends nothing, whatever else the line says.
TEST(Destinations, RouteOfEachKindOfLine) {
    MachineTable table;
    table.broadcastAddress = {10, 0, 0, 255};
    const auto machine = [](std::string fields) {
        return ParseMachineList("10.0.0.255\npc,02:00:00:00:00:01,10.0.0.1" + fields).machines.at(0);
    };
    struct Case {
        const char* name;
        std::string fields;
        std::optional<WakeOutcome::Result> refused;
        bool frame;
    };
    const Case cases[] = {
        {"datagram", "", std::nullopt, false},
        {"port and password", ",port:7,password:1.2.3.4", std::nullopt, false},
        {"frame", ",via:ether", std::nullopt, true},
        {"frame out of a card", ",via:ether:eth1,wake:x", std::nullopt, true},
        {"frame after a wake: field that names nothing", ",via:ether,wake:x", WakeOutcome::Result::NoWakeAddress, true},
        {"wrong password", ",password:11:22", WakeOutcome::Result::BadPassword, false},
        {"wrong port", ",port:0", WakeOutcome::Result::BadPort, false},
        {"wrong via", ",via:udp", WakeOutcome::Result::BadVia, false},
    };
    for (const Case& c : cases) {
        const WakeRoute route = RouteOf(table, machine(c.fields));
        EXPECT_EQ(route.refused ? std::optional(route.refused->result) : std::nullopt, c.refused) << c.name;
        EXPECT_EQ(route.via.frame, c.frame) << c.name;
    }
}
