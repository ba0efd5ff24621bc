// TCP answers that stand in for echo replies, in the private test network.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "net/ProbeBatch.h"
#include "net/testsupport/ProbeHosts.h"
#include "net/TcpKnock.h"
#include "TestNet.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

using nettest::ListenIn;

// Every tag answered within `wait`, the rest cancelled then.
std::set<std::uint32_t> AnsweredWithin(TcpKnocks& knocks, const std::vector<std::uint32_t>& tags,
                                       std::chrono::milliseconds wait) {
    std::set<std::uint32_t> answered;
    const auto deadline = Clock::now() + wait;
    for (;;) {
        // Collecting before looking at the time means that an answer which arrived during the last
        // poll still counts.
        for (const auto tag : knocks.Collect()) answered.insert(tag);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Only sizes are compared, so the tags must be distinct and no other attempt may be
        // running on these knocks.
        if (left <= 0ms || answered.size() == tags.size()) break;
        // The cast above drops fractions: with 1.9 ms left it says 1, and the added 1 makes poll
        // wait 2 ms rather than wake early. Its result is not needed, as the next round collects
        // and checks the time anyway.
        pollfd pfd{knocks.Fd(), POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
    }
    // What is still out is cancelled here, so callers can expect Idle() afterwards.
    for (const auto tag : tags)
        if (!answered.count(tag)) knocks.Cancel(tag);
    return answered;
}

// Port 3389 listens on the peer, whose kernel answers ping, and in the
// script namespace, whose kernel drops it; 3390 is closed on both.
class ListeningLab : public LabTest {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        testnet::Lab& lab = testnet::Lab::Get();
        peerListens_ = ListenIn(lab.PeerNamespace(), testnet::kPeerAddress, 3389);
        firewalledListens_ = ListenIn(lab.ScriptNamespace(), testnet::kScriptAddress, 3389);
        ASSERT_TRUE(peerListens_.Valid());
        ASSERT_TRUE(firewalledListens_.Valid());
    }
    // Held for the whole test. Nobody accepts: the kernel completes the handshakes by itself. If
    // these closed early, 3389 would refuse instead, which also counts as an answer, so the table
    // would not show it.
    UniqueFd peerListens_, firewalledListens_;
};

TEST_F(ListeningLab, AcceptedOrRefusedConnectionsAnswerEverythingElseIsSilence) {
    if (Stop()) return;

    // A refusal counts as an answer because it takes a running machine to send one; a failure to
    // route says nothing about the target and must not count.
    const struct {
        const char* label;
        const char* address;
        std::uint16_t port;
        bool answers;
    } cases[] = {
        {"answers both (ping and the port)", testnet::kPeerAddress, 3389, true},
        {"drops ping, listens on the port", testnet::kScriptAddress, 3389, true},
        {"drops ping, refuses the port", testnet::kScriptAddress, 3390, true},
        {"drops both: asleep", testnet::kSilentAddress, 3389, false},
        {"no route: an ICMP-like failure at once", testnet::kUnroutable, 3389, false},
    };
    TcpKnocks knocks;
    ASSERT_GE(knocks.Fd(), 0);
    std::vector<std::uint32_t> tags;
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        knocks.Start(i, ::inet_addr(cases[i].address), cases[i].port);
        tags.push_back(i);
    }
    // Longer than a probe waits, so a loaded machine cannot turn an answer
    // into silence here; silence stays silence however long one waits.
    const std::set<std::uint32_t> answered = AnsweredWithin(knocks, tags, 2000ms);
    for (std::uint32_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(answered.count(i) == 1, cases[i].answers) << cases[i].label;
    // Only three of the five rows answer, so AnsweredWithin ran to its deadline and cancelled
    // whatever was left.
    EXPECT_TRUE(knocks.Idle()) << "every attempt closed";
}

TEST_F(LabTest, ThisMachineAnswersAndCancelledAttemptsLeaveNoDescriptor) {
    if (Stop()) return;
    // Port 0 lets the kernel pick a free port; getsockname below tells which, in network byte
    // order, while Start takes it in host order.
    const UniqueFd local = ListenIn(-1, "127.0.0.1", 0);
    ASSERT_TRUE(local.Valid());
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(local.Get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);

    // Counted with the listener open and before the knocks exist, so the difference at the end is
    // what the knocks hold.
    const int before = testnet::OpenFdCount();
    TcpKnocks knocks;
    knocks.Start(7, ::inet_addr("127.0.0.1"), ntohs(bound.sin_port));
    EXPECT_EQ(AnsweredWithin(knocks, {7}, 500ms), std::set<std::uint32_t>{7});
    // The silent address keeps these attempts pending until they are cancelled. Tag 7 is used
    // again here, after its first attempt has been answered.
    for (std::uint32_t i = 0; i < 100; ++i) knocks.Start(i, ::inet_addr(testnet::kSilentAddress), 22);
    for (std::uint32_t i = 0; i < 100; ++i) knocks.Cancel(i);
    EXPECT_TRUE(knocks.Collect().empty());
    EXPECT_TRUE(knocks.Idle());
    EXPECT_EQ(testnet::OpenFdCount(), before + 1) << "only the epoll descriptor stays";
}

}  // namespace

namespace {

// Machines whose firewall drops ping count as awake by their TCP port, with
// the two-probe rule and for both kinds of echo socket; nothing else changes.
TEST_F(ListeningLab, BatchCountsATcpAnswerAsAnEchoReply) {
    if (Stop()) return;
    testnet::Lab& lab = testnet::Lab::Get();

    // The script address appears with three ports: 3389 is accepted, 3390 refused, and 0 leaves
    // only the ping it drops, so that row reads as asleep.
    const struct {
        const char* label;
        ProbeTarget target;
        bool awake;
    } cases[] = {
        {"answers ping and the port", {testnet::kPeerAddress, 3389}, true},
        {"drops ping, listens on the port", {testnet::kScriptAddress, 3389}, true},
        {"drops ping, refuses the port", {testnet::kScriptAddress, 3390}, true},
        {"drops ping, no port named", {testnet::kScriptAddress, 0}, false},
        {"drops both", {testnet::kSilentAddress, 3389}, false},
        {"unreachable", {testnet::kUnroutable, 3389}, false},
        {"answers ping, refuses the port", {testnet::kPeerAddress, 3390}, true},
    };
    std::vector<ProbeTarget> targets;
    for (const auto& c : cases) targets.push_back(c.target);
    // The expected values do not depend on the kind of socket, so one table serves both rounds;
    // the switch has to come before ProbeHosts runs.
    for (const bool pingSockets : {true, false}) {
        SCOPED_TRACE(pingSockets ? "ping socket" : "raw socket");
        ASSERT_TRUE(lab.SetPingSockets(pingSockets));
        const std::vector<bool> awake = ProbeHosts(targets);
        ASSERT_EQ(awake.size(), std::size(cases));
        for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(awake[i], cases[i].awake) << cases[i].label;
    }
}

}  // namespace
