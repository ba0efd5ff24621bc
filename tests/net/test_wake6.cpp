// Magic packets by IPv6 (net/Wake6.h), caught on the far side of the lab's
// links and on loopback.
#include <net/if.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "Lab6.h"
#include "MagicListener.h"
#include "TestNet.h"
#include "inventory/HostNetworks.h"
#include "inventory/MachineList.h"
#include "net/HostRoutes.h"
#include "net/MagicPacket.h"
#include "net/Wake6.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kMac = "02:00:00:00:00:61";

// Every datagram that comes within `wait` of the last, as received.
std::vector<std::vector<std::uint8_t>> Received(int fd, std::chrono::milliseconds wait) {
    std::vector<std::vector<std::uint8_t>> got;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return got;
        std::vector<std::uint8_t> bytes(2048);
        const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), 0);
        if (n < 0) return got;
        bytes.resize(static_cast<std::size_t>(n));
        got.push_back(std::move(bytes));
    }
}

Ipv6Host Six(const char* text) { return *ReadIpv6WakeAddress(text).address; }

std::string MacOf(int i) {
    char text[18];
    std::snprintf(text, sizeof text, "02:00:00:06:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
    return text;
}

std::vector<WakePacket> PacketsTo(int count, std::uint16_t port) {
    std::vector<WakePacket> packets;
    for (int i = 0; i < count; ++i) packets.push_back({MacOf(i), std::nullopt, port});
    return packets;
}

// Every packet sent, in order.
void ExpectAllSentInOrder(const std::vector<std::pair<std::size_t, WakeOutcome>>& settled, std::size_t count) {
    ASSERT_EQ(settled.size(), count);
    for (std::size_t i = 0; i < settled.size(); ++i) {
        EXPECT_EQ(settled[i].first, i) << "settled out of order";
        ASSERT_TRUE(settled[i].second.Sent()) << "packet " << i << ": error " << settled[i].second.error;
    }
}

class Wake6 : public LabTest {};

// One machine's address: the packet with its password at its port.
TEST_F(Wake6, ToOneAddressItsPortAndPassword) {
    if (Stop()) return;
    const UniqueFd ear = lab6::Listener6(-1, 40907);
    ASSERT_TRUE(ear.Valid());
    WakePacket packet{kMac, ReadWakePassword("11:22:33:44:55:66"), 40907};
    const std::vector<WakeOutcome> sent = WakeMachines6({packet, WakePacket{"02:00:00:00:00"}}, Six("::1"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].Sent()) << sent[0].error;
    EXPECT_EQ(sent[1].result, WakeOutcome::Result::MalformedMac);
    const auto got = Received(ear.Get(), 2000ms);
    ASSERT_EQ(got.size(), 1u);
    const MagicPacket expected = BuildMagicPacket(*ParseMac(kMac), packet.password);
    EXPECT_EQ(got[0], std::vector<std::uint8_t>(expected.data(), expected.data() + expected.size()));
}

// ff02::1 goes once out of each card with IPv6 that is up, or out of its
// zone's card alone; a zone that names no card sends nothing.
TEST_F(Wake6, ToAllNodesOnceByEachCardOrByTheZonesAlone) {
    if (Stop()) return;
    testnet::Lab& lab = testnet::Lab::Get();
    // Addresses without duplicate detection, so that nothing waits for it.
    const LabChange own({"ip", "-6", "addr", "add", "fd42:213:7::1/64", "dev", "rfA", "nodad"},
                        {"ip", "-6", "addr", "del", "fd42:213:7::1/64", "dev", "rfA"});
    ASSERT_TRUE(own.Ok());
    ASSERT_TRUE(lab.RunInPeer({"ip", "-6", "addr", "add", "fd42:213:7::2/64", "dev", "rfB", "nodad"}));
    struct Undo {
        testnet::Lab& lab;
        ~Undo() { lab.RunInPeer({"ip", "-6", "addr", "del", "fd42:213:7::2/64", "dev", "rfB"}); }
    } undo{lab};
    const UniqueFd ear = lab6::Listener6(lab.PeerNamespace(), 40909);
    ASSERT_TRUE(ear.Valid());

    const std::vector<unsigned> ways = MulticastInterfaces6();
    EXPECT_NE(std::find(ways.begin(), ways.end(), ::if_nametoindex("rfA")), ways.end());
    EXPECT_EQ(std::find(ways.begin(), ways.end(), ::if_nametoindex("lo")), ways.end());

    const WakePacket packet{kMac, std::nullopt, 40909};
    // The peer namespace is at the far end of two links, rfA's and rfE's:
    // with no zone it hears a copy by each; with rfA's, one; rfC leads to
    // the script namespace, not to it.
    const struct {
        const char* to;
        std::size_t heard;
    } cases[] = {{"ff02::1", 2}, {"ff02::1%rfA", 1}, {"ff02::1%rfE", 1}, {"ff02::1%rfC", 0}};
    for (const auto& c : cases) {
        const std::vector<WakeOutcome> sent = WakeMachines6({packet}, Six(c.to));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0].Sent()) << c.to << " " << sent[0].error;
        EXPECT_EQ(Received(ear.Get(), 500ms).size(), c.heard) << c.to;
    }
    const std::vector<WakeOutcome> nowhere = WakeMachines6({packet}, Six("ff02::1%rfZ"));
    EXPECT_EQ(nowhere.at(0).result, WakeOutcome::Result::SendFailed);
    EXPECT_EQ(nowhere.at(0).error, ENODEV);
    const std::vector<WakeOutcome> noCard = WakeMachines6({packet}, Six("ff02::1"), std::vector<unsigned>{});
    EXPECT_EQ(noCard.at(0).error, ENETUNREACH);

    // The card list shows the IPv6 address beside the IPv4 ones.
    const std::vector<CardAddress> cards = ReadCardAddresses();
    EXPECT_TRUE(std::any_of(cards.begin(), cards.end(), [](const CardAddress& c) {
        return c.card == "rfA" && c.Ipv6() && c.address6 == Six("fd42:213:7::1").bytes && c.prefixLength == 64 && c.up;
    }));
}

