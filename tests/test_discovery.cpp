// Writing a list from the network: the range, the names and the list's
// lines, over a scripted network; the real neighbour table and resolver are
// the end-to-end test's.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "FakeNetwork.h"
#include "FakePlatform.h"
#include "TempDir.h"
#include "core/Commands.h"
#include "core/Discovery.h"
#include "inventory/MachineList.h"

namespace {

// One row of the range table. A valid row uses every field; in a refused row firstHost holds a
// part of the expected error, and broadcast and hosts are fillers that the loop does not look at.
struct RangeCase {
    const char* text;
    bool valid;
    const char* firstHost;  // or the error's words
    const char* broadcast;
    // How many addresses RangeHosts must give. Up to a /30 the network and broadcast addresses are
    // taken off, so a /24 gives 256 - 2 = 254 and a /16 gives 65536 - 2 = 65534; a /31 keeps both
    // of its addresses and a /32 its one.
    std::size_t hosts;
};

// The refused rows hold two kinds of mistake with different answers: a well-formed range that is
// too wide is told the /16 limit, while text that is no range at all (no prefix, a prefix of 33 or
// 024, a blank before, a letter after) is shown an example of one.
TEST(DiscoveryRange, ReadsRangesAndRefusesWhatIsNone) {
    const RangeCase cases[] = {
        {"192.168.1.0/24", true, "192.168.1.1", "192.168.1.255", 254},
        {"192.168.1.20/24", true, "192.168.1.1", "192.168.1.255", 254},  // host bits dropped
        {"10.1.0.0/16", true, "10.1.0.1", "10.1.255.255", 65534},
        {"10.0.0.8/30", true, "10.0.0.9", "10.0.0.11", 2},
        {"10.0.0.8/31", true, "10.0.0.8", "10.0.0.9", 2},  // a point-to-point link: both ends
        {"10.0.0.9/32", true, "10.0.0.9", "10.0.0.9", 1},
        {"255.255.255.255/32", true, "255.255.255.255", "255.255.255.255", 1},
        {"10.0.0.0/15", false, "wider than a /16", "", 0},
        {"0.0.0.0/0", false, "wider than a /16", "", 0},
        {"10.0.0.0", false, "needs a range such as", "", 0},
        {"10.0.0.0/33", false, "needs a range such as", "", 0},
        {"10.0.0.0/", false, "needs a range such as", "", 0},
        {"10.0.0.0/024", false, "needs a range such as", "", 0},
        {"10.0.0/24", false, "needs a range such as", "", 0},
        {"256.0.0.0/24", false, "needs a range such as", "", 0},
        {" 10.0.0.0/24", false, "needs a range such as", "", 0},
        {"10.0.0.0/24x", false, "needs a range such as", "", 0},
        {"/24", false, "needs a range such as", "", 0},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const RangeReading reading = ReadDiscoveryRange(c.text);
        // An assertion and not an expectation, since the lines below dereference the range: a row
        // read the wrong way has to end the test here. The reader's own error goes with the
        // failure.
        ASSERT_EQ(reading.range.has_value(), c.valid) << reading.error;
        if (!c.valid) {
            EXPECT_NE(reading.error.find(c.firstHost), std::string::npos) << reading.error;
            // A refused text has no range to take hosts from.
            continue;
        }
        const std::vector<std::uint32_t> hosts = RangeHosts(*reading.range);
        // The count is settled before front() is called; the valid rows expect at least one host,
        // so the list is not empty past this point.
        ASSERT_EQ(hosts.size(), c.hosts);
        EXPECT_EQ(Ipv4Text(Ipv4Number{hosts.front()}), c.firstHost);
        EXPECT_EQ(DirectedBroadcast(*reading.range), c.broadcast);
    }
}

TEST(DiscoveryRange, NamesAreFitForAListLine) {
    const struct {
        std::optional<std::string> dns;
        const char* ip;
        const char* name;
    } cases[] = {
        {"pc.lab.example.", "10.0.0.1", "pc.lab.example"},
        {"nas", "10.0.0.1", "nas"},
        {std::nullopt, "192.168.1.20", "host-192-168-1-20"},
        {"", "10.0.0.2", "host-10-0-0-2"},
        {"a,b", "10.0.0.1", "a-b"},
        {"tab\there\nnext", "10.0.0.1", "tab-here-next"},
        {"#not-a-comment", "10.0.0.1", "-not-a-comment"},
        {"  blank  ", "10.0.0.1", "blank"},
        {"  #x", "10.0.0.1", "-x"},
        {".", "10.0.0.3", "host-10-0-0-3"},
        {"caf\xc3\xa9", "10.0.0.1", "caf\xc3\xa9"},  // UTF-8 kept as given
    };
    for (const auto& c : cases) EXPECT_EQ(ListName(c.dns, c.ip), c.name) << c.ip << " " << c.dns.value_or("-");
}

// Reads an address of a test's own table as a number. A mistyped one is recorded as a failure and
// the default value returned, because a function that returns a value cannot use an ASSERT.
std::uint32_t Address(const char* text) {
    const std::optional<Ipv4Number> address = ReadRangeAddress(text);
    EXPECT_TRUE(address) << text;
    return address.value_or(Ipv4Number{}).value;
}

// A card of this computer with that address on a network of `prefix`.
CardAddress Own(const char* text, int prefix) {
    // Cards made here share their name and index, so ChooseBroadcast can tell two of them apart by
    // address and prefix alone.
    return {"eth0", 2, Ipv4Number{Address(text)}.Bytes(), static_cast<unsigned>(prefix), true};
}

// A /28 of a /24 link once got the /28's last address as its broadcast
// line, which reaches no machine (for a /32 the host itself): the line is
// the broadcast address of the card's network the machines are on.
TEST(DiscoveryBroadcast, IsTheNetworkOfTheCardTheMachinesAreOn) {
    using Fields = std::vector<std::optional<std::string>>;
    // A row gives the range asked, this computer's cards and the machines that answered, then the
    // three parts of the choice: the list's broadcast line, the wake: field of each machine and
    // the note for the user.
    const struct {
        const char* label;
        const char* range;
        std::vector<CardAddress> own;
        std::vector<const char*> machines;
        const char* line;
        // One entry per machine, in the order of `machines`. Without a value the list's broadcast
        // line already reaches that machine; with one, the machine needs a packet to that other
        // address.
        Fields wakeFields;
        std::vector<std::string> noteSays;  // nothing: no note
    } cases[] = {
        {"a /28 of a /24 link", "10.77.0.0/28", {Own("10.77.0.1", 24)}, {"10.77.0.5", "10.77.0.9"}, "10.77.0.255",
         {std::nullopt, std::nullopt}, {}},
        {"a /32", "10.77.0.5/32", {Own("10.77.0.1", 24)}, {"10.77.0.5"}, "10.77.0.255", {std::nullopt}, {}},
        {"a /31", "10.77.0.4/31", {Own("10.77.0.1", 24)}, {"10.77.0.4", "10.77.0.5"}, "10.77.0.255",
         {std::nullopt, std::nullopt}, {}},
        {"a range wider than the link", "10.77.0.0/16", {Own("10.77.0.1", 24)}, {"10.77.0.5"}, "10.77.0.255",
         {std::nullopt}, {}},
        {"the narrowest card network", "10.77.0.0/24", {Own("10.0.0.1", 8), Own("10.77.0.1", 24)}, {"10.77.0.9"},
         "10.77.0.255", {std::nullopt}, {}},
        {"two cards: the line for the most, wake: for the others", "10.77.0.0/16",
         {Own("127.0.0.1", 8), Own("10.77.0.1", 24), Own("10.77.1.1", 24)}, {"10.77.0.5", "10.77.1.5", "10.77.1.6"},
         "10.77.1.255", {"10.77.0.255", std::nullopt, std::nullopt},
         {"the broadcast line is 10.77.1.255", "on 10.77.1.0/24 (2 machines)",
          "a wake: field for the machines on 10.77.0.0/24 (1 machine): 10.77.0.255"}},
        {"on none of this computer's networks", "10.9.0.0/24", {Own("10.77.0.1", 24)}, {"10.9.0.5"}, "10.9.0.255",
         {std::nullopt}, {"on none of this computer's networks (1 machine): 10.9.0.255", "the range's directed broadcast"}},
        {"a /32 on none: the limited broadcast", "10.9.0.5/32", {}, {"10.9.0.5"}, "255.255.255.255", {std::nullopt},
         {"the limited broadcast, since a /32 has no broadcast address of its own"}},
        {"a card with no broadcast of its own is no network", "10.9.0.0/24", {Own("10.9.0.1", 32)}, {"10.9.0.5"},
         "10.9.0.255", {std::nullopt}, {"on none"}},
        {"nobody: the card's network holding the range", "10.77.0.0/28", {Own("10.77.0.1", 24)}, {}, "10.77.0.255",
         {}, {}},
        {"nobody, and the range is wider than the card's network", "10.77.0.0/16", {Own("10.77.0.1", 24)}, {},
         "10.77.255.255", {}, {}},
    };
    for (const auto& c : cases) {
        const RangeReading reading = ReadDiscoveryRange(c.range);
        // The range is dereferenced below, so a row with an unreadable one ends the test.
        ASSERT_TRUE(reading.range) << c.label;
        std::vector<std::uint32_t> machines;
        for (const char* m : c.machines) machines.push_back(Address(m));
        const BroadcastChoice choice = ChooseBroadcast(*reading.range, machines, c.own);
        EXPECT_EQ(choice.line, c.line) << c.label;
        // Compared as whole vectors, so a missing, surplus or shifted entry fails too; with no
        // machines the vector has to be empty.
        EXPECT_EQ(choice.wakeFields, c.wakeFields) << c.label;
        // No words means that nothing may be said at all. Without this check a needless note would
        // pass, since the loop below has nothing to look for.
        if (c.noteSays.empty()) {
            EXPECT_EQ(choice.note, "") << c.label;
        }
        for (const std::string& words : c.noteSays)
            EXPECT_NE(choice.note.find(words), std::string::npos) << c.label << ": " << choice.note;
    }
}

TEST(DiscoveryBroadcast, OwnAddressesAreTheCardsAndAllOfLoopback) {
    const std::vector<CardAddress> own = {Own("10.77.0.1", 24)};
    EXPECT_TRUE(IsOwnAddress(Address("10.77.0.1"), own));
    EXPECT_FALSE(IsOwnAddress(Address("10.77.0.2"), own));
    EXPECT_TRUE(IsOwnAddress(Address("127.0.3.4"), {}));
    EXPECT_FALSE(IsOwnAddress(Address("128.0.0.1"), {}));
}

// Runs whole discoveries of an IPv4 range over the scripted network. The script in `net` outlives
// a Run, so a test that runs twice changes just the parts that differ, and the rest still holds
// for the second run.
class Discovery : public TempDirTest {
protected:
    int Run(const std::string& range, std::uint16_t tcpPort = 0) {
        const RangeReading reading = ReadDiscoveryRange(range);
        // The range is dereferenced in the call below, so callers pass a text that can be read.
        EXPECT_TRUE(reading.range) << reading.error;
        // Both streams are emptied first, so that a test can compare the complete output of its
        // latest run.
        out.str("");
        err.str("");
        return Discover(DiscoveryRequest{*reading.range, range, tcpPort, {}}, console, net, out, err);
    }
    FakePlatform console;
    FakeNetwork net;
    std::ostringstream out, err;
};

// Discovery said the failure in words of its own ("the network could not be
// started") where the other commands say "winsock init failed".
TEST_F(Discovery, ANetworkThatCannotStartIsToldAsStartUpTellsIt) {
    net.startOk = false;
    Run("10.0.0.0/30");
    // The whole vector is compared: the message comes once, through the platform, with no second
    // one beside it.
    EXPECT_EQ(console.messages, std::vector<std::string>{"winsock init failed"});
    EXPECT_EQ(err.str().find("could not be started"), std::string::npos) << err.str();
}

TEST_F(Discovery, WritesAListTheProgramReadsBack) {
    // Three hosts answer and each takes another way: .2 has a name and a MAC, .3 a name with a
    // comma that must not split its line, and .5 no MAC, so it becomes a comment. The MAC entry of
    // .6 must not bring it into the list, since .6 did not answer.
    net.answering = {"10.0.0.2", "10.0.0.3", "10.0.0.5"};
    net.answeredFrom = {{"10.0.0.2", MacBytes{0x02, 0, 0, 0, 0, 0x0a}}, {"10.0.0.3", MacBytes{0x02, 0, 0, 0, 0, 0xb}},
                        {"10.0.0.6", MacBytes{0x02, 0, 0, 0, 0, 0xc}}};  // an old entry of a silent host
    net.names = {{"10.0.0.2", "pc-a.lab."}, {"10.0.0.3", "odd,name"}, {"10.0.0.5", "gateway"}};
    net.cards = {Own("10.0.0.1", 29)};

    EXPECT_EQ(Run("10.0.0.0/29", 3389), kExitOk) << err.str();
    EXPECT_EQ(out.str(),
              "#machines that answered in 10.0.0.0/29 (rousefleet --discover)\n"
              "10.0.0.7\n"
              "pc-a.lab,02:00:00:00:00:0a,10.0.0.2,tcp:3389\n"
              "odd-name,02:00:00:00:00:0b,10.0.0.3,tcp:3389\n"
              "#gateway (10.0.0.5) answers, but this system holds no MAC for it (this machine itself, or one behind "
              "a router): it cannot be woken from here\n");
    EXPECT_EQ(err.str(), "");
    ASSERT_EQ(net.probedAtStart.size(), 6u);  // .1 to .6
    // The names are asked for in one call with one time limit, not host by host, which could add
    // up to a long wait over a wide range.
    ASSERT_EQ(net.nameBudgets.size(), 1u);
    EXPECT_LE(net.nameBudgets.front(), std::chrono::milliseconds(1500));

    // The output goes through the reader of machine lists, so the writer and the reader cannot
    // drift apart unnoticed. The comment lines must not count as machines: two are left.
    const std::optional<MachineTable> table = ReadMachineTable(Write("found.txt", out.str()));
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->broadcastValid);
    EXPECT_EQ(table->broadcastAddress, (Ipv4Bytes{10, 0, 0, 7}));
    ASSERT_EQ(table->machines.size(), 2u);
    EXPECT_EQ(table->machines[1].name, "odd-name");
    EXPECT_EQ(ParseMac(table->machines[1].mac), (MacBytes{0x02, 0, 0, 0, 0, 0xb}));
    // The port given to the run comes back from the tcp: field, and the address from the third
    // field, so later checks ask the machine the same way.
    EXPECT_EQ(table->machines[1].Target(), (ProbeTarget{"10.0.0.3", 3389}));
}

