// Writing a list from the network: the range, the names and the list's
// lines, over a scripted network; the real neighbour table and resolver are
// the end-to-end test's.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "FakeNetwork.h"
#include "TempDir.h"
#include "core/Commands.h"
#include "core/Discovery.h"
#include "inventory/MachineList.h"

namespace {

struct RangeCase {
    const char* text;
    bool valid;
    const char* firstHost;  // or the error's words
    const char* broadcast;
    std::size_t hosts;
};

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
        ASSERT_EQ(reading.range.has_value(), c.valid) << reading.error;
        if (!c.valid) {
            EXPECT_NE(reading.error.find(c.firstHost), std::string::npos) << reading.error;
            continue;
        }
        const std::vector<std::string> hosts = RangeHosts(*reading.range);
        ASSERT_EQ(hosts.size(), c.hosts);
        EXPECT_EQ(hosts.front(), c.firstHost);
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

class Discovery : public TempDirTest {
protected:
    int Run(const std::string& range, std::uint16_t tcpPort = 0) {
        const RangeReading reading = ReadDiscoveryRange(range);
        EXPECT_TRUE(reading.range) << reading.error;
        out.str("");
        err.str("");
        return Discover(DiscoveryRequest{*reading.range, range, tcpPort}, net, out, err);
    }
    FakeNetwork net;
    std::ostringstream out, err;
};

TEST_F(Discovery, WritesAListTheProgramReadsBack) {
    net.answering = {"10.0.0.2", "10.0.0.3", "10.0.0.5"};
    net.answeredFrom = {{"10.0.0.2", MacBytes{0x02, 0, 0, 0, 0, 0x0a}}, {"10.0.0.3", MacBytes{0x02, 0, 0, 0, 0, 0xb}},
                        {"10.0.0.6", MacBytes{0x02, 0, 0, 0, 0, 0xc}}};  // an old entry of a silent host
    net.names = {{"10.0.0.2", "pc-a.lab."}, {"10.0.0.3", "odd,name"}, {"10.0.0.5", "gateway"}};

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
    ASSERT_EQ(net.nameBudgets.size(), 1u);
    EXPECT_LE(net.nameBudgets.front(), std::chrono::milliseconds(1500));

    const std::optional<MachineTable> table = ReadMachineTable(Write("found.txt", out.str()));
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->broadcastValid);
    EXPECT_EQ(table->broadcastAddress, (Ipv4Bytes{10, 0, 0, 7}));
    ASSERT_EQ(table->machines.size(), 2u);
    EXPECT_EQ(table->machines[1].name, "odd-name");
    EXPECT_EQ(ParseMac(table->machines[1].mac), (MacBytes{0x02, 0, 0, 0, 0, 0xb}));
    EXPECT_EQ(table->machines[1].Target(), (ProbeTarget{"10.0.0.3", 3389}));
}

TEST_F(Discovery, AsksAWideRangeInSlicesAndTellsHowFarItGot) {
    std::vector<std::size_t> slices;
    net.onProbeAllNow = [&] { slices.push_back(net.probedAtStart.size()); };
    net.answering = {"10.8.7.254"};
    net.answeredFrom = {{"10.8.7.254", MacBytes{0x02, 1, 2, 3, 4, 5}}};

    EXPECT_EQ(Run("10.8.0.0/21"), kExitOk);
    EXPECT_EQ(slices, (std::vector<std::size_t>{0, 1024}));  // what had been asked before each slice
    EXPECT_EQ(net.probedAtStart.size(), 2046u);
    EXPECT_EQ(err.str(), "rousefleet: asked 1024 of 2046 addresses\nrousefleet: asked 2046 of 2046 addresses\n");
    EXPECT_NE(out.str().find("host-10-8-7-254,02:01:02:03:04:05,10.8.7.254\n"), std::string::npos);

    EXPECT_EQ(Run("10.9.0.0/22"), kExitNotAllAwake);  // 1,022 addresses: one slice, no progress
    EXPECT_EQ(err.str(), "rousefleet: nothing in 10.9.0.0/22 answered\n");
}

TEST_F(Discovery, SaysWhatItCouldNotAskAndKeepsWhatItFound) {
    net.answering = {"10.0.0.1"};
    net.answeredFrom = {{"10.0.0.1", MacBytes{0x02, 0, 0, 0, 0, 1}}};
    net.unknown = {"10.0.0.2"};
    net.unknownReason = "Machines cannot be pinged here.";
    EXPECT_EQ(Run("10.0.0.0/30"), kExitUnknown);
    EXPECT_NE(out.str().find("host-10-0-0-1,02:00:00:00:00:01,10.0.0.1\n"), std::string::npos);
    EXPECT_EQ(err.str(), "rousefleet: 1 of 2 addresses could not be asked: Machines cannot be pinged here.\n");

    net.answering.clear();
    net.unknown.clear();
    EXPECT_EQ(Run("10.0.0.0/30"), kExitNotAllAwake);
    // Still a list a script may keep: the broadcast line and no machines.
    EXPECT_EQ(out.str(), "#machines that answered in 10.0.0.0/30 (rousefleet --discover)\n10.0.0.3\n");
}

}  // namespace
