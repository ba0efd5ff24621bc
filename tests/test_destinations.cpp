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

// An IPv6 machine's packet goes to the all-nodes group (out of its zone's
// card alone for a link-local address), or to its wake: field's IPv6
// address; the packet's own fields apply unchanged; a list of IPv6 machines
// needs no broadcast line, an IPv4 machine beside them still does.
TEST(Destinations, RouteOfEachKindOfIpv6Line) {
    const ParsedList parsed = ParseMachineList(
        "a,02:00:00:00:00:01,2001:db8::1\n"
        "b,02:00:00:00:00:02,fe80::2%eth1,port:7,password:1.2.3.4\n"
        "c,02:00:00:00:00:03,fe80::3\n"
        "d,02:00:00:00:00:04,fd00::4,wake:2001:db8:1::4\n"
        "e,02:00:00:00:00:05,fd00::5,wake:ff02::1%eth2\n"
        "f,02:00:00:00:00:06,::ffff:10.0.0.6\n"
        "g,02:00:00:00:00:07,10.0.0.7,wake:fd00::ff\n"
        "h,02:00:00:00:00:08,fd00::8,wake:2001:db8::8%eth0\n"
        "i,02:00:00:00:00:09,10.0.0.9\n"
        "j,02:00:00:00:00:0a,fe80::a%eth1,via:ether\n"
        "k,02:00:00:00:00:0b,fd00::b,via:ether\n"
        "l,02:00:00:00:00:0c,fd00::c,port:0\n");
    MachineTable table;
    table.machines = parsed.machines;
    table.broadcastText = parsed.broadcastText;
    table.broadcastValid = false;  // no broadcast line
    const struct {
        const char* to6;  // nothing: none
        std::optional<Ipv4Bytes> to;
        std::optional<WakeOutcome::Result> refused;
        WakeVia via;
    } expected[] = {
        {"ff02::1", std::nullopt, std::nullopt, {}},
        {"ff02::1%eth1", std::nullopt, std::nullopt, {}},
        {"ff02::1", std::nullopt, std::nullopt, {}},  // no zone: every card (--check says so)
        {"2001:db8:1::4", std::nullopt, std::nullopt, {}},
        {"ff02::1%eth2", std::nullopt, std::nullopt, {}},
        {"ff02::1", std::nullopt, std::nullopt, {}},  // no address to probe, yet a packet as an IPv4 one's
        {"fd00::ff", std::nullopt, std::nullopt, {}},
        {nullptr, std::nullopt, WakeOutcome::Result::NoWakeAddress, {}},
        {nullptr, std::nullopt, WakeOutcome::Result::NoDestination, {}},
        {nullptr, std::nullopt, std::nullopt, {true, "eth1"}},
        {nullptr, Ipv4Bytes{255, 255, 255, 255}, std::nullopt, {true, ""}},
        {nullptr, std::nullopt, WakeOutcome::Result::BadPort, {}},
    };
    ASSERT_EQ(table.machines.size(), std::size(expected));
    std::vector<WakeRoute> routes;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Machine& m = table.machines[i];
        const WakeRoute route = RouteOf(table, m);
        EXPECT_EQ(route.to6 ? std::optional(Ipv6Text(*route.to6)) : std::nullopt,
                  expected[i].to6 ? std::optional<std::string>(expected[i].to6) : std::nullopt)
            << m.name;
        EXPECT_EQ(route.to, expected[i].to) << m.name;
        EXPECT_EQ(route.refused ? std::optional(route.refused->result) : std::nullopt, expected[i].refused) << m.name;
        EXPECT_EQ(route.via, expected[i].via) << m.name;
        routes.push_back(route);
    }
    EXPECT_EQ(table.machines[1].Packet().port, 7);
    EXPECT_TRUE(table.machines[1].Packet().password);
    // One run per IPv6 destination, in list order, beside the IPv4 ones.
    const std::vector<DestinationRun> runs = RunsByDestination(routes);
    ASSERT_GE(runs.size(), 1u);
    EXPECT_EQ(runs[0].to6, routes[0].to6);
    EXPECT_EQ(runs[0].items, (std::vector<std::size_t>{0}));
    EXPECT_EQ(runs[1].items, (std::vector<std::size_t>{1}));
    EXPECT_EQ(runs[1].to6, routes[1].to6);
    // An IPv4 datagram among IPv6 ones cuts no run of theirs, nor they its.
    const std::optional<Ipv4Bytes> v4 = Ipv4Bytes{10, 0, 0, 255};
    const WakeRoute v6{std::nullopt, {}, std::nullopt, Ipv6Host{kAllNodes, {}}};
    const std::vector<DestinationRun> mixed = RunsByDestination({{v4}, v6, {v4}, v6, {v4}});
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0].items, (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_EQ(mixed[1].items, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(mixed[1].to6, v6.to6);
    // The absence of a broadcast line is told only for the IPv4 machine.
    EXPECT_EQ(DestinationProblems(table),
              "The broadcast line \"\" is not an IPv4 address (four numbers 0-255 with dots): no wake packet will be "
              "sent.\nThe wake address of h (\"2001:db8::8%eth0\") is an IPv6 address with a zone it does not need "
              "(only fe80:: ones take one): its wake packet will not be sent.");
    table.machines.erase(table.machines.begin() + 8);
    EXPECT_EQ(DestinationProblems(table).find("broadcast line"), std::string::npos);
}