TEST_F(Discovery, AsksAWideRangeInSlicesAndTellsHowFarItGot) {
    std::vector<std::size_t> slices;
    // The hook runs before the addresses of its slice are added to probedAtStart, which is why the
    // first value recorded is 0.
    net.onProbeAllNow = [&] { slices.push_back(net.probedAtStart.size()); };
    net.answering = {"10.8.7.254"};
    net.answeredFrom = {{"10.8.7.254", MacBytes{0x02, 1, 2, 3, 4, 5}}};
    net.cards = {Own("10.8.0.1", 21)};

    EXPECT_EQ(Run("10.8.0.0/21"), kExitOk);
    EXPECT_EQ(slices, (std::vector<std::size_t>{0, 1024}));  // what had been asked before each slice
    // A /21 has 2048 addresses and 2046 hosts: a full slice of 1024 and a last one of 1022.
    EXPECT_EQ(net.probedAtStart.size(), 2046u);
    EXPECT_EQ(err.str(), "rousefleet: asked 1024 of 2046 addresses\nrousefleet: asked 2046 of 2046 addresses\n");
    // The last host of the range answers, so this also shows that answers from the second slice
    // reach the list.
    EXPECT_NE(out.str().find("host-10-8-7-254,02:01:02:03:04:05,10.8.7.254\n"), std::string::npos);

    EXPECT_EQ(Run("10.9.0.0/22"), kExitNotAllAwake);  // 1,022 addresses: one slice, no progress
    EXPECT_EQ(err.str(), "rousefleet: nothing in 10.9.0.0/22 answered\n");
}

