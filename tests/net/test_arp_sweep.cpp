// Asking machines by ARP before the echo: in the private network, sleepers,
// awake machines, a machine that answers ARP but drops echo, and one behind
// a router, through the sweep alone and through the probe that uses it.
#include <linux/if_ether.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "net/ArpSweep.h"
#include "net/EchoSocket.h"
#include "net/NeighbourRoom.h"
#include "net/ProbeBatch.h"
#include "net/testsupport/ProbeHosts.h"
#include "net/RawSockets.h"
#include "TestNet.h"

using namespace std::chrono_literals;
using nettest::Addr;
using nettest::Letters;
using testnet::Lab;

namespace {

class ArpFirst : public LabTest {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
    }
    void TearDown() override { Lab::Get().ForgetSubnetNeighbours(); }

    // Sleepers of the wide subnet with its awake machines among and after
    // them, one that answers ARP and drops echo, one behind a router; and
    // what each is: A awake, S asleep.
    static std::vector<ProbeTarget> Fleet(int sleepers, std::string* expected) {
        std::vector<ProbeTarget> targets;
        const auto add = [&](const std::string& ip, char answer) {
            targets.push_back({ip, 0});
            expected->push_back(answer);
        };
        add(testnet::WideHost(testnet::kFirstAwakeInWide), 'A');
        for (int n = 2; n < 2 + sleepers; ++n) {
            add(testnet::WideHost(n), 'S');
            if (n == 2 + sleepers / 2) add(testnet::WideHost(testnet::kFirstAwakeInWide + 1), 'A');
        }
        for (int n = testnet::kFirstAwakeInWide + 2; n <= testnet::kLastAwakeInWide; ++n)
            add(testnet::WideHost(n), 'A');
        add(testnet::ScriptHost(20), 'S');         // its kernel answers ARP, never echo
        add(testnet::SilentRoutedHost(7), 'S');    // off our links: the echo alone decides
        add(testnet::kPeerAddress, 'A');
        return targets;
    }
};

std::string Verdicts(const ArpSweep& sweep) {
    std::string letters;
    for (const ArpSweep::Verdict v : sweep.Verdicts())
        letters.push_back(v == ArpSweep::Verdict::Answered ? 'a' : v == ArpSweep::Verdict::Silent ? 's' : '-');
    return letters;
}

// The sweep asks only machines on our links that the table does not know,
// tells the awake from the sleeping, and takes no room in the table.
TEST_F(ArpFirst, SweepTellsWhoAnswersWithoutTakingTableRoom) {
    const UniqueFd packet(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ARP)));
    ASSERT_TRUE(packet.Valid()) << "no packet socket (needs CAP_NET_RAW)";
    std::string expected;
    const std::vector<ProbeTarget> targets = Fleet(1500, &expected);
    std::vector<std::uint32_t> addresses;
    for (const ProbeTarget& t : targets) addresses.push_back(Addr(t.ip.c_str()));
    addresses.push_back(0);  // a text that named no address

    const UniqueFd netlink = OpenNeighbourSurvey();
    const auto before = SurveyNeighbours(netlink.Get());
    ASSERT_TRUE(before.has_value());
    ArpSweep sweep(packet.Get(), addresses);
    std::size_t most = 0;
    while (!sweep.Done()) {
        WaitReadable(sweep.Fd(), sweep.NextDeadline());
        sweep.Advance();
        if (const auto now = SurveyNeighbours(netlink.Get())) most = std::max(most, now->pinned);
    }
    std::string wanted;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].ip == testnet::SilentRoutedHost(7)) wanted.push_back('-');
        else if (targets[i].ip == testnet::ScriptHost(20)) wanted.push_back('a');
        else wanted.push_back(expected[i] == 'A' ? 'a' : 's');
    }
    wanted.push_back('-');
    EXPECT_EQ(Verdicts(sweep), wanted);
    EXPECT_LE(most, before->pinned + 8) << "the sweep filled the neighbour table";
}

// The probe as the program runs it, with and without the packet socket:
// the same answers; with it, sleepers never wait for the table.
TEST_F(ArpFirst, ProbeGivesTheSameAnswersWithAndWithoutARP) {
    std::string expected;
    const std::vector<ProbeTarget> targets = Fleet(1200, &expected);
    for (const bool arp : {true, false}) {
        SCOPED_TRACE(arp ? "ARP first" : "echo alone");
        ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
        ProbeBatchOptions options;
        if (arp) {
            options.rawSockets = RawSockets::OpenAtStart(0, 0);
            ASSERT_GE(options.rawSockets->Arp(), 0);
        }
        TableWait waited;
        EXPECT_EQ(Letters(ProbeHostAnswers(targets, options, &waited)), expected);
        if (arp) {
            EXPECT_EQ(waited.machines, 0u) << "a sleeper waited for the table";
        }
    }
}

}  // namespace
