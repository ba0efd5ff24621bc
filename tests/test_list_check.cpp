// The list against this computer's networks, over a made-up computer: no
// system is asked and nothing is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FakeNetwork.h"
#include "FakePlatform.h"
#include "ListFixtures.h"
#include "TempDir.h"
#include "core/Commands.h"
#include "core/ListCheck.h"
#include "core/ListProblems.h"

namespace {

// lo 127.0.0.1/8, eth0 192.168.1.5/24, eth1 10.0.0.5/16 and 172.30.0.5/24; a router at
// 192.168.1.1 holds the default route, one at 10.0.0.1 a route to 10.9.0.0/16.
HostNetworks Computer() {
    HostNetworks host;
    host.cards = {{"lo", 1, {127, 0, 0, 1}, 8, false},
                  {"eth0", 2, {192, 168, 1, 5}, 24, true},
                  {"eth1", 3, {10, 0, 0, 5}, 16, true},
                  {"eth1", 3, {172, 30, 0, 5}, 24, true}};
    // The leading fields say that a route was found, that it is the default route and nothing more
    // specific, which card indexes it uses, and the router. With {2} the packet leaves by eth0.
    // The second flag is what separates the wording "only the default route leads there" from a
    // route of its own.
    const RouteFound byDefault{true, true, {2}, Ipv4Bytes{192, 168, 1, 1}};
    host.routes[{192, 168, 2, 255}] = byDefault;
    host.routes[{192, 168, 3, 20}] = byDefault;
    host.routes[{10, 9, 255, 255}] = RouteFound{true, false, {3}, Ipv4Bytes{10, 0, 0, 1}};
    // No gateway means the destination is on the card's own link. A machine woken by this address
    // is asleep when asked for its MAC, so the case using it expects OwnAddressOnLink, not a
    // routing finding.
    host.routes[{192, 168, 1, 30}] = RouteFound{true, false, {2}, std::nullopt};
    return host;
}

// The same with more cards: eth2 10.50.0.5/24 whose cable is out, tun0 a
// point-to-point link 10.230.0.1 to 10.230.0.2, tun1 10.8.0.1/24 a tunnel
// with no far end named.
HostNetworks ComputerWithLinks() {
    HostNetworks host = Computer();
    CardAddress unplugged{"eth2", 4, {10, 50, 0, 5}, 24, true};
    // The card stays up and keeps its broadcast flag; carrier alone is cleared. That keeps
    // NoCarrier apart from CardDown, which ComputerWithADownCard produces by clearing up instead.
    unplugged.carrier = false;
    CardAddress peer{"tun0", 6, {10, 230, 0, 1}, 32, false};
    peer.pointToPoint = true;
    peer.peer = Ipv4Bytes{10, 230, 0, 2};
    CardAddress tunnel{"tun1", 7, {10, 8, 0, 1}, 24, false};
    tunnel.pointToPoint = true;
    host.cards.insert(host.cards.end(), {unplugged, peer, tunnel});
    host.routes[{10, 230, 0, 2}] = RouteFound{true, false, {6}, std::nullopt};
    host.routes[{10, 8, 0, 6}] = RouteFound{true, false, {7}, std::nullopt};
    // This route passes a router and also leaves by index 4, the card without carrier. One
    // destination therefore earns two findings, and the case "routed by it" fixes their order:
    // ThroughRouter, then NoCarrier.
    host.routes[{10, 9, 0, 7}] = RouteFound{true, false, {4}, Ipv4Bytes{10, 50, 0, 1}};
    return host;
}

// The first computer with eth3 (10.60.0.5/24) down: its routes are gone,
// so the default route is all that leads to its network.
HostNetworks ComputerWithADownCard() {
    HostNetworks host = Computer();
    CardAddress down{"eth3", 5, {10, 60, 0, 5}, 24, false};
    down.up = false;
    host.cards.push_back(down);
    // The network's broadcast, a machine on it and the card's own address all answer with the
    // default route through eth0. A check that believed the route first would talk about routers,
    // so the CardDown cases hold only if the card's state is looked at before the route's answer
    // is used.
    const RouteFound byDefault{true, true, {2}, Ipv4Bytes{192, 168, 1, 1}};
    for (const Ipv4Bytes to : {Ipv4Bytes{10, 60, 0, 255}, Ipv4Bytes{10, 60, 0, 23}, Ipv4Bytes{10, 60, 0, 5}})
        host.routes[to] = byDefault;
    return host;
}

// What the kernel says of the cases below: on-link on eth0, and an address
// of this computer's own that no card shows (the local table's).
HostNetworks ComputerWithOnLinkRoutes() {
    HostNetworks host = ComputerWithLinks();
    // Machines .20 and .25 and the network address .0 share one on-link answer, so the route
    // cannot tell them apart. The check has to derive NetworkAddress from eth0's /24: with the
    // last eight bits zero the address is the network's own, while .25 has host bits set and is
    // one machine's.
    const RouteFound onEth0{true, false, {2}, std::nullopt};
    host.routes[{192, 168, 1, 20}] = onEth0;
    host.routes[{192, 168, 1, 25}] = onEth0;
    host.routes[{192, 168, 1, 0}] = onEth0;
    // The fifth field marks the destination as this computer's own. The cards list shows only .5
    // on eth0, so for .7 this flag is the sole evidence, and without it the address would pass for
    // another machine's on eth0's link.
    host.routes[{192, 168, 1, 7}] = RouteFound{true, false, {2}, std::nullopt, true};
    // eth1's 172.30.0.0/24 given the old all-zeros broadcast address (brd).
    host.routes[{172, 30, 0, 0}] = RouteFound{true, false, {3}, std::nullopt, false, true};
    return host;
}

using Found = std::vector<std::pair<std::string, FindingKind>>;  // machine name, kind

}  // namespace

// Failures name the kinds.
void PrintTo(FindingKind kind, std::ostream* os) {
    // The kind's numeric value is used directly as the index, so the names must stand in the order
    // in which the enum declares its kinds. A kind added to the enum needs its name at the same
    // position here, or failures will print a neighbour's name.
    static const char* const kNames[] = {"NoDestination",     "MalformedMac",     "ImpossibleMac",
                                         "OffNetwork",        "NoRoute",          "ThroughRouter",
                                         "OtherCard",         "SameMac",          "SameAddress",
                                         "SameName",          "OtherAnsweringMac", "MachineLikeBroadcastLine",
                                         "ThisComputer",      "OneMachineAddress", "OwnAddressOnLink",
                                         "NetworkAddress",    "NoCarrier",        "NotBroadcastLink",
                                         "NoProbeAddress",    "NoTcpPort",        "CardDown",
                                         "BadWakeField",      "NoFrames",         "NoSuchCard",
                                         "FrameThroughRouter", "NoZone",          "ZoneNamesNoCard",
                                         "NoIpv6Card",        "OtherGroup"};
    *os << kNames[static_cast<int>(kind)];
}