// An address that could not be asked may still be a running machine, so the run ends with
// kExitUnknown although one was found. The found machine is written all the same.
TEST_F(Discovery, SaysWhatItCouldNotAskAndKeepsWhatItFound) {
    net.answering = {"10.0.0.1"};
    net.answeredFrom = {{"10.0.0.1", MacBytes{0x02, 0, 0, 0, 0, 1}}};
    net.unknown = {"10.0.0.2"};
    net.unknownReason = "Machines cannot be pinged here.";
    net.cards = {Own("10.0.0.99", 24)};
    EXPECT_EQ(Run("10.0.0.0/30"), kExitUnknown);
    EXPECT_NE(out.str().find("host-10-0-0-1,02:00:00:00:00:01,10.0.0.1\n"), std::string::npos);
    EXPECT_EQ(err.str(), "rousefleet: 1 of 2 addresses could not be asked: Machines cannot be pinged here.\n");

    // With the unknown address gone too, silence is a definite answer and the status changes to
    // kExitNotAllAwake.
    net.answering.clear();
    net.unknown.clear();
    EXPECT_EQ(Run("10.0.0.0/30"), kExitNotAllAwake);
    // Still a list a script may keep: the broadcast line (that of the
    // card's /24, which holds the range) and no machines.
    EXPECT_EQ(out.str(), "#machines that answered in 10.0.0.0/30 (rousefleet --discover)\n10.0.0.255\n");
}

