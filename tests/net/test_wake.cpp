// The MAC text, the magic packet and its sending.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "net/Wake.h"
#include "net_labtest.h"
#include "net_testnet.h"
#include "support.h"

using namespace std::chrono_literals;
using nettest::Addr;
using nettest::Bytes;
using testnet::Lab;

namespace {

struct Datagram {
    Bytes bytes;
    std::uint32_t from = 0;
    std::uint32_t to = 0;  // destination in the IP header (IP_PKTINFO)
};

// A UDP socket on port `port` that also reports each datagram's destination.
UniqueFd UdpListener(UniqueFd sock, const char* address, std::uint16_t port) {
    if (!sock.Valid()) return sock;
    int on = 1;
    ::setsockopt(sock.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    if (!nettest::BindTo(sock.Get(), address, port)) return UniqueFd();
    return sock;
}

std::optional<Datagram> ReceiveWithin(int fd, std::chrono::milliseconds wait) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    Datagram d;
    d.bytes.resize(2048);
    sockaddr_in from{};
    alignas(cmsghdr) char control[256];
    iovec iov{d.bytes.data(), d.bytes.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<std::size_t>(n));
    d.from = from.sin_addr.s_addr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            d.to = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c))->ipi_addr.s_addr;
    return d;
}

Bytes ExpectedMagic(const Bytes& mac) {
    Bytes packet(6, 0xFF);
    for (int i = 0; i < 16; ++i) packet.insert(packet.end(), mac.begin(), mac.end());
    return packet;
}


// ---------------------------------------------------------------- MAC text

struct MacRow {
    const char* name;
    const char* text;
    Bytes mac;
};
void PrintTo(const MacRow& row, std::ostream* os) { *os << row.name; }

class MacText : public ::testing::TestWithParam<MacRow> {};

TEST_P(MacText, GivesTheSixBytesAndTheirPacket) {
    const MacRow& row = GetParam();
    const std::optional<MacBytes> mac = ParseMac(row.text);
    ASSERT_TRUE(mac.has_value()) << row.text;
    EXPECT_EQ(Bytes(mac->begin(), mac->end()), row.mac);
    const MagicPacket packet = BuildMagicPacket(*mac);
    EXPECT_EQ(Bytes(packet.begin(), packet.end()), ExpectedMagic(row.mac));
}

const Bytes kSample = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

