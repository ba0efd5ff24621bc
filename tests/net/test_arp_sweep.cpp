// Asking machines by ARP before the echo: in the private network, sleepers,
// awake machines, a machine that answers ARP but drops echo, and one behind
// a router, through the sweep alone and through the probe that uses it.
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"
#include "net/ArpFirstProbe.h"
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

// The program's probe options with the packet socket for ARP, or without.
ProbeBatchOptions ArpOptions(bool arp) {
    ProbeBatchOptions options;
    if (arp) options.rawSockets = RawSockets::OpenAtStart(0, 0);
    return options;
}

// The probe as the program runs it, with and without the packet socket:
// the same answers; with it, sleepers never wait for the table.
TEST_F(ArpFirst, ProbeGivesTheSameAnswersWithAndWithoutARP) {
    std::string expected;
    const std::vector<ProbeTarget> targets = Fleet(1200, &expected);
    for (const bool arp : {true, false}) {
        SCOPED_TRACE(arp ? "ARP first" : "echo alone");
        ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
        const ProbeBatchOptions options = ArpOptions(arp);
        if (arp) {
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
        const ProbeBatchOptions options = ArpOptions(arp);
        if (arp) {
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

// Answers ARP for the peer's own address from user space in the peer
// namespace, `delay` after each request (its kernel told to answer none), as
// a slow card or proxy ARP's random delay would.
class SlowArpAnswers {
public:
    SlowArpAnswers(const char* address, std::chrono::milliseconds delay)
        : address_(Addr(address)), delay_(delay),
          socket_(testnet::SocketIn(Lab::Get().PeerNamespace(), AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK,
                                    htons(ETH_P_ARP))) {
        ifreq request{};
        std::strncpy(request.ifr_name, "rfB", IFNAMSIZ - 1);
        if (!socket_.Valid() || ::ioctl(socket_.Get(), SIOCGIFINDEX, &request) != 0) return;
        index_ = request.ifr_ifindex;
        if (::ioctl(socket_.Get(), SIOCGIFHWADDR, &request) != 0) return;
        std::memcpy(mac_, request.ifr_hwaddr.sa_data, 6);
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_ARP);
        at.sll_ifindex = index_;
        if (::bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return;
        ok_ = true;
        thread_ = std::thread([this] { Loop(); });
    }
    ~SlowArpAnswers() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    SlowArpAnswers(const SlowArpAnswers&) = delete;
    SlowArpAnswers& operator=(const SlowArpAnswers&) = delete;
    bool Ok() const { return ok_; }

private:
    struct Due {
        nettest::Clock::time_point at;
        std::uint8_t reply[28];
        std::uint8_t to[6];
    };

    void Loop() {
        std::vector<Due> due;
        while (!stop_) {
            pollfd pfd{socket_.Get(), POLLIN, 0};
            ::poll(&pfd, 1, 5);
            std::uint8_t arp[64];
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            ssize_t n;
            while ((n = ::recvfrom(socket_.Get(), arp, sizeof arp, 0, reinterpret_cast<sockaddr*>(&from), &length)) >=
                   28) {
                length = sizeof from;
                std::uint32_t target = 0;
                std::memcpy(&target, arp + 24, 4);
                if (from.sll_pkttype == PACKET_OUTGOING || arp[6] != 0 || arp[7] != 1 || target != address_) continue;
                Due d{nettest::Clock::now() + delay_, {}, {}};
                std::memcpy(d.reply, arp, 8);
                d.reply[7] = 2;  // a reply
                std::memcpy(d.reply + 8, mac_, 6);
                std::memcpy(d.reply + 14, &address_, 4);
                std::memcpy(d.reply + 18, arp + 8, 10);  // the asker's MAC and address
                std::memcpy(d.to, arp + 8, 6);
                due.push_back(d);
            }
            const auto now = nettest::Clock::now();
            for (auto d = due.begin(); d != due.end();) {
                if (d->at > now) {
                    ++d;
                    continue;
                }
                sockaddr_ll to{};
                to.sll_family = AF_PACKET;
                to.sll_protocol = htons(ETH_P_ARP);
                to.sll_ifindex = index_;
                to.sll_halen = 6;
                std::memcpy(to.sll_addr, d->to, 6);
                ::sendto(socket_.Get(), d->reply, sizeof d->reply, 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to);
                d = due.erase(d);
            }
        }
    }

    std::uint32_t address_;
    std::chrono::milliseconds delay_;
    UniqueFd socket_;
    int index_ = 0;
    std::uint8_t mac_[6] = {};
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A machine that answers ARP 0.7 s after each request: with raw rights it was
// asleep on every run, since the sweep gave up at half a second and the
// kernel never learned it. Now the late answer is heard and the kernel asked:
// to the end (a script's probe) it is awake at once, its give-up allowing;
// tick by tick (the window) awake on the second at the latest, as it is on
// the ordinary user's path, where the kernel itself asks.
TEST_F(ArpFirst, AMachineThatAnswersARPLateIsAwakeByTheSecondProbe) {
    if (Stop()) return;
    PeerChange noKernelArp({"sysctl", "-q", "-w", "net.ipv4.conf.rfB.arp_ignore=8"},
                           {"sysctl", "-q", "-w", "net.ipv4.conf.rfB.arp_ignore=0"});
    ASSERT_TRUE(noKernelArp.Ok());
    // The kernel's own resolution (3 x 1 s), not the lab's quick one, which
    // gives up before the answer comes.
    struct KernelTiming {
        bool ok = Lab::Get().SetNeighbourGiveUp(3, 1000);
        ~KernelTiming() { Lab::Get().SetNeighbourGiveUp(2, 250); }
    } timing;
    ASSERT_TRUE(timing.ok);
    SlowArpAnswers slow(testnet::kPeerAddress, 700ms);
    ASSERT_TRUE(slow.Ok());
    const std::vector<ProbeTarget> targets = {{testnet::kPeerAddress, 0}};
    const auto tick = [&](const ProbeBatchOptions& options) {
        ArpFirstProbe probe(targets, options);
        while (!probe.Done()) {
            WaitReadable(probe.Fd(), probe.NextDeadline());
            probe.Advance();
        }
        return Letters(probe.Answers());
    };
    ProbeBatchOptions root;
    root.rawSockets = RawSockets::OpenAtStart(0, 0);
    ASSERT_GE(root.rawSockets->Arp(), 0);
    {
        SCOPED_TRACE("root, to the end");
        ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
        EXPECT_EQ(Letters(ProbeHostAnswers(targets, root)), "A");
        EXPECT_EQ(Letters(ProbeHostAnswers(targets, root)), "A");
    }
    {
        SCOPED_TRACE("root, tick by tick");
        ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
        const std::string first = tick(root);
        EXPECT_NE(first, "U");
        EXPECT_EQ(tick(root), "A") << "first tick: " << first;
    }
    {
        SCOPED_TRACE("ordinary user, tick by tick");
        ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
        const std::string first = tick(ProbeBatchOptions{});
        EXPECT_NE(first, "U");
        EXPECT_EQ(tick(ProbeBatchOptions{}), "A") << "first tick: " << first;
    }
}

}  // namespace