// A range where only this computer answered (its loopback range) ended with
// status 0 and a comment line per address, thousands of them.
TEST_F(Discovery, ThisComputersOwnAddressesAreOneCommentAndNothingToWake) {
    for (int i = 1; i <= 6; ++i) net.answering.insert("127.0.0." + std::to_string(i));
    net.cards = {Own("127.0.0.1", 8)};
    EXPECT_EQ(Run("127.0.0.0/29"), kExitNotAllAwake);
    EXPECT_EQ(out.str(),
              "#machines that answered in 127.0.0.0/29 (rousefleet --discover)\n"
              "127.255.255.255\n"
              "#6 addresses, 127.0.0.1 to 127.0.0.6, are this computer itself: they are not written as machines\n");
    // Told apart from "nothing answered": there were answers, but none that gives a machine to
    // wake.
    EXPECT_EQ(err.str(), "rousefleet: nothing wakeable in 127.0.0.0/29 answered: only this computer, or machines "
                         "without a MAC here\n");

    // A card's own address among machines: one line of its own, not looked up.
    net.answering = {"10.0.0.1", "10.0.0.2"};
    net.answeredFrom = {{"10.0.0.2", MacBytes{0x02, 0, 0, 0, 0, 2}}};
    // A name is on offer for this computer's own address. Its absence from the output below shows
    // that the address was set aside before names were used.
    net.names = {{"10.0.0.1", "me"}};
    net.cards = {Own("10.0.0.1", 24)};
    EXPECT_EQ(Run("10.0.0.0/29"), kExitOk) << err.str();
    EXPECT_EQ(out.str(),
              "#machines that answered in 10.0.0.0/29 (rousefleet --discover)\n"
              "10.0.0.255\n"
              "host-10-0-0-2,02:00:00:00:00:02,10.0.0.2\n"
              "#10.0.0.1 is this computer itself: it is not written as a machine\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(Discovery, MachinesOnAnotherCardsNetworkGetAWakeField) {
    net.answering = {"10.77.0.5", "10.77.1.5", "10.77.1.6"};
    net.answeredFrom = {{"10.77.0.5", MacBytes{2, 0, 0, 0, 0, 5}},
                        {"10.77.1.5", MacBytes{2, 0, 0, 0, 1, 5}},
                        {"10.77.1.6", MacBytes{2, 0, 0, 0, 1, 6}}};
    net.cards = {Own("10.77.0.1", 24), Own("10.77.1.1", 24)};
    EXPECT_EQ(Run("10.77.0.0/23"), kExitOk);
    EXPECT_EQ(out.str(),
              "#machines that answered in 10.77.0.0/23 (rousefleet --discover)\n"
              "10.77.1.255\n"
              "host-10-77-0-5,02:00:00:00:00:05,10.77.0.5,wake:10.77.0.255\n"
              "host-10-77-1-5,02:00:00:00:01:05,10.77.1.5\n"
              "host-10-77-1-6,02:00:00:00:01:06,10.77.1.6\n");
    // The choice is also told on stderr, so whoever runs the command learns of it while the list
    // on stdout stays as it is.
    EXPECT_NE(err.str().find("the broadcast line is 10.77.1.255"), std::string::npos) << err.str();

    const std::optional<MachineTable> table = ReadMachineTable(Write("found.txt", out.str()));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->machines.size(), 3u);
    EXPECT_EQ(table->machines[0].wakeAddress, (Ipv4Bytes{10, 77, 0, 255}));
    EXPECT_EQ(table->broadcastAddress, (Ipv4Bytes{10, 77, 1, 255}));
}

