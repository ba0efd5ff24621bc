// Magic packets by IPv6 (net/Wake6.h), caught on the far side of the lab's
// links and on loopback.
#include <net/if.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "TestNet.h"
#include "inventory/HostNetworks.h"
#include "inventory/MachineList.h"
#include "net/HostRoutes.h"
#include "net/MagicPacket.h"
#include "net/Wake6.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kMac = "02:00:00:00:00:61";

// A UDP socket bound to [::]:port, in the namespace given (-1: this one).
UniqueFd Listener6(int ns, std::uint16_t port) {
    UniqueFd sock = ns < 0 ? UniqueFd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0))
                           : testnet::SocketIn(ns, AF_INET6, SOCK_DGRAM, 0);
    if (!sock.Valid()) return sock;
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    local.sin6_addr = in6addr_any;
    if (::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return UniqueFd();
    return sock;
}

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

class Wake6 : public LabTest {};

// One machine's address: the packet with its password at its port.
TEST_F(Wake6, ToOneAddressItsPortAndPassword) {
    if (Stop()) return;
    const UniqueFd ear = Listener6(-1, 40907);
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
    const UniqueFd ear = Listener6(lab.PeerNamespace(), 40909);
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

}  // namespace
