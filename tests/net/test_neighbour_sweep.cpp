// IPv6 machines on our links asked by neighbour solicitation from the
// packet socket before any echo: the packets (pure), then in the lab of
// TestNet.h (its IPv6 side, Lab6.h).
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Lab6.h"
#include "TestNet.h"
#include "net/ArpFirstProbe.h"
#include "net/EchoPacket.h"
#include "net/NeighbourRoom.h"
#include "net/NeighbourSweep.h"
#include "net/ProbeHosts.h"
#include "net/RawSockets.h"

using nettest::Letters;
using testnet::Lab;

namespace {

in6_addr Six(const char* text) {
    in6_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET6, text, &address), 1) << text;
    return address;
}

TEST(Solicitation, GoesToTheSolicitedNodeGroupFromTheLinkWithOurMac) {
    const std::uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    const in6_addr source = Six("fd00::1");
    const in6_addr target = Six("fd00::12:3456");
    const auto packet = BuildSolicitation(source, target, mac);
    EXPECT_EQ(packet[0] >> 4, 6);
    EXPECT_EQ(packet[4] << 8 | packet[5], 32) << "payload: the message and one option";
    EXPECT_EQ(packet[6], 58);
    EXPECT_EQ(packet[7], 255) << "RFC 4861: only hop limit 255 is believed";
    EXPECT_EQ(std::memcmp(packet.data() + 8, &source, 16), 0);
    const in6_addr group = Six("ff02::1:ff12:3456");
    EXPECT_EQ(std::memcmp(packet.data() + 24, &group, 16), 0);
    const std::uint8_t* message = packet.data() + 40;
    EXPECT_EQ(message[0], 135);
    EXPECT_EQ(message[1], 0);
    EXPECT_EQ(std::memcmp(message + 8, &target, 16), 0);
    EXPECT_EQ(message[24], 1) << "source link-layer address option";
    EXPECT_EQ(message[25], 1);
    EXPECT_EQ(std::memcmp(message + 26, mac, 6), 0);
    EXPECT_EQ(Icmp6Checksum(packet.data() + 8, packet.data() + 24, message, 32), 0);
    EXPECT_EQ(GroupMac(SolicitedNode(target)), (std::array<std::uint8_t, 6>{0x33, 0x33, 0xff, 0x12, 0x34, 0x56}));
}

// An advertisement as the packet socket hands it over: the IPv6 header and
// the message, checked here since the kernel has not yet.
std::vector<std::uint8_t> Advert(const in6_addr& target) {
    std::vector<std::uint8_t> packet(40 + 32);
    packet[0] = 0x60;
    packet[5] = 32;
    packet[6] = 58;
    packet[7] = 255;
    const in6_addr from = Six("fd00::12:3456");
    const in6_addr to = Six("fd00::1");
    std::memcpy(packet.data() + 8, &from, 16);
    std::memcpy(packet.data() + 24, &to, 16);
    std::uint8_t* message = packet.data() + 40;
    message[0] = 136;
    message[4] = 0x60;  // solicited, override
    std::memcpy(message + 8, &target, 16);
    message[24] = 2;
    message[25] = 1;
    const std::uint16_t sum = Icmp6Checksum(packet.data() + 8, packet.data() + 24, message, 32);
    message[2] = static_cast<std::uint8_t>(sum >> 8);
    message[3] = static_cast<std::uint8_t>(sum);
    return packet;
}

constexpr std::size_t kUnchanged = ~std::size_t{0};

struct AdvertRow {
    const char* name;
    std::size_t at;      // byte changed (kUnchanged: none)
    std::uint8_t value;  // its new value
    std::size_t cut;     // bytes left off the end
    bool read;
};

class Advertisement : public ::testing::TestWithParam<AdvertRow> {};