// The paced pass to ff02::1: each packet once out of each card with IPv6,
// so the peer, at the far end of rfA's and rfE's links, hears every one
// twice, and the script namespace, behind rfC, once.
TEST_F(Wake6, PacedPassToAllNodesReachesEveryCardsLink) {
    if (Stop()) return;
    testnet::Lab& lab = testnet::Lab::Get();
    constexpr int kMachines = 1000;
    lab6::Heard6 peer(lab.PeerNamespace(), 40911);
    lab6::Heard6 script(lab.ScriptNamespace(), 40911);
    ASSERT_TRUE(peer.Ok() && script.Ok());
    WakeBatch6 batch(PacketsTo(kMachines, 40911), Six("ff02::1"));
    ExpectAllSentInOrder(nettest::RunToEnd(batch), kMachines);
    const std::map<std::string, int> byPeer = peer.Macs(), byScript = script.Macs();
    EXPECT_EQ(byPeer.size(), static_cast<std::size_t>(kMachines));
    EXPECT_EQ(byScript.size(), static_cast<std::size_t>(kMachines));
    EXPECT_TRUE(std::all_of(byPeer.begin(), byPeer.end(), [](const auto& heard) { return heard.second == 2; }));
    EXPECT_TRUE(std::all_of(byScript.begin(), byScript.end(), [](const auto& heard) { return heard.second == 1; }));
}

// As for IPv4 (test_wake_batch.cpp): behind a 10 Mbit/s link the socket's
// queue fills long before the pass is out; a full queue holds the pass back
// and every packet arrives.
TEST_F(Wake6, ThousandsOfPacketsBehindASlowLinkAllArrive) {
    if (Stop()) return;
    const testnet::SlowLink slow("10mbit", "100ms");
    ASSERT_TRUE(slow.Ok());
    constexpr int kMachines = 9900;
    lab6::Heard6 peer(testnet::Lab::Get().PeerNamespace(), 40913);
    ASSERT_TRUE(peer.Ok());
    WakeBatch6 batch(PacketsTo(kMachines, 40913), Six(lab6::kPeerAddress));
    ExpectAllSentInOrder(nettest::RunToEnd(batch), kMachines);
    EXPECT_EQ(peer.Macs().size(), static_cast<std::size_t>(kMachines));
}

// A paced pass that can send nothing fails each packet with the reason, a
// malformed MAC as malformed.
TEST_F(Wake6, PacedPassTellsWhyNothingWent) {
    if (Stop()) return;
    const std::vector<WakePacket> packets = {{kMac}, {"not a mac"}};
    const struct {
        const char* to;
        std::optional<std::vector<unsigned>> interfaces;
        int error;
    } cases[] = {{"fd00:77::1", std::nullopt, ENETUNREACH},  // no route
                 {"ff02::1%rfZ", std::nullopt, ENODEV},      // a zone that names no card
                 {"ff02::1", std::vector<unsigned>{}, ENETUNREACH}};  // no card with IPv6
    for (const auto& c : cases) {
        WakeBatch6Options options;
        options.interfaces = c.interfaces;
        WakeBatch6 batch(packets, Six(c.to), options);
        const auto settled = nettest::RunToEnd(batch);
        ASSERT_EQ(settled.size(), 2u) << c.to;
        EXPECT_EQ(settled[0].second.result, WakeOutcome::Result::SendFailed) << c.to;
        EXPECT_EQ(settled[0].second.error, c.error) << c.to;
        EXPECT_EQ(settled[1].second.result, WakeOutcome::Result::MalformedMac) << c.to;
    }
}

}  // namespace
