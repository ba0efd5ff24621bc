// Asking machines by ARP before the echo: in the private network, sleepers,
// awake machines, a machine that answers ARP but drops echo, and one behind
// a router, through the sweep alone and through the probe that uses it.
#include <linux/if_ether.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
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

// A change in the peer namespace for one test, and its undo when it ends.
class PeerChange {
public:
    PeerChange(const std::vector<std::string>& change, std::vector<std::string> undo)
        : undo_(std::move(undo)), ok_(Lab::Get().RunInPeer(change)) {}
    ~PeerChange() {
        if (ok_) Lab::Get().RunInPeer(undo_);
    }
    PeerChange(const PeerChange&) = delete;
    PeerChange& operator=(const PeerChange&) = delete;
    bool Ok() const { return ok_; }

private:
    std::vector<std::string> undo_;
    bool ok_;
};

// The routes, not the cards' prefixes, say who is on a link: with raw rights
// the answers are those of the ordinary user's path for a machine behind a
// narrower route inside a card's network (the peer owns 10.213.7.200 and
// answers ARP only for rfB's own addresses), a machine on a card whose
// network another card's wider one overlaps (10.213.0.0/16 on rfA, the
// machine on rfC's /24), and this computer's own addresses: a secondary one
// and a /32 on another card inside rfA's network. Each was asleep as root.
TEST_F(ArpFirst, RoutesDecideWhoIsOnALinkAndOwnAddressesAreAwake) {
    if (Stop()) return;
    PeerChange behindRouter({"ip", "address", "add", "10.213.7.200/32", "dev", "lo"},
                            {"ip", "address", "del", "10.213.7.200/32", "dev", "lo"});
    PeerChange ownArpOnly({"sysctl", "-q", "-w", "net.ipv4.conf.rfB.arp_ignore=1"},
                          {"sysctl", "-q", "-w", "net.ipv4.conf.rfB.arp_ignore=0"});
    LabChange narrower({"ip", "route", "add", "10.213.7.192/27", "via", testnet::kPeerAddress},
                       {"ip", "route", "del", "10.213.7.192/27"});
    LabChange wider({"ip", "address", "add", "10.213.0.1/16", "dev", "rfA"},
                    {"ip", "address", "del", "10.213.0.1/16", "dev", "rfA"});
    LabChange secondary({"ip", "address", "add", "10.213.7.77/24", "dev", "rfA"},
                        {"ip", "address", "del", "10.213.7.77/24", "dev", "rfA"});
    LabChange ownOnOther({"ip", "address", "add", "10.213.7.99/32", "dev", "rfC"},
                         {"ip", "address", "del", "10.213.7.99/32", "dev", "rfC"});
    ASSERT_TRUE(behindRouter.Ok() && ownArpOnly.Ok() && narrower.Ok() && wider.Ok() && secondary.Ok() &&
                ownOnOther.Ok());
    testnet::EchoResponder responder({{testnet::ScriptHost(10), [](int) {
                                           return std::vector<testnet::Answer>{testnet::Answer{}};
                                       }}});
    ASSERT_TRUE(responder.Ok());
    const std::vector<ProbeTarget> targets = {
        {"10.213.7.200", 0},           // behind the narrower route: awake
        {"10.213.7.201", 0},           // behind it, nobody: asleep
        {testnet::ScriptHost(10), 0},  // on rfC, inside rfA's wider network: awake
        {"10.213.7.77", 0},            // our secondary address
        {"10.213.7.99", 0},            // our /32 on rfC
        {testnet::kPeerAddress, 0},    // on rfA: awake
        {"10.213.7.60", 0},            // on rfA, nobody: asleep
    };
    const std::string expected = "ASAAAAS";
    for (const bool arp : {true, false}) {
        SCOPED_TRACE(arp ? "ARP first" : "echo alone");
        ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
        ProbeBatchOptions options;
        if (arp) {
            options.rawSockets = RawSockets::OpenAtStart(0, 0);
            ASSERT_GE(options.rawSockets->Arp(), 0);
        }
        EXPECT_EQ(Letters(ProbeHostAnswers(targets, options)), expected);
    }
}

// The two-probe rule's answer whatever path the probe takes, the ordinary
// user's (a ping socket, the kernel resolving) and root's (the sockets kept
// from start, ARP first): a reply lost to the first request is asleep with
// no second request sent; one lost to the second is asleep; none lost is
// awake.
TEST_F(ArpFirst, LostRepliesGiveTheTwoProbeRulesAnswerOnEitherPath) {
    if (Stop()) return;
    using testnet::Answer;
    using testnet::ScriptHost;
    const auto answerUnless = [](int lost) {
        return [lost](int n) { return n == lost ? std::vector<Answer>{} : std::vector<Answer>{Answer{}}; };
    };
    struct Row {
        const char* name;
        int host;
        int lost;  // which reply is lost; 0: none
        char answer;
        int requests;
    };
    const std::vector<Row> rows = {
        {"only the first reply lost", 21, 1, 'S', 1},
        {"only the second reply lost", 22, 2, 'S', 2},
        {"no reply lost", 23, 0, 'A', 2},
    };
    std::map<std::string, testnet::Script> scripts;
    std::vector<ProbeTarget> targets;
    std::string expected;
    for (const Row& row : rows) {
        scripts[ScriptHost(row.host)] = answerUnless(row.lost);
        targets.push_back({ScriptHost(row.host), 0});
        expected.push_back(row.answer);
    }
    testnet::EchoResponder responder(scripts);
    ASSERT_TRUE(responder.Ok());
    for (const bool root : {false, true}) {
        SCOPED_TRACE(root ? "root: raw sockets kept, ARP first" : "ordinary user: ping socket");
        ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
        responder.Reset();
        ProbeBatchOptions options;
        if (root) {
            options.rawSockets = RawSockets::OpenAtStart(0, 0);
            ASSERT_GE(options.rawSockets->Arp(), 0);
        }
        EXPECT_EQ(Letters(ProbeHostAnswers(targets, options)), expected);
        std::map<std::uint32_t, int> seen;
        for (const testnet::SeenRequest& request : responder.Seen()) ++seen[request.destination];
        for (const Row& row : rows)
            EXPECT_EQ(seen[Addr(ScriptHost(row.host).c_str())], row.requests) << row.name;
    }
}

}  // namespace