TEST_P(Advertisement, OnlyAnIntactOneFromTheLinkNamesItsTarget) {
    const AdvertRow& row = GetParam();
    const in6_addr target = Six("fd00::12:3456");
    std::vector<std::uint8_t> packet = Advert(target);
    if (row.at != kUnchanged) packet[row.at] = row.value;
    packet.resize(packet.size() - row.cut);
    const auto read = ReadAdvertisement(packet.data(), packet.size());
    ASSERT_EQ(read.has_value(), row.read);
    if (read) {
        EXPECT_EQ(std::memcmp(&*read, &target, 16), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ndp, Advertisement,
    ::testing::Values(AdvertRow{"Intact", kUnchanged, 0, 0, true},
                      AdvertRow{"HeaderAloneWithoutItsOption", 5, 24, 8, false},  // checksum no longer covers it
                      AdvertRow{"RoutedHopLimit", 7, 254, 0, false},
                      AdvertRow{"NotIcmp6", 6, 17, 0, false},
                      AdvertRow{"ASolicitation", 40, 135, 0, false},
                      AdvertRow{"WithACode", 41, 1, 0, false},
                      AdvertRow{"BadChecksum", 43, 0x5A, 0, false},
                      AdvertRow{"TargetChangedOnTheWay", 60, 0x77, 0, false},
                      AdvertRow{"ShorterThanItsPayload", kUnchanged, 0, 1, false},
                      AdvertRow{"NotIpv6", 0, 0x45, 0, false}),
    [](const auto& info) { return info.param.name; });

std::string Verdicts(const NeighbourSweep& sweep) {
    std::string text;
    for (const auto v : sweep.Verdicts())
        text.push_back(v == NeighbourSweep::Verdict::Answered ? 'a' : v == NeighbourSweep::Verdict::Silent ? 's' : '-');
    return text;
}

class NeighbourSweepLab : public LabTest {};

// On-link machines are asked, awake ones answer and sleepers stay silent
// without one entry in the IPv6 neighbour table; the rest is the echo's.
TEST_F(NeighbourSweepLab, AsksOnlyOnLinkMachinesAndTakesNoTableRoom) {
    if (Stop()) return;
    Lab::Get().ForgetSubnetNeighbours();
    const auto raw = RawSockets::OpenAtStart(0, 0);
    ASSERT_GE(raw->Ndp(), 0);
    struct Row {
        std::string address;
        char verdict;
    };
    std::vector<Row> rows = {
        {lab6::SubnetHost(lab6::kFirstAwakeInSubnet), 'a'},
        {lab6::kPeerLinkLocal, 'a'},
        {lab6::kPeerAddress, 'a'},
        {lab6::kSilentAddress, '-'},  // the table knows it (permanent)
        {lab6::kOwnAddress, '-'},
        {lab6::kRoutedAwake, '-'},
        {lab6::SilentRoutedHost(3), '-'},
        {lab6::kAllNodes, '-'},
        {testnet::kPeerAddress, '-'},
        {lab6::SubnetHost(lab6::kLastAwakeInSubnet), 'a'},
        {lab6::kPeerAddress, 'a'},  // repeated: asked once, told twice
    };
    for (int n = 0x100; n < 0x100 + 40; ++n) rows.push_back({lab6::SubnetHost(n), 's'});
    std::vector<std::optional<NetAddress>> addresses;
    std::string expected;
    for (const Row& row : rows) {
        addresses.push_back(ReadNetAddress(row.address));
        ASSERT_TRUE(addresses.back().has_value()) << row.address;
        expected.push_back(row.verdict);
    }
    addresses.push_back(std::nullopt);
    expected.push_back('-');
    const UniqueFd netlink = OpenNeighbourSurvey();
    const auto before = SurveyNeighbours(netlink.Get(), AF_INET6);
    ASSERT_TRUE(before.has_value());
    NeighbourSweep sweep(raw->Ndp(), addresses);
    std::size_t most = 0;
    while (!sweep.Done()) {
        WaitReadable(sweep.Fd(), sweep.NextDeadline());
        sweep.Advance();
        if (const auto now = SurveyNeighbours(netlink.Get(), AF_INET6)) most = std::max(most, now->pinned);
    }
    EXPECT_EQ(Verdicts(sweep), expected);
    EXPECT_LE(most, before->pinned + 4) << "the sweep took room in the IPv6 neighbour table";
}

// The probe as the program runs it with the packet sockets: IPv4 and IPv6
// machines in one list, each family's sleepers told by its own sweep, the
// same answers as the echo alone gives, and no sleeper waits for a table.
TEST_F(NeighbourSweepLab, ProbeGivesTheSameAnswersWithAndWithoutTheSweeps) {
    if (Stop()) return;
    std::vector<NetTarget> targets;
    std::string expected;
    const auto add = [&](const std::string& text, char answer) {
        targets.push_back(NetTargetFromText(text));
        expected.push_back(answer);
    };
    add(lab6::kPeerAddress, 'A');
    add(testnet::kPeerAddress, 'A');
    for (int n = 0x200; n < 0x200 + 60; ++n) add(lab6::SubnetHost(n), 'S');
    add(lab6::SubnetHost(lab6::kFirstAwakeInSubnet + 1), 'A');
    for (int n = 2; n < 30; ++n) add(testnet::WideHost(n), 'S');
    add(testnet::WideHost(testnet::kFirstAwakeInWide), 'A');
    add(lab6::kRoutedAwake, 'A');
    add(lab6::kPeerLinkLocal, 'A');
    add(lab6::SilentRoutedHost(9), 'S');
    for (const bool sweeps : {true, false}) {
        SCOPED_TRACE(sweeps ? "sweeps first" : "echo alone");
        ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
        ProbeBatchOptions options;
        if (sweeps) {
            options.rawSockets = RawSockets::OpenAtStart(0, 0);
            ASSERT_GE(options.rawSockets->Ndp(), 0);
            ASSERT_GE(options.rawSockets->Arp(), 0);
        }
        const ProbeReport report = ProbeTargets(targets, options);
        EXPECT_EQ(Letters(report.answers), expected);
        if (sweeps) {
            EXPECT_EQ(report.waited.machines + report.waited6.machines, 0u) << "a sleeper waited for a table";
        }
    }
}

// Answers solicitations for one address from the peer namespace, from user
// space and `delay` late, as a busy card or a proxy might: the peer's kernel
// does not own the address, so nothing else answers.
class SlowAdvertisements {
public:
    SlowAdvertisements(const std::string& address, std::chrono::milliseconds delay)
        : address_(Six(address.c_str())), delay_(delay),
          socket_(testnet::SocketIn(Lab::Get().PeerNamespace(), AF_PACKET, SOCK_DGRAM, htons(ETH_P_IPV6))) {
        if (!socket_.Valid()) return;
        ok_ = true;
        thread_ = std::thread([this] { Loop(); });
    }
    ~SlowAdvertisements() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool Ok() const { return ok_; }
    int Answered() const { return answered_; }

private:
    void Loop() {
        while (!stop_) {
            pollfd pfd{socket_.Get(), POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) continue;
            std::uint8_t packet[256];
            sockaddr_ll from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(socket_.Get(), packet, sizeof packet, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 40 + 24 || from.sll_pkttype == PACKET_OUTGOING) continue;
            if (packet[6] != 58 || packet[40] != 135 || std::memcmp(packet + 48, &address_, 16) != 0) continue;
            std::this_thread::sleep_for(delay_);
            // The advertisement, from the address to the asker, with our MAC.
            std::uint8_t mac[6] = {};
            sockaddr_ll self{};
            socklen_t selfLength = sizeof self;
            ::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&self), &selfLength);
            ifreq request{};
            if_indextoname(static_cast<unsigned>(from.sll_ifindex), request.ifr_name);
            UniqueFd query = testnet::SocketIn(Lab::Get().PeerNamespace(), AF_INET6, SOCK_DGRAM, 0);
            if (::ioctl(query.Get(), SIOCGIFHWADDR, &request) == 0) std::memcpy(mac, request.ifr_hwaddr.sa_data, 6);
            std::uint8_t advert[40 + 32] = {};
            advert[0] = 0x60;
            advert[5] = 32;
            advert[6] = 58;
            advert[7] = 255;
            std::memcpy(advert + 8, &address_, 16);
            std::memcpy(advert + 24, packet + 8, 16);
            std::uint8_t* message = advert + 40;
            message[0] = 136;
            message[4] = 0x60;
            std::memcpy(message + 8, &address_, 16);
            message[24] = 2;
            message[25] = 1;
            std::memcpy(message + 26, mac, 6);
            const std::uint16_t sum = Icmp6Checksum(advert + 8, advert + 24, message, 32);
            message[2] = static_cast<std::uint8_t>(sum >> 8);
            message[3] = static_cast<std::uint8_t>(sum);
            sockaddr_ll to{};
            to.sll_family = AF_PACKET;
            to.sll_protocol = htons(ETH_P_IPV6);
            to.sll_ifindex = from.sll_ifindex;
            to.sll_halen = 6;
            std::memcpy(to.sll_addr, from.sll_addr, 6);
            if (::sendto(socket_.Get(), advert, sizeof advert, 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to) == sizeof advert)
                ++answered_;
        }
    }

    in6_addr address_;
    std::chrono::milliseconds delay_;
    UniqueFd socket_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// A machine that answers a solicitation only after the sweep gave up on it
// is asleep to this probe (as the kernel's own first echo would find it),
// but its late answer is heard: it is named for a round of its own, and sent
// an echo through the kernel so that the kernel learns it.
TEST_F(NeighbourSweepLab, LateAnswerIsHeardAndNamed) {
    if (Stop()) return;
    Lab::Get().ForgetSubnetNeighbours();
    ProbeBatchOptions options;
    options.rawSockets = RawSockets::OpenAtStart(0, 0);
    ASSERT_GE(options.rawSockets->Ndp(), 0);
    SlowAdvertisements slow(lab6::SubnetHost(0x300), std::chrono::milliseconds(700));
    ASSERT_TRUE(slow.Ok());
    ArpFirstProbe probe(std::vector<NetTarget>{NetTargetFromText(lab6::SubnetHost(0x300))}, options);
    bool readyWhileListening = false;
    while (!probe.Done()) {
        WaitReadable(probe.Fd(), probe.NextDeadline());
        probe.Advance();
        readyWhileListening |= probe.AnswersReady() && !probe.Done();
    }
    EXPECT_GE(slow.Answered(), 1);
    // Its answers were final before it stopped listening for late ones.
    EXPECT_TRUE(readyWhileListening);
    EXPECT_EQ(Letters(probe.Answers()), "S");
    EXPECT_EQ(probe.Late(), std::vector<std::size_t>{0});
}

}  // namespace