// Behind a router with proxy ARP, the router's MAC was written for the
// machine behind it, and the list woke the router's card.
TEST_F(Discovery, AMacThatAnswersForSeveralAddressesIsWrittenForNone) {
    // One MAC for three of the four machines. The fourth has a MAC of its own and must stay a
    // normal line.
    const MacBytes proxy{0x02, 0, 0, 0, 0, 0xee};
    net.answering = {"10.77.0.5", "10.77.0.20", "10.77.0.21", "10.77.0.30"};
    net.answeredFrom = {{"10.77.0.5", MacBytes{2, 0, 0, 0, 0, 5}},
                        {"10.77.0.20", proxy},
                        {"10.77.0.21", proxy},
                        {"10.77.0.30", proxy}};
    // A machine that is left out is still named in its comment, from the resolver where it has a
    // name and from its address where it has none, so the user can tell which one is meant.
    net.names = {{"10.77.0.20", "router"}};
    net.cards = {Own("10.77.0.1", 24)};
    // One machine that can be woken is enough for kExitOk; those left out are told on stderr
    // without changing the status.
    EXPECT_EQ(Run("10.77.0.0/26"), kExitOk) << err.str();
    EXPECT_EQ(out.str(),
              "#machines that answered in 10.77.0.0/26 (rousefleet --discover)\n"
              "10.77.0.255\n"
              "host-10-77-0-5,02:00:00:00:00:05,10.77.0.5\n"
              "#router (10.77.0.20) answered from MAC 02:00:00:00:00:ee, which answered for 3 addresses (a router's "
              "proxy ARP, an extender that rewrites MACs, or one card with several addresses): left out, since a "
              "packet to that MAC may not wake it\n"
              "#host-10-77-0-21 (10.77.0.21) answered from MAC 02:00:00:00:00:ee, which answered for 3 addresses (a "
              "router's proxy ARP, an extender that rewrites MACs, or one card with several addresses): left out, "
              "since a packet to that MAC may not wake it\n"
              "#host-10-77-0-30 (10.77.0.30) answered from MAC 02:00:00:00:00:ee, which answered for 3 addresses (a "
              "router's proxy ARP, an extender that rewrites MACs, or one card with several addresses): left out, "
              "since a packet to that MAC may not wake it\n");
    EXPECT_EQ(err.str(), "rousefleet: 3 machines left out as comments: one MAC answered for several addresses, so "
                         "it is not theirs alone\n");
    const std::optional<MachineTable> table = ReadMachineTable(Write("found.txt", out.str()));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->machines.size(), 1u);
    EXPECT_EQ(table->machines[0].ip, "10.77.0.5");

    // Only proxied machines answered: nothing wakeable, and the exit says so.
    net.answering = {"10.77.0.20", "10.77.0.21"};
    EXPECT_EQ(Run("10.77.0.0/26"), kExitNotAllAwake);
    // The commas on both sides make this the form of a machine's line. In the comments the same
    // MAC follows a blank, so they do not match.
    EXPECT_EQ(out.str().find(",02:00:00:00:00:ee,"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("2 machines left out as comments"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("nothing wakeable in 10.77.0.0/26"), std::string::npos) << err.str();
}

}  // namespace