namespace {

// One row of the table-driven test: a whole list as text, what the neighbour table would say, and
// the findings in the order they must come, by machine and then by finding within a machine. An
// empty found means that the list must produce no finding, so a row also guards against extra
// ones.
struct CheckCase {
    const char* label;
    std::string list;
    std::map<std::string, MacBytes> neighbours;  // address -> MAC the table holds
    Found found;
    // A function and not a value, so each test builds its own fresh computer. Rows that leave it
    // out get Computer(); those that need links, on-link routes or a down card name another
    // builder as their last element.
    HostNetworks (*computer)() = Computer;
};

// Without this, the test library would print a failing row as raw bytes, since the struct has no
// stream operator.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }

class ListCheckRule : public testing::TestWithParam<CheckCase> {};

TEST_P(ListCheckRule, FindsEveryReasonAndNothingElse) {
    const CheckCase& c = GetParam();
    const MachineTable table = TableOfText(c.list);
    // Holds one entry for each machine, in the table's order, because CheckMachines matches
    // answers to machines by position. A machine must therefore get an entry even when nothing is
    // known of it.
    std::vector<std::optional<MacBytes>> answered;
    for (const Machine& machine : table.machines) {
        // The lookup uses the address as the table keeps it, so a row's neighbour key has to match
        // that text. A missing key becomes nullopt, meaning the table knows nothing of the
        // address, and that alone must not raise OtherAnsweringMac.
        const auto mac = c.neighbours.find(machine.ip);
        answered.push_back(mac == c.neighbours.end() ? std::nullopt : std::optional<MacBytes>(mac->second));
    }
    const std::vector<MachineCheck> checks = CheckMachines(table, c.computer(), answered);
    // Stops the test here on a mismatch, because the loop below uses one index for both the checks
    // and the machines.
    ASSERT_EQ(checks.size(), table.machines.size());
    Found found;
    for (std::size_t i = 0; i < checks.size(); ++i)
        for (const Finding& finding : checks[i].findings) {
            found.emplace_back(table.machines[i].name, finding.kind);
            // The expected rows name kinds only, so these two lines are what demands that every
            // finding also carries an explanation and a suggested change.
            EXPECT_FALSE(finding.words.empty());
            EXPECT_FALSE(finding.hint.empty());
        }
    // Comparing the whole vectors pins order and number as well as kind. For repeated values this
    // matters: in the list a, b, c where c shares b's MAC and a's address, the result must be a's
    // SameAddress and then b's SameMac, each on the first line that holds the value, and nothing
    // on c.
    EXPECT_EQ(found, c.found);
}

using K = FindingKind;
// The first byte 0x02 has the group bit clear and the locally administered bit set, so it is a MAC
// that a single card may have and raises no ImpossibleMac. kOther differs from kListed in its last
// byte alone, which is enough to count as another machine.
const MacBytes kOther{0x02, 0, 0, 0, 0, 0x99};
const MacBytes kListed{0x02, 0, 0, 0, 0, 0x01};

INSTANTIATE_TEST_SUITE_P(
    Reasons, ListCheckRule,
    testing::Values(
        CheckCase{"a clean list finds nothing",
                  "192.168.1.255\n"
                  "pc,02:00:00:00:00:01,192.168.1.20\n"
                  "this computer,02:00:00:00:00:04,127.0.0.1,wake:127.255.255.255\n",
                  {{"192.168.1.20", kListed}},
                  {}},
        CheckCase{"the limited broadcast reaches the machines of every card",
                  "255.255.255.255\npc,02:00:00:00:00:01,192.168.1.20\nlab,02:00:00:00:00:02,10.0.3.4\n",
                  {},
                  {}},
        CheckCase{"off every network without wake:",
                  "192.168.1.255\nfar,02:00:00:00:00:01,192.168.7.20\n",
                  {},
                  {{"far", K::OffNetwork}}},
        CheckCase{"off every network under the limited broadcast",
                  "255.255.255.255\nfar,02:00:00:00:00:01,172.20.0.1\n",
                  {},
                  {{"far", K::OffNetwork}}},
        CheckCase{"a wake: address that stays on this computer's links",
                  "192.168.1.255\nfar,02:00:00:00:00:01,172.20.0.1,wake:192.168.1.255\n",
                  {},
                  {{"far", K::OffNetwork}}},
        CheckCase{"a directed broadcast only the default route leads to",
                  "192.168.1.255\nlab,02:00:00:00:00:01,192.168.2.20,wake:192.168.2.255\n",
                  {},
                  {{"lab", K::ThroughRouter}}},
        // Both need the router to forward a directed broadcast: a specific
        // route once went unsaid while the default route was told.
        CheckCase{"a directed broadcast a route of its own leads to through a router",
                  "192.168.1.255\nlab,02:00:00:00:00:02,10.9.0.7,wake:10.9.255.255\n",
                  {},
                  {{"lab", K::ThroughRouter}}},
        CheckCase{"its own address only the default route leads to",
                  "192.168.1.255\nlab,02:00:00:00:00:01,192.168.3.20,wake:192.168.3.20\n",
                  {},
                  {{"lab", K::ThroughRouter}}},
        CheckCase{"no route at all",
                  "192.168.1.255\nlab,02:00:00:00:00:01,172.16.0.20,wake:172.16.0.255\n",
                  {},
                  {{"lab", K::NoRoute}}},
        CheckCase{"a broadcast line no route leads to",
                  "172.16.0.255\nlab,02:00:00:00:00:01,172.16.0.20\n",
                  {},
                  {{"lab", K::NoRoute}}},
        CheckCase{"the broadcast line is another card's network",
                  "192.168.1.255\npc,02:00:00:00:00:01,10.0.3.4\n",
                  {},
                  {{"pc", K::OtherCard}}},
        CheckCase{"a wake: address on another card's network",
                  "255.255.255.255\npc,02:00:00:00:00:01,10.0.3.4,wake:192.168.1.255\n",
                  {},
                  {{"pc", K::OtherCard}}},
        CheckCase{"another network of the same card is on its link",
                  "10.0.255.255\npc,02:00:00:00:00:01,172.30.0.9\n",
                  {},
                  {}},
        CheckCase{"the same MAC on two lines: one finding, on the first",
                  "192.168.1.255\na,02:00:00:00:00:01,192.168.1.20\nb,02-00-00-00-00-01,192.168.1.21\n",
                  {},
                  {{"a", K::SameMac}}},
        CheckCase{"the same address on two lines, however written",
                  "192.168.1.255\na,02:00:00:00:00:01,192.168.1.20\nb,02:00:00:00:00:02,192.168.1.020\n",
                  {},
                  {{"a", K::SameAddress}}},
        CheckCase{"the same name on two lines",
                  "192.168.1.255\npc,02:00:00:00:00:01,192.168.1.20\npc,02:00:00:00:00:02,192.168.1.21\n",
                  {},
                  {{"pc", K::SameName}}},
        CheckCase{"repeated values on later lines stand in line order",
                  "192.168.1.255\n"
                  "a,02:00:00:00:00:01,192.168.1.20\n"
                  "b,02:00:00:00:00:02,192.168.1.21\n"
                  "c,02:00:00:00:00:02,192.168.1.20\n",
                  {},
                  {{"a", K::SameAddress}, {"b", K::SameMac}}},
        CheckCase{"forgotten broadcast line: the packets go to the first machine's address",
                  "pc,02:00:00:00:00:01,192.168.1.20\nnas,02:00:00:00:00:02,192.168.1.21\n",
                  {},
                  {{"nas", K::OneMachineAddress}},
                  ComputerWithOnLinkRoutes},
        CheckCase{"the broadcast line written as one machine's address",
                  "192.168.1.25\npc,02:00:00:00:00:01,192.168.1.20\n",
                  {},
                  {{"pc", K::OneMachineAddress}},
                  ComputerWithOnLinkRoutes},
        CheckCase{"the broadcast line written as the network's own address",
                  "192.168.1.0\npc,02:00:00:00:00:01,192.168.1.20\n",
                  {},
                  {{"pc", K::NetworkAddress}},
                  ComputerWithOnLinkRoutes},
        CheckCase{"a broadcast address the system holds for a card is no one machine's",
                  "172.30.0.0\npc,02:00:00:00:00:01,172.30.0.20\n",
                  {},
                  {},
                  ComputerWithOnLinkRoutes},
        CheckCase{"wake: set to the sleeping machine's own on-link address",
                  "192.168.1.255\nown,02:00:00:00:00:03,192.168.1.30,wake:192.168.1.30\n",
                  {},
                  {{"own", K::OwnAddressOnLink}}},
        CheckCase{"wake: set to this computer's own address goes to loopback",
                  "192.168.1.255\n"
                  "card,02:00:00:00:00:01,192.168.1.20,wake:192.168.1.5\n"
                  "local table,02:00:00:00:00:02,192.168.1.21,wake:192.168.1.7\n",
                  {},
                  {{"card", K::ThisComputer}, {"local table", K::ThisComputer}},
                  ComputerWithOnLinkRoutes},
        CheckCase{"a card without carrier",
                  "10.50.0.255\n"
                  "unplugged,02:00:00:00:00:01,10.50.0.20\n"
                  "every card,02:00:00:00:00:02,10.50.0.21,wake:255.255.255.255\n"
                  "routed by it,02:00:00:00:00:03,10.9.0.7,wake:10.9.0.7\n"
                  "another card,02:00:00:00:00:04,192.168.1.20,wake:255.255.255.255\n",
                  {},
                  {{"unplugged", K::NoCarrier},
                   {"every card", K::NoCarrier},
                   {"routed by it", K::ThroughRouter},
                   {"routed by it", K::NoCarrier}},
                  ComputerWithLinks},
        // Not advice about routers, wake: fields or other networks: the
        // card of the machine's network is down.
        CheckCase{"a card that is down, whatever the packet is sent to",
                  "192.168.1.255\n"
                  "another card's line,02:00:00:00:00:01,10.60.0.20\n"
                  "every card,02:00:00:00:00:02,10.60.0.21,wake:255.255.255.255\n"
                  "its network's broadcast,02:00:00:00:00:03,10.60.0.22,wake:10.60.0.255\n"
                  "its own address,02:00:00:00:00:04,10.60.0.23,wake:10.60.0.23\n"
                  "the card's own address,02:00:00:00:00:05,10.60.0.24,wake:10.60.0.5\n"
                  "on a card that is up,02:00:00:00:00:06,192.168.1.20\n",
                  {},
                  {{"another card's line", K::CardDown},
                   {"every card", K::CardDown},
                   {"its network's broadcast", K::CardDown},
                   {"its own address", K::CardDown},
                   {"the card's own address", K::CardDown}},
                  ComputerWithADownCard},
        CheckCase{"point-to-point and tunnel machines under the limited broadcast, not off every network",
                  "255.255.255.255\npeer,02:00:00:00:00:01,10.230.0.2\nvpn,02:00:00:00:00:02,10.8.0.6\n",
                  {},
                  {{"peer", K::NotBroadcastLink}, {"vpn", K::NotBroadcastLink}},
                  ComputerWithLinks},
        CheckCase{"point-to-point and tunnel machines woken by their own addresses",
                  "255.255.255.255\n"
                  "peer,02:00:00:00:00:01,10.230.0.2,wake:10.230.0.2\n"
                  "vpn,02:00:00:00:00:02,10.8.0.6,wake:10.8.0.6\n",
                  {},
                  {},
                  ComputerWithLinks},
        CheckCase{"MACs no card can have",
                  "192.168.1.255\n"
                  "zeros,00:00:00:00:00:00,192.168.1.20\n"
                  "ones,ff:ff:ff:ff:ff:ff,192.168.1.21\n"
                  "group,01:00:5e:00:00:01,192.168.1.22\n"
                  "local,02:00:00:00:00:04,192.168.1.23\n",
                  {},
                  {{"zeros", K::ImpossibleMac}, {"ones", K::ImpossibleMac}, {"group", K::ImpossibleMac}}},
        CheckCase{"a MAC that is no MAC", "192.168.1.255\ntypo,02:00:00:00:00:5G,192.168.1.20\n", {},
                  {{"typo", K::MalformedMac}}},
        CheckCase{"a broadcast line and a wake: field that name no address",
                  "300.1.2.3\npc,02:00:00:00:00:01,192.168.1.20\nlab,02:00:00:00:00:02,10.9.0.7,wake:nowhere\n",
                  {},
                  {{"pc", K::NoDestination}, {"lab", K::NoDestination}}},
        CheckCase{"a machine that answers from another MAC",
                  "192.168.1.255\npc,02:00:00:00:00:01,192.168.1.20\n",
                  {{"192.168.1.20", kOther}},
                  {{"pc", K::OtherAnsweringMac}}},
        // Said (the load's message may leave it out), and held only to
        // its destination.
        CheckCase{"an address the probe cannot read is held only to its destination",
                  "192.168.1.255\nnamed,02:00:00:00:00:01,pc.example\n",
                  {},
                  {{"named", K::NoProbeAddress}}},
        CheckCase{"a tcp: field that names no port",
                  "192.168.1.255\npc,02:00:00:00:00:01,192.168.1.20,tcp:ssh\n",
                  {},
                  {{"pc", K::NoTcpPort}}}),
    [](const testing::TestParamInfo<CheckCase>& info) {
        // The test library accepts only letters, digits and underscores in a parameter's name, so
        // the readable label is turned into one. Two labels that differ in punctuation alone would
        // become the same name, and duplicate names are rejected: keep the labels apart by their
        // words.
        std::string name = info.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Blocks() decides whether a finding belongs in the message shown at load. The true rows are
// conditions under which the packet cannot do its work; the false ones, such as a shared MAC or a
// router that may or may not forward, leave a chance of arriving. The zone kinds of IPv6 are
// asserted in Ipv6MachinesFindings.
TEST(ListCheck, OnlyWhatKeepsAPacketFromArrivingBlocksIt) {
    const struct {
        FindingKind kind;
        bool blocks;
    } kinds[] = {{K::NoDestination, true},    {K::MalformedMac, true},     {K::ImpossibleMac, true},
                 {K::OffNetwork, true},       {K::NoRoute, true},          {K::OtherCard, true},
                 {K::ThroughRouter, false}, {K::SameMac, false},        {K::SameAddress, false},
                 {K::SameName, false},        {K::OtherAnsweringMac, false}, {K::MachineLikeBroadcastLine, true},
                 {K::ThisComputer, true},     {K::OneMachineAddress, true}, {K::OwnAddressOnLink, true},
                 {K::NetworkAddress, true},   {K::NoCarrier, true},        {K::NotBroadcastLink, true},
                 {K::NoProbeAddress, false},  {K::NoTcpPort, false},       {K::CardDown, true}};
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's argument at the commas inside them. The words and hint are fillers,
    // as the answer is expected to depend on the kind alone.
    for (const auto& k : kinds) EXPECT_EQ((Finding{k.kind, "w", "h"}.Blocks()), k.blocks) << int(k.kind);
}

// Follows three machines from list to printed text. An empty vector of answers is allowed and
// means no neighbour is known. The first machine has no finding, the second goes through the
// default route and the third has no route, which gives the closing line its 2 findings on 2
// machines.
TEST(ListCheck, SaysWhereEachPacketGoesByWhichCardsAndWhatToChange) {
    const MachineTable table = TableOfText("255.255.255.255\n"
                                       "pc,02:00:00:00:00:01,192.168.1.20\n"
                                       "lab,02:00:00:00:00:02,192.168.2.20,wake:192.168.2.255\n"
                                       "far,02:00:00:00:00:03,172.16.0.20,wake:172.16.0.255\n");
    std::ostringstream out;
    EXPECT_EQ(PrintCheck(table, CheckMachines(table, Computer(), {}), out), kExitNotAllAwake);
    const std::string text = out.str();
    // The limited broadcast leaves by both cards that can broadcast. eth1 has two addresses but is
    // named once, by its first one, so a card with several networks does not look like several
    // cards.
    EXPECT_NE(text.find("pc 192.168.1.20 02:00:00:00:00:01: to 255.255.255.255 port 9 by eth0 (192.168.1.5/24), eth1 "
                        "(10.0.0.5/16)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("lab 192.168.2.20 02:00:00:00:00:02: to 192.168.2.255 port 9 by eth0 (192.168.1.5/24) via "
                        "192.168.1.1 (the default route)\n  - 192.168.2.255 is the broadcast address of none"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    change: allow directed broadcasts"), std::string::npos) << text;
    // With no route there is no card to name, and the line has to say so instead of leaving the
    // place empty. The finding names the field the destination came from, so the reader knows
    // which part of the list to change.
    EXPECT_NE(text.find("far 172.16.0.20 02:00:00:00:00:03: to 172.16.0.255 port 9, by no card\n  - no route leads to "
                        "172.16.0.255 (its wake: field)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nChecked 3 machines: 2 findings on 2 machines.\n"), std::string::npos) << text;
}

// The whole output is compared here, unlike the test above, so a stray line or a plural such as "1
// machines" fails it.
TEST(ListCheck, ACleanListSaysSoAndExitsZero) {
    const MachineTable table = TableOfText("192.168.1.255\npc,02:00:00:00:00:01,192.168.1.20\n");
    std::ostringstream out;
    EXPECT_EQ(PrintCheck(table, CheckMachines(table, Computer(), {}), out), kExitOk);
    EXPECT_EQ(out.str(), "pc 192.168.1.20 02:00:00:00:00:01: to 192.168.1.255 port 9 by eth0 (192.168.1.5/24)\n"
                         "Checked 1 machine: nothing found.\n");
}

// Both findings have to appear, and in this order: what is wrong with the packet's destination
// comes before what is wrong with the machine's own address. The size is asserted first because
// both are then read by index.
TEST(ListCheck, AComputerThatGivesNoCardsHasEveryMachineOffItsNetworks) {
    const MachineTable table = TableOfText("255.255.255.255\npc,02:00:00:00:00:01,192.168.1.20\n");
    const std::vector<MachineCheck> checks = CheckMachines(table, HostNetworks{}, {});
    ASSERT_EQ(checks.size(), 1u);
    ASSERT_EQ(checks[0].findings.size(), 2u);
    EXPECT_EQ(checks[0].findings[0].kind, K::NoRoute) << "no card can broadcast";
    EXPECT_EQ(checks[0].findings[1].kind, K::OffNetwork);
}

// Runs CheckAgainst, which gathers the facts from a network object itself, where the tests above
// hand CheckMachines a finished computer. The fake records each question and each send, so the
// test can count them.
TEST(ListCheck, AsksTheSystemOnceForEachDestinationAndReadsTheNeighbourTableOnceSendingNothing) {
    FakeNetwork net;
    const HostNetworks host = Computer();
    net.cards = host.cards;
    net.routes = host.routes;
    net.answeredFrom["192.168.1.20"] = kOther;
    const MachineTable table = TableOfText("255.255.255.255\n"
                                       "pc,02:00:00:00:00:01,192.168.1.20\n"
                                       "lab,02:00:00:00:00:02,192.168.2.20,wake:192.168.2.255\n"
                                       "lab2,02:00:00:00:00:03,192.168.2.21,wake:192.168.2.255\n"
                                       "far,02:00:00:00:00:04,172.16.0.20,wake:172.16.0.255\n");
    const std::vector<MachineCheck> checks = CheckAgainst(table, net);
    EXPECT_EQ(net.routeQuestions,
              (std::vector<Ipv4Bytes>{{192, 168, 2, 255}, {172, 16, 0, 255}}))
        << "the limited broadcast leaves by every card that can broadcast: no route is asked for it";
    // This list holds IPv4 machines alone, so one read of the neighbour table is enough however
    // many machines there are. CheckIpv6Routes expects two reads.
    EXPECT_EQ(net.tableReads, 1u);
    EXPECT_TRUE(net.wakes.empty());
    EXPECT_TRUE(net.probedAtStart.empty());
    EXPECT_TRUE(net.tickProbes.empty());
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(checks[0].findings.size(), 1u);
    EXPECT_EQ(checks[0].findings.at(0).kind, K::OtherAnsweringMac);
    EXPECT_EQ(checks[3].findings.at(0).kind, K::NoRoute);
}

TEST(ListCheck, TheLoadMessageHoldsOnlyWhatCannotArriveAndCountsTheRest) {
    std::string list = "192.168.1.255\n";
    // The index is used as the last digit of the MAC and, plus one, as the last part of the
    // address: far4 becomes 192.168.7.5. Eight machines keep that MAC digit single, so the text
    // stays well formed.
    for (int i = 0; i < 8; ++i)
        list += "far" + std::to_string(i) + ",02:00:00:00:00:0" + std::to_string(i) + ",192.168.7." +
                std::to_string(i + 1) + "\n";
    list += "twin,02:00:00:00:00:01,192.168.1.40\n";  // the same MAC as far1: may not arrive, not said
    const MachineTable table = TableOfText(list);
    // The last argument limits how many machines are written out. Of the eight that cannot be
    // reached, far0 to far4 are shown and 8 - 5 = 3 are counted. The twin's shared MAC is a
    // finding that does not block, so it is neither shown nor counted.
    const std::string message =
        BlockingFindingsMessage(table, CheckMachines(table, Computer(), {}), "rousefleet-cli.exe --check", 5);
    // rfind with a start of 0 can match only at the very beginning, so this asks whether the
    // message starts with the text. The same idiom serves the other checks on how an output
    // begins.
    EXPECT_EQ(message.rfind("These packets cannot reach their machines (rousefleet-cli.exe --check says more):", 0),
              0u)
        << "the command this system has: " << message;
    EXPECT_EQ(message.find("far5"), std::string::npos) << message;
    EXPECT_NE(message.find("\nfar4: its address 192.168.7.5 is on none"), std::string::npos) << message;
    EXPECT_NE(message.find("\nand 3 more"), std::string::npos) << message;
    EXPECT_EQ(message.find("twin"), std::string::npos) << message;
    EXPECT_EQ(message.find("also on the line"), std::string::npos) << message;

    const MachineTable broken = TableOfText("300.1.2.3\npc,02:00:00:00:00:01,192.168.1.20\n");
    // NoDestination blocks, yet the result must be empty: with one bad broadcast line each machine
    // relying on it would otherwise repeat the same complaint in this message.
    EXPECT_EQ(BlockingFindingsMessage(broken, CheckMachines(broken, Computer(), {}), "rousefleet --check"), "")
        << "a broadcast line that is no address is told at load on its own";

    const MachineTable clean = TableOfText("192.168.1.255\npc,02:00:00:00:00:01,192.168.1.20\n");
    EXPECT_EQ(BlockingFindingsMessage(clean, CheckMachines(clean, Computer(), {}), "rousefleet --check"), "");

    // An override in a name (U+202E) turned the rest of its line around.
    const MachineTable turned = TableOfText("192.168.1.255\n\xe2\x80\xae" "far,02:00:00:00:00:01,192.168.7.1\n");
    // The name is expected between U+2068 and U+2069, the isolate marks that confine a direction
    // change to the name itself. The literals are split before "far" because f and a are hex
    // digits, and an escape runs on for as long as such digits follow.
    EXPECT_NE(BlockingFindingsMessage(turned, CheckMachines(turned, Computer(), {}), "rousefleet --check")
                  .find("\n\xe2\x81\xa8\xe2\x80\xae" "far\xe2\x81\xa9: its address 192.168.7.1 is on none"),
              std::string::npos);
}

// A list whose broadcast line was forgotten had its first machine's address
// read as the broadcast line, that machine gone, and "nothing found".
TEST(ListCheck, AFirstLineThatLooksLikeAMachinesLineIsToldAtLoadAndByCheck) {
    const struct {
        const char* line;
        bool looksLikeAMachine;
    } lines[] = {
        {"pc,02:00:00:00:00:01,192.168.1.20", true},
        {" nas , 02-00-00-00-00-02 , 192.168.1.21 , wake:192.168.1.255", true},
        {"192.168.1.255", false},
        {"broadcast, 192.168.1.255", false},
        {"office, broadcast, 192.168.1.255", false},
        {"pc,02:00:00:00:00:5G,192.168.1.20", false},
    };
    // Each tried line is put first and followed by an ordinary machine, so it is always read as
    // the broadcast line. The rows show what counts: a well-formed MAC must stand between the name
    // and the address. Commas alone are not enough, and a MAC ending in 5G makes the line no
    // machine's.
    for (const auto& l : lines)
        EXPECT_EQ(MachineLikeBroadcastLine(TableOfText(std::string(l.line) + "\nb,02:00:00:00:00:09,192.168.1.9\n"))
                      .has_value(),
                  l.looksLikeAMachine)
            << l.line;

    // The first line is consumed as the broadcast line, so this table holds one machine, nas, and
    // the packets for it go to the address found in that line, 192.168.1.20.
    const MachineTable table = TableOfText("pc,02:00:00:00:00:01,192.168.1.20\nnas,02:00:00:00:00:02,192.168.1.21\n");
    const std::optional<Finding> line = MachineLikeBroadcastLine(table);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->Blocks());
    EXPECT_EQ(ListProblems(table, "rousefleet --check"),
              "The broadcast line looks like a machine's line (\"pc,02:00:00:00:00:01,192.168.1.20\"): it is read as "
              "the broadcast line, to 192.168.1.20, and pc is not in the list. Write the broadcast address of the "
              "machines' network (or 255.255.255.255) on a line of its own before the first machine.");
    std::ostringstream out;
    EXPECT_EQ(PrintCheck(table, CheckMachines(table, ComputerWithOnLinkRoutes(), {}), out), kExitNotAllAwake);
    EXPECT_EQ(out.str().rfind("broadcast line 192.168.1.20:\n  - the broadcast line looks like a machine's line", 0),
              0u)
        << out.str();
    EXPECT_NE(out.str().find("nas 192.168.1.21 02:00:00:00:00:02: to 192.168.1.20 port 9 by eth0 (192.168.1.5/24)\n"
                             "  - 192.168.1.20 (the broadcast line) is one machine's address on eth0's network "
                             "192.168.1.0/24, not a broadcast address"),
              std::string::npos)
        << out.str();
    // The warning about the broadcast line belongs to no machine, so the summary adds it
    // separately: one finding on nas and one on the line make 2 findings, on 1 machine and the
    // broadcast line.
    EXPECT_NE(out.str().find("\nChecked 1 machine: 2 findings on 1 machine and the broadcast line.\n"),
              std::string::npos)
        << out.str();
}

// The wake: address is eth0's own, and Computer() holds no route for it. The answer must come from
// the cards, and it must not be reported as a missing route.
TEST(ListCheck, APacketToThisComputersOwnAddressIsSaidToGoByLoopback) {
    const MachineTable table = TableOfText("192.168.1.255\npc,02:00:00:00:00:01,192.168.1.20,wake:192.168.1.5\n");
    std::ostringstream out;
    EXPECT_EQ(PrintCheck(table, CheckMachines(table, Computer(), {}), out), kExitNotAllAwake);
    EXPECT_NE(out.str().find("pc 192.168.1.20 02:00:00:00:00:01: to 192.168.1.5 port 9, by loopback (this computer's own)\n"
                             "  - 192.168.1.5 (its wake: field) is this computer's own address"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("    change: change its wake: field to 192.168.1.255, or remove it\n"), std::string::npos)
        << out.str();
}

// A route lookup with no local routes (Wine's) sends everything by the
// default route: wake:127.0.0.1 was called a directed broadcast through it.
TEST(ListCheck, ThisComputersOwnAndLoopbackAddressesAreKnownBeforeAnyRouteIsAsked) {
    FakeNetwork net;
    net.cards = Computer().cards;
    // The fake is made to give the default route for this computer's own addresses too. If the
    // check consulted those answers, the first four machines would be told about a router, so the
    // expected findings prove that they were settled beforehand.
    for (const Ipv4Bytes to : {Ipv4Bytes{127, 0, 0, 1}, Ipv4Bytes{127, 3, 4, 5}, Ipv4Bytes{192, 168, 1, 5},
                               Ipv4Bytes{10, 0, 0, 5}, Ipv4Bytes{192, 168, 2, 255}})
        net.routes[to] = RouteFound{true, true, {2}, Ipv4Bytes{192, 168, 1, 1}};
    const MachineTable table = TableOfText("192.168.1.255\n"
                                           "loopback,02:00:00:00:00:01,192.168.1.20,wake:127.0.0.1\n"
                                           "all of 127,02:00:00:00:00:02,192.168.1.21,wake:127.3.4.5\n"
                                           "eth0's own,02:00:00:00:00:03,192.168.1.22,wake:192.168.1.5\n"
                                           "eth1's own,02:00:00:00:00:04,192.168.1.23,wake:10.0.0.5\n"
                                           "routed,02:00:00:00:00:05,192.168.2.20,wake:192.168.2.255\n");
    const std::vector<MachineCheck> checks = CheckAgainst(table, net);
    EXPECT_EQ(net.routeQuestions, (std::vector<Ipv4Bytes>{{192, 168, 2, 255}}));
    ASSERT_EQ(checks.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(table.machines[i].name);
        EXPECT_TRUE(checks[i].loopback);
        // A packet that stays inside this computer leaves by no card, so the list of cards must be
        // empty and the default route's flag unset, or the printed line would name eth0 beside "by
        // loopback".
        EXPECT_TRUE(checks[i].leavesBy.empty());
        EXPECT_FALSE(checks[i].byDefaultRoute);
        ASSERT_EQ(checks[i].findings.size(), 1u);
        EXPECT_EQ(checks[i].findings[0].kind, K::ThisComputer);
    }
    ASSERT_EQ(checks[4].findings.size(), 1u);
    EXPECT_EQ(checks[4].findings[0].kind, K::ThroughRouter);
}

// A directed broadcast through a router needs that router to forward it,
// whether the default route or a route of its own leads there: the same
// finding, told the same way but for the route.
TEST(ListCheck, ADirectedBroadcastThroughARouterIsOneFindingWhicheverRouteLeadsThere) {
    const MachineTable table = TableOfText("192.168.1.255\n"
                                           "by default,02:00:00:00:00:01,192.168.2.20,wake:192.168.2.255\n"
                                           "by its route,02:00:00:00:00:02,10.9.0.7,wake:10.9.255.255\n");
    const std::vector<MachineCheck> checks = CheckMachines(table, Computer(), {});
    ASSERT_EQ(checks.size(), 2u);
    ASSERT_EQ(checks[0].findings.size(), 1u);
    ASSERT_EQ(checks[1].findings.size(), 1u);
    const Finding& byDefault = checks[0].findings[0];
    const Finding& byRoute = checks[1].findings[0];
    EXPECT_EQ(byDefault.kind, byRoute.kind);
    EXPECT_EQ(byDefault.hint, byRoute.hint);
    EXPECT_EQ(byDefault.words,
              "192.168.2.255 is the broadcast address of none of this computer's networks and only the default "
              "route leads there: a router must forward it as a directed broadcast");
    EXPECT_EQ(byRoute.words,
              "10.9.255.255 is the broadcast address of none of this computer's networks and the route there goes "
              "through the router 10.0.0.1: a router must forward it as a directed broadcast");
    EXPECT_TRUE(checks[0].byDefaultRoute);
    EXPECT_FALSE(checks[1].byDefaultRoute);
    EXPECT_EQ(checks[1].gateway, (Ipv4Bytes{10, 0, 0, 1}));
}

// A card that is down got advice about routers and wake: fields.
TEST(ListCheck, ACardThatIsDownIsToldAsDownWithNothingAboutRoutersOrFields) {
    const MachineTable table = TableOfText("10.60.0.255\npc,02:00:00:00:00:01,10.60.0.20\n");
    std::ostringstream out;
    EXPECT_EQ(PrintCheck(table, CheckMachines(table, ComputerWithADownCard(), {}), out), kExitNotAllAwake);
    const std::string text = out.str();
    EXPECT_NE(text.find("pc 10.60.0.20 02:00:00:00:00:01: to 10.60.0.255 port 9, by no card\n"
                        "  - eth3, the card of 10.60.0.0/24, is down (the system says so): its packet to "
                        "10.60.0.255 leaves by no card\n"
                        "    change: bring the card up (eth3), then check again\n"),
              std::string::npos)
        << text;
    // The three words searched for are those that the routing and wake: findings use, so their
    // absence shows that CardDown replaced such findings and was not merely added to them.
    for (const char* advice : {"router", "wake:", "default route"})
        EXPECT_EQ(text.find(advice), std::string::npos) << advice << "\n" << text;
    const std::string message = BlockingFindingsMessage(table, CheckMachines(table, ComputerWithADownCard(), {}),
                                                        "rousefleet --check");
    EXPECT_NE(message.find("eth3, the card of 10.60.0.0/24, is down"), std::string::npos) << message;
}

// 10,000 lines of one MAC made a finding on every line naming every other:
// 692 MB printed.
TEST(ListCheck, AValueRepeatedOnManyLinesIsOneFindingWithACountAndTheFirstLines) {
    constexpr int kLines = 10000;
    std::string list = "192.168.1.255\n";
    // The addresses cycle through .1 to .200, so 10000 lines give each address 10000 / 200 = 50
    // times, while the name and MAC are the same on all of them. That sets up one large group for
    // each of those two and 200 smaller ones for the address.
    for (int i = 0; i < kLines; ++i) list += "pc,02:00:00:00:00:01,192.168.1." + std::to_string(i % 200 + 1) + "\n";
    const MachineTable table = TableOfText(list);
    const std::vector<MachineCheck> checks = CheckMachines(table, Computer(), {});
    std::map<FindingKind, std::vector<std::string>> found;
    for (const MachineCheck& check : checks)
        for (const Finding& finding : check.findings) found[finding.kind].push_back(finding.words);
    ASSERT_EQ(found[K::SameMac].size(), 1u);
    // Five lines are named and the rest are counted: 10000 - 5 = 9995. Names identify the lines of
    // a repeated MAC; for a repeated name they would be all alike, so that finding lists addresses
    // instead.
    EXPECT_EQ(found[K::SameMac][0].rfind("its MAC 02:00:00:00:00:01 is on 10000 lines (pc, pc, pc, pc, pc and 9995 "
                                         "more): ",
                                         0),
              0u)
        << found[K::SameMac][0];
    ASSERT_EQ(found[K::SameName].size(), 1u);
    EXPECT_EQ(found[K::SameName][0],
              "its name is on 10000 lines (192.168.1.1, 192.168.1.2, 192.168.1.3, 192.168.1.4, 192.168.1.5 and 9995 "
              "more): --wake pc wakes all 10000 of them");
    EXPECT_EQ(found[K::SameAddress].size(), 200u) << "one for each address written 50 times";
    // The first machine is the first line of all three kinds of group, so it carries SameMac,
    // SameName and its address's SameAddress together.
    EXPECT_EQ(checks.front().findings.size(), 3u);

    std::ostringstream out;
    PrintCheck(table, checks, out);
    // The limit is 100 bytes a machine, 1,000,000 in total. Text that named every other line on
    // each line would grow with the square of the number of lines and pass it at once.
    EXPECT_LT(out.str().size(), std::size_t{kLines} * 100) << "a line's worth of text for each machine";
}

// The load's list of problems points at --check for what it leaves out: a
// list of 300 names instead of addresses gave a box taller than the screen.
TEST(ListCheck, TheLoadsProblemsAreBoundedAndCheckListsThemAll) {
    std::string list = "192.168.1.255\n";
    // Twelve names that are no addresses plus one bad tcp: field make 13 problems. The shared MAC
    // is not among them: it is a finding for --check and not a fault in reading the list.
    for (int i = 0; i < 12; ++i) list += "n" + std::to_string(i) + ",02:00:00:00:00:01,host" + std::to_string(i) + "\n";
    list += "port,02:00:00:00:00:02,192.168.1.20,tcp:0\n";
    const MachineTable table = TableOfText(list);
    const std::string message = ListProblems(table, "rousefleet-cli.exe --check");
    EXPECT_NE(message.find("The address of n9 (\"host9\") is not an IPv4 address"), std::string::npos) << message;
    EXPECT_EQ(message.find("n10"), std::string::npos) << message;
    // n0 to n9 fill ten lines, with nine breaks between them and a tenth before the closing "and 3
    // more" line. The three left over are n10, n11 and the port. If the limit changes, the names
    // and the count expected here have to change with it.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), static_cast<long>(kLoadMessageLines)) << message;
    EXPECT_NE(message.find("\nand 3 more (rousefleet-cli.exe --check lists them all)"), std::string::npos) << message;

    const std::vector<MachineCheck> checks = CheckMachines(table, Computer(), {});
    ASSERT_EQ(checks.size(), 13u);
    // Asks for the kind and also that it does not block: a machine that cannot be probed can still
    // be sent its packet.
    const auto has = [](const MachineCheck& check, FindingKind kind) {
        return std::any_of(check.findings.begin(), check.findings.end(),
                           [kind](const Finding& f) { return f.kind == kind && !f.Blocks(); });
    };
    // Indexes 11 and 12 are n11 and the port's machine, two of those that the message above left
    // out. --check must still have a finding for each of them.
    EXPECT_TRUE(has(checks[11], FindingKind::NoProbeAddress));
    EXPECT_TRUE(has(checks[12], FindingKind::NoTcpPort));
    EXPECT_FALSE(has(checks[12], FindingKind::NoProbeAddress));

    const MachineTable few = TableOfText("192.168.1.255\na,02:00:00:00:00:01,host\n");
    EXPECT_EQ(ListProblems(few, "rousefleet --check"),
              "The address of a (\"host\") is not an IPv4 address: it cannot be probed and shows as unknown.");
}

// --check from the script runner: the list read, nothing probed, nothing
// sent, nothing waited for; the answer on standard output.
class CheckCommand : public TempDirTest {
protected:
    // The command takes a Pause like the commands that wait, so one has to be supplied. This one
    // fails the test as soon as Until is called, which turns an unwanted wait into an error and
    // not a slow run.
    struct NoPause : Pause {
        double Seconds() override { return 0; }
        void Until(double) override { ADD_FAILURE() << "--check waits for nothing"; }
    };
    // Clears both streams first, so what a test reads afterwards comes from the latest call alone.
    // platform_ and net_ are not cleared: their messages and records add up over the calls of one
    // test.
    int Check(const std::string& list) {
        out_.str("");
        err_.str("");
        return RunScriptCommand(ScriptCommand::Check, WakeRequest{}, list, platform_, net_, pause_, out_, err_);
    }
    FakePlatform platform_;
    FakeNetwork net_;
    NoPause pause_;
    std::ostringstream out_, err_;
};

TEST_F(CheckCommand, ReadsTheListAndSendsAndProbesNothing) {
    // The cards are given but no routes, and clean.txt still comes out as leaving by eth0: the
    // broadcast address of a card's own network is recognised from its address and prefix.
    net_.cards = Computer().cards;
    // Both machines would answer a probe. That makes the empty probe records at the end
    // meaningful, and shows that far.txt's machine is reported for its address whether or not it
    // is awake.
    net_.answering = {"192.168.1.20", "192.168.7.20"};
    Write("clean.txt", "192.168.1.255\npc,02:00:00:00:00:01,192.168.1.20\n");
    Write("far.txt", "192.168.1.255\nfar,02:00:00:00:00:01,192.168.7.20\n");
    Write("none.txt", "192.168.1.255\n");
    EXPECT_EQ(Check("clean.txt"), kExitOk);
    EXPECT_EQ(out_.str(), "pc 192.168.1.20 02:00:00:00:00:01: to 192.168.1.255 port 9 by eth0 (192.168.1.5/24)\n"
                          "Checked 1 machine: nothing found.\n");
    EXPECT_EQ(Check("far.txt"), kExitNotAllAwake);
    EXPECT_NE(out_.str().find("\n  - its address 192.168.7.20 is on none of this computer's networks"),
              std::string::npos)
        << out_.str();
    EXPECT_EQ(err_.str(), "");
    // A readable file with a broadcast line and no machine gives the same exit code as a file that
    // is missing. The two differ in where they are told: this one on the error stream, the missing
    // one through the platform's messages.
    EXPECT_EQ(Check("none.txt"), kExitUnreadableList);
    EXPECT_EQ(err_.str(), "rousefleet: no machines in none.txt\n");
    EXPECT_EQ(Check("missing.txt"), kExitUnreadableList);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"Could not open the filemissing.txt"});
    // These records span all four calls, so they hold for the lists that failed as well as for
    // those that were checked.
    EXPECT_TRUE(net_.wakes.empty());
    EXPECT_TRUE(net_.probedAtStart.empty());
    EXPECT_TRUE(net_.tickProbes.empty());
}

}  // namespace

namespace {

// Where each of the new fields' packets goes, in --check's words: the port,
// "with a password" and never the password, a frame by its card, and what
// keeps a frame from arriving.
TEST(ListCheck, SaysTheDatagramsPortTheFramesCardAndWhetherWithAPassword) {
    // One machine for each way a field can change the sending: another port, a frame by the card
    // of the machine's network, a frame by a named card, a card that does not exist, a frame whose
    // destination lies behind a router, and two unreadable fields on one line. The password
    // appears once as six bytes and once in IPv4 form.
    const MachineTable table = TableOfText("192.168.1.255\n"
                                       "secure,02:00:00:00:00:01,192.168.1.20,password:11:22:33:44:55:66,port:7\n"
                                       "frame,02:00:00:00:00:02,192.168.1.21,via:ether,password:192.0.2.7\n"
                                       "named,02:00:00:00:00:03,10.0.0.22,via:ether:eth1\n"
                                       "gone,02:00:00:00:00:04,192.168.1.23,via:ether:eth9\n"
                                       "routed,02:00:00:00:00:05,10.9.0.24,via:ether,wake:10.9.255.255\n"
                                       "typo,02:00:00:00:00:06,192.168.1.25,password:ab:cd,via:udp\n");
    // Not const, because the second half of the test sets a refusal on the same computer and
    // checks the same table again.
    HostNetworks host = Computer();
    std::ostringstream out;
    EXPECT_EQ(PrintCheck(table, CheckMachines(table, host, {}), out), kExitNotAllAwake);
    const std::string text = out.str();
    // Several of these texts run on into the start of the next machine's line. That is deliberate:
    // a finding printed in between would break the match, so it also proves that secure, frame and
    // named have none.
    for (const char* line :
         {"secure 192.168.1.20 02:00:00:00:00:01: to 192.168.1.255 port 7 by eth0 (192.168.1.5/24), with a password\n"
          "frame 192.168.1.21",
          "frame 192.168.1.21 02:00:00:00:00:02: Ethernet frame by eth0 (192.168.1.5/24), with a password\n"
          "named 10.0.0.22",
          "named 10.0.0.22 02:00:00:00:00:03: Ethernet frame by eth1 (10.0.0.5/16)\ngone",
          "gone 192.168.1.23 02:00:00:00:00:04: Ethernet frame, by no card\n"
          "  - no card here is named eth9 (via:ether:eth9): its frame leaves by none\n",
          "routed 10.9.0.24 02:00:00:00:00:05: Ethernet frame by eth1 (10.0.0.5/16)\n"
          "  - its broadcast's way leads to a router (10.0.0.1), and no router forwards an Ethernet frame",
          "typo 192.168.1.25 02:00:00:00:00:06: no packet\n"
          "  - its password: field is neither six bytes written as a MAC nor four as an IPv4 address: no packet is "
          "sent\n",
          "  - its via: field (\"udp\") is neither ether nor ether:IFACE: no packet is sent\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    // The malformed password is searched for too: a field that cannot be used must be described
    // without being quoted, unlike the via: field, whose value is shown.
    for (const char* secret : {"11:22:33:44:55:66", "192.0.2.7", "ab:cd"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(text.find("a router must forward it"), std::string::npos) << "said of datagrams only";

    // Where this computer sends no frame, each frame's machine is told so.
    host.frameRefusal = "no frames here";
    std::ostringstream refused;
    PrintCheck(table, CheckMachines(table, host, {}), refused);
    std::size_t told = 0;
    // Counts the occurrences by searching again from one place past the last. The machines with
    // via:ether are frame, named, gone and routed, which makes four; secure sends a datagram and
    // typo no packet, so neither is told.
    for (auto at = refused.str().find("which this program cannot send here"); at != std::string::npos;
         at = refused.str().find("which this program cannot send here", at + 1))
        ++told;
    EXPECT_EQ(told, 4u) << refused.str();
}

}  // namespace

namespace {

// Takes the address from the reader's result without testing it, so it is meant for literals known
// to be valid. A text that is no IPv6 address has no value to dereference here.
Ipv6Bytes Bytes6(const std::string& text) { return ReadIpv6WakeAddress(text).address->bytes; }

// Computer() with IPv6: lo ::1/128, eth0 fe80::5/64 and 2001:db8:1::5/64,
// eth1 fe80::6/64 and fd00:10::5/64; eth9 up with IPv4 alone.
HostNetworks ComputerWithIpv6() {
    HostNetworks host = Computer();
    // Builds a card entry whose IPv4 field is left empty and whose family says which of the two
    // addresses counts. The broadcast flag is false, since IPv6 has no broadcast and reaches a
    // link by its multicast group instead.
    const auto six = [](std::string card, unsigned index, std::string address, unsigned prefix) {
        CardAddress c{std::move(card), index, {}, prefix, false};
        c.family = AddressFamily::Ipv6;
        c.address6 = ReadIpv6WakeAddress(address).address->bytes;
        return c;
    };
    host.cards.push_back(six("lo", 1, "::1", 128));
    // The link-local address comes before the global one, and a packet to the all-nodes group is
    // printed with the first: eth0 (fe80::5/64). For a single address the expected lines show
    // instead the card's address whose network holds the destination or the router.
    host.cards.push_back(six("eth0", 2, "fe80::5", 64));
    host.cards.push_back(six("eth0", 2, "2001:db8:1::5", 64));
    host.cards.push_back(six("eth1", 3, "fe80::6", 64));
    host.cards.push_back(six("eth1", 3, "fd00:10::5", 64));
    // A card that exists and is up but has no IPv6 entry. It separates NoIpv6Card, for the zone
    // eth9, from ZoneNamesNoCard, for a zone such as eth7 that matches nothing here.
    host.cards.push_back({"eth9", 9, {10, 99, 0, 5}, 24, true});
    // Beyond eth0's network, the default route's router fe80::1.
    RouteFound byDefault;
    byDefault.found = byDefault.onlyDefault = true;
    byDefault.cards = {2};
    byDefault.gateway6 = Bytes6("fe80::1");
    // IPv6 routes are keyed by the destination's text and IPv4 ones by its bytes, so a test must
    // use the same spelling here as in its wake: field.
    host.routes6["2001:db8:9::ff"] = byDefault;
    return host;
}

}  // namespace

// What --check says of IPv6 machines: the all-nodes group reaches this
// computer's links only, a link-local address needs its zone and the zone a
// card with IPv6, and a group other than all-nodes may not be heard. Said;
// nothing is refused.
TEST(ListCheck, Ipv6MachinesFindings) {
    // A machine without wake: is sent to ff02::1, with the zone of its own address if it has one.
    // So "far" is off every link, while "far woken" names a single address that the default route
    // can carry and has no finding. The zones eth1 and 3 mean the same card, by name and by index.
    const MachineTable table = TableOfText(
        "ga,02:00:00:00:00:01,2001:db8:1::20\n"
        "ula,02:00:00:00:00:02,fd00:10::20\n"
        "link,02:00:00:00:00:03,fe80::20%eth1\n"
        "index,02:00:00:00:00:04,fe80::21%3\n"
        "no zone,02:00:00:00:00:05,fe80::22\n"
        "no card,02:00:00:00:00:06,fe80::23%eth7\n"
        "no ipv6,02:00:00:00:00:07,fe80::24%eth9\n"
        "far,02:00:00:00:00:08,2001:db8:9::20\n"
        "far woken,02:00:00:00:00:09,2001:db8:9::21,wake:2001:db8:9::ff\n"
        "group,02:00:00:00:00:0a,fd00:10::22,wake:ff02::2\n"
        "all nodes,02:00:00:00:00:0b,fd00:10::23,wake:ff02::1%eth1\n");
    const std::vector<MachineCheck> checks = CheckMachines(table, ComputerWithIpv6(), {});
    Found found;
    for (std::size_t i = 0; i < checks.size(); ++i)
        for (const Finding& finding : checks[i].findings) found.emplace_back(table.machines[i].name, finding.kind);
    EXPECT_EQ(found, (Found{{"no zone", FindingKind::NoZone},
                            {"no card", FindingKind::ZoneNamesNoCard},
                            {"no ipv6", FindingKind::NoIpv6Card},
                            {"far", FindingKind::OffNetwork},
                            {"group", FindingKind::OtherGroup}}));
    EXPECT_FALSE((Finding{FindingKind::NoZone, "w", "h"}.Blocks()));
    EXPECT_FALSE((Finding{FindingKind::OtherGroup, "w", "h"}.Blocks()));
    EXPECT_TRUE((Finding{FindingKind::ZoneNamesNoCard, "w", "h"}.Blocks()));
    EXPECT_TRUE((Finding{FindingKind::NoIpv6Card, "w", "h"}.Blocks()));

    std::ostringstream out;
    EXPECT_EQ(PrintCheck(table, checks, out), kExitNotAllAwake);
    const std::string text = out.str();
    for (const char* line :
         {"ga 2001:db8:1::20 02:00:00:00:00:01: to ff02::1 port 9 by eth0 (fe80::5/64), eth1 (fe80::6/64)\n",
          "link fe80::20%eth1 02:00:00:00:00:03: to ff02::1%eth1 port 9 by eth1 (fe80::6/64)\n",
          "index fe80::21%3 02:00:00:00:00:04: to ff02::1%3 port 9 by eth1 (fe80::6/64)\n",
          "far woken 2001:db8:9::21 02:00:00:00:00:09: to 2001:db8:9::ff port 9 by eth0 (fe80::5/64) via fe80::1 "
          "(the default route)\n",
          "no ipv6 fe80::24%eth9 02:00:00:00:00:07: to ff02::1%eth9 port 9 by eth9 (10.99.0.5/24)\n  - its packet "
          "leaves by eth9, which has no IPv6"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    // A computer with no IPv6 at all: the group leaves by no card.
    const MachineTable one = TableOfText("ga,02:00:00:00:00:01,2001:db8:1::20\n");
    // Other findings may follow, so the test asks only that the first one is about IPv6. Here no
    // card has any, whereas the case above concerns a single card of a computer that does have it.
    const std::vector<MachineCheck> none = CheckMachines(one, Computer(), {});
    ASSERT_EQ(none.size(), 1u);
    ASSERT_FALSE(none[0].findings.empty());
    EXPECT_EQ(none[0].findings[0].kind, FindingKind::NoIpv6Card);
}

// A zone is the list's text: the destination it is part of once wrote its
// C1 controls raw (U+009B is CSI, as ESC [ is), clearing the terminal.
TEST(ListCheck, AZoneInADestinationIsEscapedAsTheListsOtherTexts) {
    // The literals are split after \x9b because the 2 that follows is a hex digit and would be
    // taken into the escape. The first machine's zone passes from its own address to the group it
    // is sent to; the second's stands in the wake: field, so both sources of a destination are
    // covered.
    const MachineTable table = TableOfText(
        "link,02:00:00:00:00:01,fe80::20%\xc2\x9b" "2J\x7f\n"
        "woken,02:00:00:00:00:02,fd00:10::20,wake:ff02::1%\xc2\x9b" "2J\n");
    std::ostringstream out;
    PrintCheck(table, CheckMachines(table, ComputerWithIpv6(), {}), out);
    const std::string text = out.str();
    // The doubled backslashes stand for visible text: the output must show the characters \xc2\x9b
    // and not the two bytes. The zone is expected escaped in both places on the line, the
    // machine's address and the destination.
    EXPECT_NE(text.find("link fe80::20%\\xc2\\x9b2J\\x7f 02:00:00:00:00:01: to ff02::1%\\xc2\\x9b2J\\x7f port 9"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(": to ff02::1%\\xc2\\x9b2J port 9"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x7f'), std::string::npos) << text;
}

namespace {

// One machine's IPv6 address in a wake: field goes where the routes say:
// --check names the card and the router, or says that no route leads
// there; the routes are asked once for each such address, never for a group.
struct Route6Case {
    const char* label;
    const char* line;  // the machine's line
    std::optional<RouteFound> route;  // what the routes say of its wake: address; nothing: no route
    const char* said;  // its line of the output and what follows
    // The first machine's findings, in order. An empty vector also means that the command's exit
    // code is the one for a clean list.
    std::vector<FindingKind> kinds;
};

void PrintTo(const Route6Case& c, std::ostream* os) { *os << c.label; }

// Without a gateway the route is on-link, and with one it passes a router; byDefault tells whether
// the default route is all that leads there. Leaving both out gives the plainest case, a neighbour
// on the named card.
RouteFound Route6(std::vector<unsigned> cards, std::optional<std::string> gateway = std::nullopt, bool byDefault = false) {
    RouteFound route;
    route.found = true;
    route.onlyDefault = byDefault;
    route.cards = std::move(cards);
    if (gateway) route.gateway6 = Bytes6(*gateway);
    return route;
}

// Marks that the system gave no answer, which is not the same as answering that there is no route.
// The printed line then names no card, and no finding is raised, since nothing is known to be
// wrong.
RouteFound Unknown6() {
    RouteFound route;
    route.unknown = true;
    return route;
}

class CheckIpv6Routes : public testing::TestWithParam<Route6Case> {};

// The case's machine is checked together with two that are sent to the all-nodes group. They must
// stay without findings and cause no route question, so what the test sees comes from the first
// machine alone.
TEST_P(CheckIpv6Routes, SaysWhichCardTheRouteUsesOrThatNoneLeadsThere) {
    const Route6Case& c = GetParam();
    const MachineTable table = TableOfText(std::string(c.line) + "\n" +
                                           "group,02:00:00:00:00:0b,fd00:10::23,wake:ff02::1%eth1\n" +
                                           "plain,02:00:00:00:00:0c,fd00:10::24\n");
    // The fake's routes are keyed by this same text, so the answer set below is the one
    // CheckAgainst receives. at and value throw if the case's line was not read as a machine with
    // a wake: field, which ends the test there.
    const std::string to = table.machines.at(0).wakeText.value();
    FakeNetwork net;
    net.cards = ComputerWithIpv6().cards;
    // A case without a route leaves the map untouched, so the lookup finds nothing and the
    // destination is told as NoRoute.
    if (c.route) net.routes6[to] = *c.route;
    const std::vector<MachineCheck> checks = CheckAgainst(table, net);
    // This holds for each case, the computer's own address included: for IPv6 the route is asked
    // there too and the answer names card 1, whereas the IPv4 test above settles such addresses
    // before asking.
    EXPECT_EQ(net.routeQuestions6, std::vector<std::string>{to}) << "asked once, for it alone";
    EXPECT_EQ(net.tableReads, 2u) << "each neighbour table read once";
    ASSERT_EQ(checks.size(), 3u);
    std::vector<FindingKind> kinds;
    for (const Finding& finding : checks[0].findings) kinds.push_back(finding.kind);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_TRUE(checks[1].findings.empty() && checks[2].findings.empty());
    std::ostringstream out;
    EXPECT_EQ(PrintCheck(table, checks, out), c.kinds.empty() ? kExitOk : kExitNotAllAwake);
    EXPECT_NE(out.str().find(c.said), std::string::npos) << c.said << "\n" << out.str();
}

// The cases come in near pairs. The same on-link route gives no finding for fd00:10::40, another
// machine that may be awake, but OwnAddressOnLink when the address is the sleeper's own. Through a
// router, another machine's address again passes, while the machine's own is told as ThroughRouter
// because the last router would need its MAC while it sleeps.
INSTANTIATE_TEST_SUITE_P(
    Routes, CheckIpv6Routes,
    testing::Values(
        Route6Case{"another machine's address on the link of a card",
                   "near,02:00:00:00:00:01,fd00:10::30,wake:fd00:10::40",
                   Route6({3}),
                   "near fd00:10::30 02:00:00:00:00:01: to fd00:10::40 port 9 by eth1 (fd00:10::5/64)\n",
                   {}},
        Route6Case{"its own address on the link of a card",
                   "own,02:00:00:00:00:08,fd00:10::32,wake:fd00:10::32",
                   Route6({3}),
                   "own fd00:10::32 02:00:00:00:00:08: to fd00:10::32 port 9 by eth1 (fd00:10::5/64)\n  - "
                   "fd00:10::32 (its wake: field) is the machine's own address on eth1's link: asleep, it answers no "
                   "neighbour solicitation",
                   {FindingKind::OwnAddressOnLink}},
        Route6Case{"another machine's address through a router of its own",
                   "lab,02:00:00:00:00:02,2001:db8:7::20,wake:2001:db8:7::1",
                   Route6({2}, "2001:db8:1::1"),
                   "lab 2001:db8:7::20 02:00:00:00:00:02: to 2001:db8:7::1 port 9 by eth0 (2001:db8:1::5/64) via "
                   "2001:db8:1::1\n",
                   {}},
        Route6Case{"its own address through the default route",
                   "far,02:00:00:00:00:03,2001:db8:7::21,wake:2001:db8:7::21",
                   Route6({2}, "fe80::1", true),
                   "far 2001:db8:7::21 02:00:00:00:00:03: to 2001:db8:7::21 port 9 by eth0 (fe80::5/64) via fe80::1 "
                   "(the default route)\n  - 2001:db8:7::21 is its own address, and only the default route leads "
                   "there: the last router must hand the packet to a machine that is asleep\n    change: keep a "
                   "static neighbour (NDP) entry",
                   {FindingKind::ThroughRouter}},
        Route6Case{"no route leads there",
                   "lost,02:00:00:00:00:04,2001:db8:8::20,wake:2001:db8:8::20",
                   std::nullopt,
                   "lost 2001:db8:8::20 02:00:00:00:00:04: to 2001:db8:8::20 port 9, by no card\n  - no route leads "
                   "to 2001:db8:8::20 (its wake: field): the system sends its packet nowhere\n",
                   {FindingKind::NoRoute}},
        Route6Case{"the route's card has no IPv6",
                   "odd,02:00:00:00:00:05,2001:db8:8::21,wake:2001:db8:8::99",
                   Route6({9}),
                   "odd 2001:db8:8::21 02:00:00:00:00:05: to 2001:db8:8::99 port 9 by eth9 (10.99.0.5/24)\n  - its "
                   "packet leaves by eth9, which has no IPv6 or is down",
                   {FindingKind::NoIpv6Card}},
        Route6Case{"this computer's own address",
                   "self,02:00:00:00:00:06,fd00:10::31,wake:2001:db8:1::5",
                   Route6({1}),
                   "self fd00:10::31 02:00:00:00:00:06: to 2001:db8:1::5 port 9, by loopback (this computer's own)\n",
                   {FindingKind::ThisComputer}},
        Route6Case{"a system that would not say",
                   "quiet,02:00:00:00:00:07,2001:db8:8::22,wake:2001:db8:8::22",
                   Unknown6(),
                   "quiet 2001:db8:8::22 02:00:00:00:00:07: to 2001:db8:8::22 port 9\n",
                   {}}),
    [](const testing::TestParamInfo<Route6Case>& info) {
        // Turns the label into a name that the test library accepts, as for ListCheckRule. The
        // cast to unsigned char matters because isalnum is undefined for negative values other
        // than EOF.
        std::string name = info.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace

// --check said nothing of an IPv6 machine whose address answered from
// another MAC: only the IPv4 neighbour table was read.
TEST(ListCheck, AnIpv6MachineThatAnsweredFromAnotherMacIsTold) {
    FakeNetwork net;
    net.cards = ComputerWithIpv6().cards;
    // Keyed by the address's text, in the same map the IPv4 test fills. The list gives this
    // machine a MAC ending in 01 and the table one ending in 99, so it is told; the second
    // machine's two MACs agree, and it shows that an answer alone raises nothing.
    net.answeredFrom["fd00:10::20"] = MacBytes{0x02, 0, 0, 0, 0, 0x99};
    net.answeredFrom["fd00:10::21"] = MacBytes{0x02, 0, 0, 0, 0, 0x02};  // its own
    const MachineTable table = TableOfText("reused,02:00:00:00:00:01,fd00:10::20\n"
                                           "own,02:00:00:00:00:02,fd00:10::21\n");
    const std::vector<MachineCheck> checks = CheckAgainst(table, net);
    ASSERT_EQ(checks.size(), 2u);
    ASSERT_EQ(checks[0].findings.size(), 1u);
    EXPECT_EQ(checks[0].findings[0].kind, FindingKind::OtherAnsweringMac);
    // The words quote the MAC that answered and name the neighbour table as the source, so the
    // reader can tell that this rests on what the system remembered and not on a new probe.
    EXPECT_EQ(checks[0].findings[0].words,
              "its address fd00:10::20 answered from MAC 02:00:00:00:00:99, not the list's (this computer's "
              "neighbour table)");
    EXPECT_TRUE(checks[1].findings.empty());
}
