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
    const RouteFound byDefault{true, true, {2}, Ipv4Bytes{192, 168, 1, 1}};
    host.routes[{192, 168, 2, 255}] = byDefault;
    host.routes[{192, 168, 3, 20}] = byDefault;
    host.routes[{10, 9, 255, 255}] = RouteFound{true, false, {3}, Ipv4Bytes{10, 0, 0, 1}};
    host.routes[{192, 168, 1, 30}] = RouteFound{true, false, {2}, std::nullopt};
    return host;
}

using Found = std::vector<std::pair<std::string, FindingKind>>;  // machine name, kind

}  // namespace

// Failures name the kinds.
void PrintTo(FindingKind kind, std::ostream* os) {
    static const char* const kNames[] = {"NoDestination", "MalformedMac", "ImpossibleMac",    "OffNetwork",
                                         "NoRoute",       "OnlyDefaultRoute", "OtherCard",   "SameMac",
                                         "SameAddress",   "SameName",     "OtherAnsweringMac", "NoProbeAddress",
                                         "NoTcpPort"};
    *os << kNames[static_cast<int>(kind)];
}

namespace {

struct CheckCase {
    const char* label;
    std::string list;
    std::map<std::string, MacBytes> neighbours;  // address -> MAC the table holds
    Found found;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }

class ListCheckRule : public testing::TestWithParam<CheckCase> {};

TEST_P(ListCheckRule, FindsEveryReasonAndNothingElse) {
    const CheckCase& c = GetParam();
    const MachineTable table = TableOfText(c.list);
    std::vector<std::optional<MacBytes>> answered;
    for (const Machine& machine : table.machines) {
        const auto mac = c.neighbours.find(machine.ip);
        answered.push_back(mac == c.neighbours.end() ? std::nullopt : std::optional<MacBytes>(mac->second));
    }
    const std::vector<MachineCheck> checks = CheckMachines(table, Computer(), answered);
    ASSERT_EQ(checks.size(), table.machines.size());
    Found found;
    for (std::size_t i = 0; i < checks.size(); ++i)
        for (const Finding& finding : checks[i].findings) {
            found.emplace_back(table.machines[i].name, finding.kind);
            EXPECT_FALSE(finding.words.empty());
            EXPECT_FALSE(finding.hint.empty());
        }
    EXPECT_EQ(found, c.found);
}

using K = FindingKind;
const MacBytes kOther{0x02, 0, 0, 0, 0, 0x99};
const MacBytes kListed{0x02, 0, 0, 0, 0, 0x01};

INSTANTIATE_TEST_SUITE_P(
    Reasons, ListCheckRule,
    testing::Values(
        CheckCase{"a clean list finds nothing",
                  "192.168.1.255\n"
                  "pc,02:00:00:00:00:01,192.168.1.20\n"
                  "lab,02:00:00:00:00:02,10.9.0.7,wake:10.9.255.255\n"
                  "own,02:00:00:00:00:03,192.168.1.30,wake:192.168.1.30\n"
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
                  {{"lab", K::OnlyDefaultRoute}}},
        CheckCase{"its own address only the default route leads to",
                  "192.168.1.255\nlab,02:00:00:00:00:01,192.168.3.20,wake:192.168.3.20\n",
                  {},
                  {{"lab", K::OnlyDefaultRoute}}},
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
        CheckCase{"the same MAC on two lines",
                  "192.168.1.255\na,02:00:00:00:00:01,192.168.1.20\nb,02-00-00-00-00-01,192.168.1.21\n",
                  {},
                  {{"a", K::SameMac}, {"b", K::SameMac}}},
        CheckCase{"the same address on two lines, however written",
                  "192.168.1.255\na,02:00:00:00:00:01,192.168.1.20\nb,02:00:00:00:00:02,192.168.1.020\n",
                  {},
                  {{"a", K::SameAddress}, {"b", K::SameAddress}}},
        CheckCase{"the same name on two lines",
                  "192.168.1.255\npc,02:00:00:00:00:01,192.168.1.20\npc,02:00:00:00:00:02,192.168.1.21\n",
                  {},
                  {{"pc", K::SameName}, {"pc", K::SameName}}},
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
        std::string name = info.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(ListCheck, OnlyWhatKeepsAPacketFromArrivingBlocksIt) {
    const struct {
        FindingKind kind;
        bool blocks;
    } kinds[] = {{K::NoDestination, true},    {K::MalformedMac, true},     {K::ImpossibleMac, true},
                 {K::OffNetwork, true},       {K::NoRoute, true},          {K::OtherCard, true},
                 {K::OnlyDefaultRoute, false}, {K::SameMac, false},        {K::SameAddress, false},
                 {K::SameName, false},        {K::OtherAnsweringMac, false}};
    for (const auto& k : kinds) EXPECT_EQ((Finding{k.kind, "w", "h"}.Blocks()), k.blocks) << int(k.kind);
}

TEST(ListCheck, SaysWhereEachPacketGoesByWhichCardsAndWhatToChange) {
    const MachineTable table = TableOfText("255.255.255.255\n"
                                       "pc,02:00:00:00:00:01,192.168.1.20\n"
                                       "lab,02:00:00:00:00:02,192.168.2.20,wake:192.168.2.255\n"
                                       "far,02:00:00:00:00:03,172.16.0.20,wake:172.16.0.255\n");
    std::ostringstream out;
    EXPECT_EQ(PrintCheck(table, CheckMachines(table, Computer(), {}), out), kExitNotAllAwake);
    const std::string text = out.str();
    EXPECT_NE(text.find("pc 192.168.1.20 02:00:00:00:00:01: to 255.255.255.255 by eth0 (192.168.1.5/24), eth1 "
                        "(10.0.0.5/16)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("lab 192.168.2.20 02:00:00:00:00:02: to 192.168.2.255 by eth0 (192.168.1.5/24) via "
                        "192.168.1.1 (the default route)\n  - 192.168.2.255 is the broadcast address of none"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    change: allow directed broadcasts"), std::string::npos) << text;
    EXPECT_NE(text.find("far 172.16.0.20 02:00:00:00:00:03: to 172.16.0.255, by no card\n  - no route leads to "
                        "172.16.0.255 (its wake: field)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nChecked 3 machines: 2 findings on 2 machines.\n"), std::string::npos) << text;
}

TEST(ListCheck, ACleanListSaysSoAndExitsZero) {
    const MachineTable table = TableOfText("192.168.1.255\npc,02:00:00:00:00:01,192.168.1.20\n");
    std::ostringstream out;
    EXPECT_EQ(PrintCheck(table, CheckMachines(table, Computer(), {}), out), kExitOk);
    EXPECT_EQ(out.str(), "pc 192.168.1.20 02:00:00:00:00:01: to 192.168.1.255 by eth0 (192.168.1.5/24)\n"
                         "Checked 1 machine: nothing found.\n");
}

TEST(ListCheck, AComputerThatGivesNoCardsHasEveryMachineOffItsNetworks) {
    const MachineTable table = TableOfText("255.255.255.255\npc,02:00:00:00:00:01,192.168.1.20\n");
    const std::vector<MachineCheck> checks = CheckMachines(table, HostNetworks{}, {});
    ASSERT_EQ(checks.size(), 1u);
    ASSERT_EQ(checks[0].findings.size(), 2u);
    EXPECT_EQ(checks[0].findings[0].kind, K::NoRoute) << "no card can broadcast";
    EXPECT_EQ(checks[0].findings[1].kind, K::OffNetwork);
}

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
    for (int i = 0; i < 8; ++i)
        list += "far" + std::to_string(i) + ",02:00:00:00:00:0" + std::to_string(i) + ",192.168.7." +
                std::to_string(i + 1) + "\n";
    list += "twin,02:00:00:00:00:01,192.168.1.40\n";  // the same MAC as far1: may not arrive, not said
    const MachineTable table = TableOfText(list);
    const std::string message =
        BlockingFindingsMessage(table, CheckMachines(table, Computer(), {}), "rousefleet-cli.exe --check", 5);
    EXPECT_EQ(message.rfind("These packets cannot reach their machines (rousefleet-cli.exe --check says more):", 0),
              0u)
        << "the command this system has: " << message;
    EXPECT_EQ(message.find("far5"), std::string::npos) << message;
    EXPECT_NE(message.find("\nfar4: its address 192.168.7.5 is on none"), std::string::npos) << message;
    EXPECT_NE(message.find("\nand 3 more"), std::string::npos) << message;
    EXPECT_EQ(message.find("twin"), std::string::npos) << message;
    EXPECT_EQ(message.find("also on the line"), std::string::npos) << message;

    const MachineTable broken = TableOfText("300.1.2.3\npc,02:00:00:00:00:01,192.168.1.20\n");
    EXPECT_EQ(BlockingFindingsMessage(broken, CheckMachines(broken, Computer(), {}), "rousefleet --check"), "")
        << "a broadcast line that is no address is told at load on its own";

    const MachineTable clean = TableOfText("192.168.1.255\npc,02:00:00:00:00:01,192.168.1.20\n");
    EXPECT_EQ(BlockingFindingsMessage(clean, CheckMachines(clean, Computer(), {}), "rousefleet --check"), "");
}

// The load's list of problems points at --check for what it leaves out: a
// list of 300 names instead of addresses gave a box taller than the screen.
TEST(ListCheck, TheLoadsProblemsAreBoundedAndCheckListsThemAll) {
    std::string list = "192.168.1.255\n";
    for (int i = 0; i < 12; ++i) list += "n" + std::to_string(i) + ",02:00:00:00:00:01,host" + std::to_string(i) + "\n";
    list += "port,02:00:00:00:00:02,192.168.1.20,tcp:0\n";
    const MachineTable table = TableOfText(list);
    const std::string message = ListProblems(table, "rousefleet-cli.exe --check");
    EXPECT_NE(message.find("The address of n9 (\"host9\") is not an IPv4 address"), std::string::npos) << message;
    EXPECT_EQ(message.find("n10"), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), static_cast<long>(kLoadMessageLines)) << message;
    EXPECT_NE(message.find("\nand 3 more (rousefleet-cli.exe --check lists them all)"), std::string::npos) << message;

    const std::vector<MachineCheck> checks = CheckMachines(table, Computer(), {});
    ASSERT_EQ(checks.size(), 13u);
    const auto has = [](const MachineCheck& check, FindingKind kind) {
        return std::any_of(check.findings.begin(), check.findings.end(),
                           [kind](const Finding& f) { return f.kind == kind && !f.Blocks(); });
    };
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
    struct NoPause : Pause {
        double Seconds() override { return 0; }
        void Until(double) override { ADD_FAILURE() << "--check waits for nothing"; }
    };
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
    net_.cards = Computer().cards;
    net_.answering = {"192.168.1.20", "192.168.7.20"};
    Write("clean.txt", "192.168.1.255\npc,02:00:00:00:00:01,192.168.1.20\n");
    Write("far.txt", "192.168.1.255\nfar,02:00:00:00:00:01,192.168.7.20\n");
    Write("none.txt", "192.168.1.255\n");
    EXPECT_EQ(Check("clean.txt"), kExitOk);
    EXPECT_EQ(out_.str(), "pc 192.168.1.20 02:00:00:00:00:01: to 192.168.1.255 by eth0 (192.168.1.5/24)\n"
                          "Checked 1 machine: nothing found.\n");
    EXPECT_EQ(Check("far.txt"), kExitNotAllAwake);
    EXPECT_NE(out_.str().find("\n  - its address 192.168.7.20 is on none of this computer's networks"),
              std::string::npos)
        << out_.str();
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(Check("none.txt"), kExitUnreadableList);
    EXPECT_EQ(err_.str(), "rousefleet: no machines in none.txt\n");
    EXPECT_EQ(Check("missing.txt"), kExitUnreadableList);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"Could not open the filemissing.txt"});
    EXPECT_TRUE(net_.wakes.empty());
    EXPECT_TRUE(net_.probedAtStart.empty());
    EXPECT_TRUE(net_.tickProbes.empty());
}

}  // namespace