INSTANTIATE_TEST_SUITE_P(
    Accepted, MacText,
    ::testing::Values(
        MacRow{"ColonsMixedCase", "00:1A:2b:3C:4d:5E", kSample},
        MacRow{"DashesMixedCase", "00-1A-2b-3C-4d-5E", kSample},
        MacRow{"SingleDigitFields", "0:1:2:3:4:5", {0, 1, 2, 3, 4, 5}},
        MacRow{"LeadingBlank", " 00:1A:2B:3C:4D:5E", kSample},
        MacRow{"BlanksBeforeFields", "00: 1A:\t2B:3C:4D: 5E", kSample},
        MacRow{"BlanksAfterTheLastField", "00:1A:2B:3C:4D:5E \t ", kSample},
        MacRow{"AllOnes", "ff:FF:fF:Ff:ff:ff", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return info.param.name; });

struct BadMacRow {
    const char* name;
    const char* text;
};
void PrintTo(const BadMacRow& row, std::ostream* os) { *os << row.name; }

class MalformedMacText : public ::testing::TestWithParam<BadMacRow> {};

TEST_P(MalformedMacText, GivesNothing) {
    EXPECT_FALSE(ParseMac(GetParam().text).has_value()) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Refused, MalformedMacText,
    ::testing::Values(BadMacRow{"NoSeparators", "001A2B3C4D5E"},
                      BadMacRow{"FiveFields", "00:1A:2B:3C:4D"},
                      BadMacRow{"SevenFields", "00:1A:2B:3C:4D:5E:6F"},
                      BadMacRow{"MixedSeparators", "00:1A-2B:3C:4D:5E"},
                      BadMacRow{"Empty", ""},
                      BadMacRow{"NotHex", "00:1A:ZZ:3C:4D:5E"},
                      BadMacRow{"ThreeDigitFirstField", "001:1A:2B:3C:4D:5E"},
                      BadMacRow{"BlankBeforeSeparator", "00 :1A:2B:3C:4D:5E"},
                      BadMacRow{"EmptyLastField", "00:1A:2B:3C:4D:"},
                      BadMacRow{"SignNotAHexDigit", "+0:1A:2B:3C:4D:5E"},
                      BadMacRow{"HexPrefixNotAccepted", "0x1:1A:2B:3C:4D:5E"},
                      BadMacRow{"FiveColonsButDashForm", "00-1A-2B-3C-4D-5E:::::"},
                      BadMacRow{"DashEndsFieldInColonForm", "0-:1A:2B:3C:4D:5E"},
                      BadMacRow{"TextAfterTheLastField", "00:1A:2B:3C:4D:5E  trailing"},
                      BadMacRow{"DashesAfterAColonForm", "00:1A:2B:3C:4D:5E -- a-b-c"}),
    [](const auto& info) { return info.param.name; });

// A slip of the finger in any of the six fields, with either separator, used
// to be read as far as it went: "5G" as 05, "556" as 55, and the packet woke
// another machine. Each is refused now.
TEST(MacTypos, AreRefusedInEveryFieldWithEitherSeparator) {
    const char* const typos[] = {"5G", "556", "5Z", "G", "5 5"};
    for (const char sep : {':', '-'}) {
        for (int field = 0; field < 6; ++field) {
            for (const char* typo : typos) {
                std::string text;
                for (int i = 0; i < 6; ++i) {
                    if (i > 0) text += sep;
                    text += i == field ? typo : "4D";
                }
                EXPECT_FALSE(ParseMac(text).has_value()) << '"' << text << '"';
            }
        }
    }
}

TEST_F(LabTest, StartNetworkOpensADatagramSocket) { EXPECT_TRUE(StartNetwork()); }

struct WakeRow {
    const char* name;
    const char* mac;
};
void PrintTo(const WakeRow& row, std::ostream* os) { *os << row.name; }

class WakeBroadcast : public LabTest, public ::testing::WithParamInterface<WakeRow> {};

TEST_P(WakeBroadcast, PeerReceivesTheExactPacketOnPortNine) {
    if (Stop()) return;
    UniqueFd listener = UdpListener(
        testnet::SocketIn(Lab::Get().PeerNamespace(), AF_INET, SOCK_DGRAM, 0), "0.0.0.0", kWakePort);
    ASSERT_TRUE(listener.Valid());
    const WakeOutcome outcome = WakeMachine(GetParam().mac, Ipv4Bytes{10, 213, 7, 255});
    ASSERT_TRUE(outcome.Sent()) << "error " << outcome.error;

    const auto got = ReceiveWithin(listener.Get(), 2000ms);
    ASSERT_TRUE(got.has_value()) << "nothing arrived in the peer namespace";
    EXPECT_EQ(got->bytes, ExpectedMagic(kSample));
    EXPECT_EQ(got->to, Addr(testnet::kPeerBroadcast)) << "not sent as a subnet broadcast";
    EXPECT_EQ(got->from, Addr(testnet::kOwnAddress));
}

INSTANTIATE_TEST_SUITE_P(Macs, WakeBroadcast,
                         ::testing::Values(WakeRow{"Colons", "00:1A:2b:3C:4d:5E"},
                                           WakeRow{"Dashes", "00-1A-2b-3C-4d-5E"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(LabTest, SendMagicPacketUsesTheGivenPortAndAddressOrder) {
    UniqueFd listener =
        UdpListener(UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), "127.0.0.1", 40009);
    ASSERT_TRUE(listener.Valid());
    const MacBytes mac = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
    ASSERT_TRUE(SendMagicPacket(40009, mac, Ipv4Bytes{127, 0, 0, 1}));
    const auto got = ReceiveWithin(listener.Get(), 2000ms);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, ExpectedMagic(Bytes(mac.begin(), mac.end())));
    EXPECT_FALSE(SendMagicPacket(kWakePort, mac, Ipv4Bytes{10, 99, 0, 1})) << "no route: not sent";
}

struct DestinationRow {
    const char* name;
    Ipv4Bytes to;
    WakeOutcome::Result result;
    int error;
    bool delivered;  // to a listener on this machine's port 9
};
void PrintTo(const DestinationRow& row, std::ostream* os) { *os << row.name; }

class WakeDestination : public LabTest, public ::testing::WithParamInterface<DestinationRow> {};

// Linux delivers a datagram to 0.0.0.0 to this machine itself: it would wake
// nobody yet count as sent.
TEST_P(WakeDestination, IsSentOnlyWhereAMachineCanHearIt) {
    if (Stop()) return;
    const DestinationRow& row = GetParam();
    UniqueFd local =
        UdpListener(UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), "0.0.0.0", kWakePort);
    ASSERT_TRUE(local.Valid());
    const WakeOutcome outcome = WakeMachine("00:1A:2B:3C:4D:5E", row.to);
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(outcome.error, row.error) << std::strerror(outcome.error);
    const auto got = ReceiveWithin(local.Get(), row.delivered ? 2000ms : 300ms);
    EXPECT_EQ(got.has_value(), row.delivered);
    if (got) {
        EXPECT_EQ(got->bytes, ExpectedMagic(kSample));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, WakeDestination,
    ::testing::Values(
        DestinationRow{"NoAddressIsAFailedSend", {0, 0, 0, 0}, WakeOutcome::Result::SendFailed, EDESTADDRREQ, false},
        DestinationRow{"Loopback", {127, 0, 0, 1}, WakeOutcome::Result::Sent, 0, true},
        DestinationRow{"LoopbackBroadcast", {127, 255, 255, 255}, WakeOutcome::Result::Sent, 0, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(LabTest, MalformedMacIsToldApartFromAFailedSendAndSendsNothing) {
    UniqueFd local =
        UdpListener(UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), "0.0.0.0", kWakePort);
    UniqueFd peer = UdpListener(
        testnet::SocketIn(Lab::Get().PeerNamespace(), AF_INET, SOCK_DGRAM, 0), "0.0.0.0", kWakePort);
    ASSERT_TRUE(local.Valid());
    ASSERT_TRUE(peer.Valid());
    for (const Ipv4Bytes to : {Ipv4Bytes{127, 0, 0, 1}, Ipv4Bytes{10, 213, 7, 255}}) {
        EXPECT_EQ(WakeMachine("00:1A:ZZ:3C:4D:5E", to).result, WakeOutcome::Result::MalformedMac);
    }
    const WakeOutcome unroutable = WakeMachine("00:1A:2B:3C:4D:5E", Ipv4Bytes{10, 99, 0, 1});
    EXPECT_EQ(unroutable.result, WakeOutcome::Result::SendFailed);
    EXPECT_EQ(unroutable.error, ENETUNREACH);
    EXPECT_FALSE(ReceiveWithin(local.Get(), 200ms).has_value());
    EXPECT_FALSE(ReceiveWithin(peer.Get(), 200ms).has_value());
}

}  // namespace
