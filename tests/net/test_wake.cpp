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
#include "TestNet.h"

using namespace std::chrono_literals;
using nettest::Addr;
using nettest::Bytes;
using nettest::WakeListener;
using testnet::Lab;

namespace {

// The MAC a received packet wakes, as the rows give it; empty when it is not
// a magic packet.
Bytes MagicFor(const std::vector<std::uint8_t>& packet) {
    // A packet without a MAC becomes an empty Bytes, which cannot equal a six-byte expected value,
    // so callers need one comparison and never dereference an empty optional.
    const std::optional<magic::Mac> mac = magic::MacIn(packet);
    return mac ? Bytes(mac->begin(), mac->end()) : Bytes();
}

// ---------------------------------------------------------------- MAC text

struct MacRow {
    const char* name;
    const char* text;
    Bytes mac;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing row would show up as a dump of the struct's raw bytes.
void PrintTo(const MacRow& row, std::ostream* os) { *os << row.name; }

class MacText : public ::testing::TestWithParam<MacRow> {};

TEST_P(MacText, GivesTheSixBytesAndTheirPacket) {
    const MacRow& row = GetParam();
    const std::optional<MacBytes> mac = ParseMac(row.text);
    // Must be an ASSERT: the lines below dereference mac, which is undefined on an empty optional.
    ASSERT_TRUE(mac.has_value()) << row.text;
    EXPECT_EQ(Bytes(mac->begin(), mac->end()), row.mac);
    const MagicPacket packet = BuildMagicPacket(*mac);
    // Reads the MAC back out of the built packet. Both sides are optionals and mac holds a value
    // here, so a packet that is not recognised as magic compares unequal and fails.
    EXPECT_EQ(magic::MacIn(packet.data(), packet.size()), mac);
}

// The wake tests further down compare received packets with this too, so the MAC texts they send
// have to spell these same six bytes.
const Bytes kSample = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// The lambda turns each row's name into part of the test's name, so names must be unique within
// the suite and free of blanks and punctuation.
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
    // The quotes make an empty text, or blanks at either end, visible in the failure message.
    EXPECT_FALSE(ParseMac(GetParam().text).has_value()) << '"' << GetParam().text << '"';
}

// Several rows guard against lenient number parsing: the strtoul family takes a leading sign and,
// in base 16, a 0x prefix, so "+0" and "0x1" would pass there. The row with five trailing colons
// shows that counting colons is not enough to settle which separator a text uses.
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
    // Five typos in six fields with two separators give 60 texts. With "5G", field 2 and a colon,
    // the text is "4D:4D:5G:4D:4D:4D": one wrong field among five good ones, so only that field
    // can be the cause of a refusal.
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

// LabTest already brings in testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would add a second Test base and make the fixture ambiguous.
class WakeBroadcast : public LabTest, public ::testing::WithParamInterface<WakeRow> {};

TEST_P(WakeBroadcast, PeerReceivesTheExactPacketOnPortNine) {
    if (Stop()) return;
    // The listener has to be bound before the packet is sent, because UDP keeps nothing for a port
    // that nobody has open yet.
    UniqueFd listener = WakeListener(
        testnet::SocketIn(Lab::Get().PeerNamespace(), AF_INET, SOCK_DGRAM, 0), "0.0.0.0", kWakePort);
    ASSERT_TRUE(listener.Valid());
    const WakeOutcome outcome = WakeMachine(GetParam().mac, Ipv4Bytes{10, 213, 7, 255});
    ASSERT_TRUE(outcome.Sent()) << "error " << outcome.error;

    const auto got = magic::Receive(listener.Get(), 2000ms);
    ASSERT_TRUE(got.has_value()) << "nothing arrived in the peer namespace";
    EXPECT_EQ(MagicFor(got->bytes), kSample);
    // The payload is the same for a unicast and a broadcast, so only the destination address of
    // the datagram can tell them apart.
    EXPECT_EQ(got->to, Addr(testnet::kPeerBroadcast)) << "not sent as a subnet broadcast";
    EXPECT_EQ(got->from, Addr(testnet::kOwnAddress));
}

INSTANTIATE_TEST_SUITE_P(Macs, WakeBroadcast,
                         ::testing::Values(WakeRow{"Colons", "00:1A:2b:3C:4d:5E"},
                                           WakeRow{"Dashes", "00-1A-2b-3C-4d-5E"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(LabTest, SendMagicPacketUsesTheGivenPortAndAddressOrder) {
    UniqueFd listener =
        WakeListener(UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), "127.0.0.1", 40009);
    ASSERT_TRUE(listener.Valid());
    const MacBytes mac = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
    ASSERT_TRUE(SendMagicPacket(40009, mac, Ipv4Bytes{127, 0, 0, 1}));
    const auto got = magic::Receive(listener.Get(), 2000ms);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(magic::MacIn(got->bytes), mac);
    EXPECT_FALSE(SendMagicPacket(kWakePort, mac, Ipv4Bytes{10, 99, 0, 1})) << "no route: not sent";
}

struct DestinationRow {
    const char* name;
    Ipv4Bytes to;
    WakeOutcome::Result result;
    // An errno value, or 0 in the rows whose packet is sent.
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
        WakeListener(UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), "0.0.0.0", kWakePort);
    ASSERT_TRUE(local.Valid());
    const WakeOutcome outcome = WakeMachine("00:1A:2B:3C:4D:5E", row.to);
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(outcome.error, row.error) << std::strerror(outcome.error);
    // A row that expects nothing has to sit out the whole wait, so it gets the shorter one; a row
    // that expects a packet can afford a generous limit, as it ends on arrival.
    const auto got = magic::Receive(local.Get(), row.delivered ? 2000ms : 300ms);
    EXPECT_EQ(got.has_value(), row.delivered);
    if (got) {
        EXPECT_EQ(MagicFor(got->bytes), kSample);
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
        WakeListener(UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), "0.0.0.0", kWakePort);
    UniqueFd peer = WakeListener(
        testnet::SocketIn(Lab::Get().PeerNamespace(), AF_INET, SOCK_DGRAM, 0), "0.0.0.0", kWakePort);
    ASSERT_TRUE(local.Valid());
    ASSERT_TRUE(peer.Valid());
    // Both addresses can be reached, so the malformed MAC is the only thing left to stop the send.
    for (const Ipv4Bytes to : {Ipv4Bytes{127, 0, 0, 1}, Ipv4Bytes{10, 213, 7, 255}}) {
        EXPECT_EQ(WakeMachine("00:1A:ZZ:3C:4D:5E", to).result, WakeOutcome::Result::MalformedMac);
    }
    // The reverse case: a well-formed MAC with no route to the address, which has to give a
    // different result and carry the system's error.
    const WakeOutcome unroutable = WakeMachine("00:1A:2B:3C:4D:5E", Ipv4Bytes{10, 99, 0, 1});
    EXPECT_EQ(unroutable.result, WakeOutcome::Result::SendFailed);
    EXPECT_EQ(unroutable.error, ENETUNREACH);
    // Sockets queue what they receive, so one look at each listener after all three calls is
    // enough to catch a stray packet from an earlier one.
    EXPECT_FALSE(magic::Receive(local.Get(), 200ms).has_value());
    EXPECT_FALSE(magic::Receive(peer.Get(), 200ms).has_value());
}

}  // namespace