namespace {

TEST(DiscoveryTarget, ReadsARangeOrACardAndRefusesWhatIsNeither) {
    const struct {
        const char* name;
        const char* text;
        const char* card;   // nullptr: no card
        bool range;
        const char* error;  // a part of it; nullptr: none
    } cases[] = {
        {"a card by name", "eth0", "eth0", false, nullptr},
        {"a VLAN card with a dot", "eth0.100", "eth0.100", false, nullptr},
        {"a Windows alias with a blank", "Ethernet 2", "Ethernet 2", false, nullptr},
        {"a Windows index", "12", "12", false, nullptr},
        {"the all-nodes group on a card", "ff02::1%eth0", "eth0", false, nullptr},
        {"the group written long, in capitals", "FF02:0:0::1%eth0", "eth0", false, nullptr},
        {"an IPv4 range as today", "10.0.0.0/24", nullptr, true, nullptr},
        {"a wide IPv4 range as today", "10.0.0.0/8", nullptr, false, "wider than a /16"},
        {"an IPv4 address without its prefix", "10.0.0.0", nullptr, false, "needs a range such as"},
        {"dots and digits are no card", "10.0.0.300", nullptr, false, "needs a range such as"},
        {"the group without its card", "ff02::1", nullptr, false, "ff02::1%eth0"},
        {"another group", "ff02::2%eth0", nullptr, false, "ff02::1%eth0"},
        {"a site's group", "ff05::1%eth0", nullptr, false, "ff02::1%eth0"},
        {"one machine's address", "fe80::1%eth0", nullptr, false, "ff02::1%eth0"},
        {"a global address", "fd00::1", nullptr, false, "ff02::1%eth0"},
        {"an empty zone", "ff02::1%", nullptr, false, "ff02::1%eth0"},
        {"a zone alone", "%eth0", nullptr, false, "ff02::1%eth0"},
        {"an IPv6 range", "fd00::/64", nullptr, false, "needs a range such as"},
        {"nothing", "", nullptr, false, "needs a range such as"},
        {"a blank before", " eth0", nullptr, false, "needs a range such as"},
        {"a line end inside", "eth\n0", nullptr, false, "needs a range such as"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DiscoveryReading reading = ReadDiscoveryTarget(c.text);
        // Card and range are both compared in every row, so a text read as one of them cannot also
        // come back as the other.
        EXPECT_EQ(reading.card, c.card ? std::optional<std::string>(c.card) : std::nullopt);
        EXPECT_EQ(reading.range.has_value(), c.range);
        if (c.error) {
            EXPECT_NE(reading.error.find(c.error), std::string::npos) << reading.error;
        } else {
            // An accepted target leaves no error text behind.
            EXPECT_EQ(reading.error, "");
        }
    }
}

// Reads an IPv6 address of a test's own table, with its zone if it has one. Unlike Address it
// records no failure: an unreadable text becomes a default Ipv6Host.
Ipv6Host Six(const char* text) {
    return ReadIpv6MachineAddress(text).address.value_or(Ipv6Host{});
}

// The kind of address decides first and the order given does not matter: 2001:db8::7 wins from the
// last place. Within one kind the smaller address wins, so the same machine gets the same line
// whatever order its answers came in.
TEST(DiscoveryPreferredAddress, GlobalThenUniqueLocalThenLinkLocal) {
    const struct {
        const char* name;
        std::vector<const char*> addresses;
        const char* preferred;
    } cases[] = {
        {"link-local alone", {"fe80::1%eth0"}, "fe80::1%eth0"},
        {"unique-local over link-local", {"fe80::1%eth0", "fd00::7"}, "fd00::7"},
        {"global over unique-local", {"fd00::7", "fe80::1%eth0", "2001:db8::7"}, "2001:db8::7"},
        {"the smallest of one kind", {"2001:db8::9", "2001:db8::7"}, "2001:db8::7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Ipv6Host> addresses;
        for (const char* a : c.addresses) addresses.push_back(Six(a));
        EXPECT_EQ(PreferredAddress(addresses), Six(c.preferred));
    }
    // No addresses give no value, not a default address that could be mistaken for a real one.
    EXPECT_EQ(PreferredAddress({}), std::nullopt);
}

// The same set-up for discovery over a card: the request has a card and no range, which sends
// Discover to the link's all-nodes group instead of a list of hosts.
class CardDiscovery : public TempDirTest {
protected:
    int Run(const std::string& text) {
        const DiscoveryReading reading = ReadDiscoveryTarget(text);
        EXPECT_TRUE(reading.card) << reading.error;
        out.str("");
        err.str("");
        DiscoveryRequest request;
        request.rangeText = text;
        // A text that is no card has already been recorded as a failure above; value_or lets the
        // run go on without dereferencing nothing.
        request.card = reading.card.value_or("");
        return Discover(request, console, net, out, err);
    }
    FakePlatform console;
    FakeNetwork net;
    std::ostringstream out, err;
};

// One machine per MAC at its preferred address, a link-local one with its
// zone; an address without a MAC is a comment; every address is asked once
// more by itself before the table is read; no broadcast line, and the
// program reads the list back as IPv6 machines.
TEST_F(CardDiscovery, OneMachinePerMacAtItsPreferredAddress) {
    const MacBytes a{0x02, 0, 0, 0, 0, 0x0a}, b{0x02, 0, 0, 0, 0, 0x0b};
    // Five addresses of three machines: a answers from three of them, b from one, and fe80::c has
    // no MAC below, so nothing ties it to a machine that could be woken.
    net.linkAnswered = {"fe80::a%eth0", "fe80::b%eth0", "fd00::a", "2001:db8::a", "fe80::c%eth0"};
    net.answeredFrom = {{"fe80::a%eth0", a}, {"fd00::a", a}, {"2001:db8::a", a}, {"fe80::b%eth0", b}};
    // Two addresses of one machine have different names. The list must take the name that belongs
    // to the address it writes, so pc-a.lab goes with 2001:db8::a and ula-name.lab does not
    // appear.
    net.names = {{"fd00::a", "ula-name.lab."}, {"2001:db8::a", "pc-a.lab."}};

    EXPECT_EQ(Run("ff02::1%eth0"), kExitOk) << err.str();
    // The group is asked once, on the card named by the zone.
    EXPECT_EQ(net.linkAsked, std::vector<std::string>{"eth0"});
    // Without a name the link-local address makes one, its colons and percent sign turned into
    // dashes: fe80::b%eth0 gives host-fe80--b-eth0. The address field keeps the zone as it is.
    EXPECT_EQ(out.str(),
              "#machines that answered ff02::1 on eth0 (rousefleet --discover)\n"
              "pc-a.lab,02:00:00:00:00:0a,2001:db8::a\n"
              "host-fe80--b-eth0,02:00:00:00:00:0b,fe80::b%eth0\n"
              "#host-fe80--c-eth0 (fe80::c%eth0) answers, but this system holds no MAC for it: it cannot be woken "
              "from here\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(net.probedAtStart,
              (std::vector<std::string>{"fe80::a%eth0", "fe80::b%eth0", "fd00::a", "2001:db8::a", "fe80::c%eth0"}));
    ASSERT_EQ(net.nameBudgets.size(), 1u);
    EXPECT_LE(net.nameBudgets.front(), std::chrono::milliseconds(1500));

    const std::optional<MachineTable> table = ReadMachineTable(Write("found6.txt", out.str()));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->machines.size(), 2u);
    EXPECT_EQ(table->machines[0].name, "pc-a.lab");
    // The zone has to come through the reading back, since a link-local address says nothing of
    // the link it is on.
    EXPECT_EQ(table->machines[1].Target().address6, Six("fe80::b%eth0"));
    EXPECT_EQ(ParseMac(table->machines[1].mac), b);
}

// The status follows from what went wrong: a card that does not exist is a mistake in the command,
// a system that cannot ask leaves the answer unknown, and a group that was asked with no machine
// to wake found is kExitNotAllAwake.
TEST_F(CardDiscovery, WhatCouldNotBeAskedIsToldWithItsStatus) {
    const struct {
        const char* name;
        LinkEchoes::Outcome outcome;
        std::vector<std::string> answered;
        int status;
        const char* said;
    } cases[] = {
        {"no such card", LinkEchoes::Outcome::NoSuchCard, {}, kExitUsage, "eth0 is none of this computer's network cards"},
        {"not on this system", LinkEchoes::Outcome::Unsupported, {}, kExitUnknown,
         "discovery over IPv6 is not supported on this system: the reason"},
        {"no right to ping", LinkEchoes::Outcome::NotAsked, {}, kExitUnknown,
         "the machines on eth0 could not be asked: the reason"},
        {"nobody answered", LinkEchoes::Outcome::Asked, {}, kExitNotAllAwake,
         "a machine that answers only to its own address is not found this way"},
        {"nobody with a MAC", LinkEchoes::Outcome::Asked, {"fe80::9%eth0"}, kExitNotAllAwake, "no machine with a MAC here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The network is shared by the rows, so outcome, reason and answers are all set anew for
        // each and nothing of the row before remains.
        net.linkOutcome = c.outcome;
        net.linkReason = "the reason";
        net.linkAnswered = c.answered;
        // The bare card name is used here and the group with its zone in the test above; both are
        // read as the card eth0.
        EXPECT_EQ(Run("eth0"), c.status);
        EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
        // If the group was never asked, stdout stays empty, so a script that saves it does not get
        // a list that looks as if nobody had answered.
        if (c.outcome != LinkEchoes::Outcome::Asked) {
            EXPECT_EQ(out.str(), "");
        }
    }
}

}  // namespace
