// The echo packet codec: checksum, request bytes, reply decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "net/EchoPacket.h"
#include "net/NetAddress.h"
#include "TestNet.h"

using nettest::Addr;
using nettest::Bytes;

namespace {

// The expected value is the number itself, high byte first on the wire, not a value in host memory
// order.
struct ChecksumRow {
    const char* name;
    Bytes data;
    std::uint16_t expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const ChecksumRow& row, std::ostream* os) { *os << row.name; }

class Checksum : public ::testing::TestWithParam<ChecksumRow> {};

TEST_P(Checksum, MatchesRfc1071) {
    const ChecksumRow& row = GetParam();
    EXPECT_EQ(InternetChecksum(row.data.data(), row.data.size()), row.expected);
}

// An odd last byte is the high half of a word padded with zero: 0x0001 + 0xf200 = 0xf201,
// complemented 0x0dfe. A carry out of 16 bits is added back: 0xffff + 0x0001 = 0x10000 folds to
// 0x0001, giving 0xfffe. With both, 0xffff + 0xff00 = 0x1feff folds to 0xff00, giving 0x00ff.
INSTANTIATE_TEST_SUITE_P(
    Rfc1071, Checksum,
    ::testing::Values(
        // RFC 1071 section 3 example: the sum is ddf2, the checksum its complement.
        ChecksumRow{"RfcExample", {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},
        ChecksumRow{"OddLengthPadsLastByteLow", {0x00, 0x01, 0xf2}, 0x0dfe},
        ChecksumRow{"SingleByteIsHighHalf", {0x01}, 0xfeff},
        ChecksumRow{"Empty", {}, 0xffff},
        ChecksumRow{"CarryFoldsBack", {0xff, 0xff, 0x00, 0x01}, 0xfffe},
        ChecksumRow{"OddLengthWithCarry", {0xff, 0xff, 0xff}, 0x00ff}),
    [](const auto& info) { return info.param.name; });

TEST(EchoRequest, CarriesTypeIdentifierSequenceAndDataBuffer) {
    const auto packet = BuildEchoRequest(0x1234, 0xABCD);
    // The checksum bytes stand as zero here because they are verified separately; identifier and
    // sequence go high byte first.
    Bytes expected = {8, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD};
    const std::string text = "Data Buffer";
    expected.insert(expected.end(), text.begin(), text.end());
    // The text takes 11 of the 32 data bytes, and the rest must be zero.
    expected.resize(8 + 32, 0);
    Bytes got(packet.begin(), packet.end());
    ASSERT_EQ(got.size(), 40u);
    // Summing a message that already holds its right checksum gives 0xffff, whose complement is 0.
    // This has to run before the field is cleared for the byte comparison.
    EXPECT_EQ(InternetChecksum(got.data(), got.size()), 0) << "checksum field wrong";
    got[2] = got[3] = 0;
    EXPECT_EQ(got, expected);
}

// A reply as it comes off a raw socket: IPv4 header (IHL 5) then the ICMP
// echo reply carrying the request's 32 data bytes.
Bytes RawReply(std::uint32_t source, std::uint16_t id, std::uint16_t seq) {
    auto request = BuildEchoRequest(id, seq);
    Bytes icmp(request.begin(), request.end());
    // Type 0 is the echo reply. The type is part of the sum, so the request's checksum no longer
    // fits and is computed afresh, with its own field zeroed first.
    icmp[0] = 0;
    icmp[2] = icmp[3] = 0;
    const std::uint16_t sum = InternetChecksum(icmp.data(), icmp.size());
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum);
    Bytes ip(20 + icmp.size(), 0);
    // Version 4 and a header of 5 words, 20 bytes. The total length, 20 + 40 = 60, fits in the low
    // byte at offset 3, so offset 2 can stay zero.
    ip[0] = 0x45;
    ip[3] = static_cast<std::uint8_t>(ip.size());
    ip[8] = 64;
    // Protocol 1 is ICMP.
    ip[9] = 1;
    // The address is copied byte for byte, so it must already be in network order.
    std::memcpy(ip.data() + 12, &source, 4);
    std::copy(icmp.begin(), icmp.end(), ip.begin() + 20);
    return ip;
}

constexpr std::uint16_t kId = 0x4242;
// The two bytes differ, so a decoder that swapped them would return 0x0701 and fail.
constexpr std::uint16_t kSeq = 0x0107;

// The defaults describe a refused packet with an IP header, the right source and our sequence
// expected. A row that only damages the packet therefore needs just a name and a change.
struct DecodeRow {
    const char* name;
    std::function<void(Bytes&)> change;  // applied to a valid raw reply
    bool hasIpHeader = true;
    bool accepted = false;
    std::optional<std::uint16_t> expectSequence = kSeq;
    // This is the sender's address handed to the decoder beside the packet; changing it leaves the
    // source inside the IP header as it was.
    std::uint32_t source = Addr("10.213.7.2");
};
void PrintTo(const DecodeRow& row, std::ostream* os) { *os << row.name; }

// Recomputes the checksum after a row edits the ICMP part, so that the packet is refused for the
// edited field and not merely for a bad sum. The offset is where ICMP starts, 20 behind a plain IP
// header.
void FixIcmpChecksum(Bytes& p, std::size_t offset) {
    p[offset + 2] = p[offset + 3] = 0;
    const std::uint16_t sum = InternetChecksum(p.data() + offset, p.size() - offset);
    p[offset + 2] = static_cast<std::uint8_t>(sum >> 8);
    p[offset + 3] = static_cast<std::uint8_t>(sum);
}

class Decode : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(Decode, AcceptsOnlyOurReply) {
    const DecodeRow& row = GetParam();
    Bytes packet = RawReply(Addr("10.213.7.2"), kId, kSeq);
    row.change(packet);
    const EchoExpect expect{Addr("10.213.7.2"), kId, row.expectSequence};
    const auto got = DecodeEchoReply(packet.data(), packet.size(), row.hasIpHeader, row.source, expect);
    EXPECT_EQ(got.has_value(), row.accepted);
    // A packet accepted by mistake has already failed the line above, so its sequence is not
    // compared as well.
    if (got && row.accepted) {
        EXPECT_EQ(*got, kSeq);
    }
}

// The test calls change for every row, and calling an empty std::function throws, so unchanged
// packets need this no-op.
auto Keep = [](Bytes&) {};

// The sizes sit on the boundaries: 27 bytes is one short of the IP and ICMP headers together, 19
// one short of the IP header. First byte 0x4F claims 15 words, 60 bytes, the whole packet, leaving
// no room for ICMP; 0x44 claims 16 bytes, below the minimum; 0x65 keeps a valid length but says
// version 6.
INSTANTIATE_TEST_SUITE_P(
    Packets, Decode,
    ::testing::Values(
        DecodeRow{"Ihl5", Keep, true, true},
        DecodeRow{"Ihl6WithOption",
                  [](Bytes& p) {
                      p[0] = 0x46;
                      // Six header words are 24 bytes, so the four option bytes push the ICMP
                      // message from offset 20 to 24; a decoder assuming 20 would read the options
                      // as ICMP.
                      p.insert(p.begin() + 20, {1, 1, 1, 0});  // NOP NOP NOP EOL
                  },
                  true, true},
        DecodeRow{"PingSocketGivesIcmpOnly", [](Bytes& p) { p.erase(p.begin(), p.begin() + 20); },
                  false, true},
        DecodeRow{"AnySequenceWhenNoneExpected", Keep, true, true, std::nullopt},
        DecodeRow{"TruncatedIcmpHeader", [](Bytes& p) { p.resize(27); }},
        DecodeRow{"TruncatedIpHeader", [](Bytes& p) { p.resize(19); }},
        DecodeRow{"TruncatedDataFailsChecksum", [](Bytes& p) { p.resize(35); }},
        DecodeRow{"PingSocketTruncatedHeader",
                  [](Bytes& p) {
                      p.erase(p.begin(), p.begin() + 20);
                      // One byte short of the 8-byte ICMP header, the only header left on a ping
                      // socket.
                      p.resize(7);
                  },
                  false},
        DecodeRow{"IhlPastTheEnd", [](Bytes& p) { p[0] = 0x4F; }},
        DecodeRow{"IhlBelowFive", [](Bytes& p) { p[0] = 0x44; }},
        DecodeRow{"NotIpv4", [](Bytes& p) { p[0] = 0x65; }},
        DecodeRow{"OurOwnRequestLoopedBack",
                  [](Bytes& p) {
                      p[20] = 8;
                      FixIcmpChecksum(p, 20);
                  }},
        DecodeRow{"DestinationUnreachable",
                  [](Bytes& p) {
                      p[20] = 3;
                      FixIcmpChecksum(p, 20);
                  }},
        DecodeRow{"WrongCode",
                  [](Bytes& p) {
                      p[21] = 1;
                      FixIcmpChecksum(p, 20);
                  }},
        DecodeRow{"WrongIdentifier",
                  [](Bytes& p) {
                      // Offset 25 is the low byte of the identifier, so 0x4242 becomes 0x4243.
                      p[25] ^= 1;
                      FixIcmpChecksum(p, 20);
                  }},
        DecodeRow{"WrongSequence",
                  [](Bytes& p) {
                      // Offset 27 is the low byte of the sequence, so 0x0107 becomes 0x0106.
                      p[27] ^= 1;
                      FixIcmpChecksum(p, 20);
                  }},
        DecodeRow{"WrongSource", Keep, true, false, kSeq, Addr("10.213.7.3")},
        DecodeRow{"PingSocketWrongSource",
                  [](Bytes& p) { p.erase(p.begin(), p.begin() + 20); },
                  false, false, kSeq, Addr("127.0.0.1")},
        DecodeRow{"BadChecksum", [](Bytes& p) { p[30] ^= 0x40; }},
        // An ICMP error quotes our request, identifier and sequence included:
        // a decoder that looked for them anywhere would take it for a reply.
        DecodeRow{"DestinationUnreachableQuotingOurRequest",
                  [](Bytes& p) {
                      // The quote is copied before the outer header is rewritten, while the
                      // identifier and sequence are still in place.
                      Bytes quoted(p.begin(), p.begin() + 28);  // an IP header and 8 bytes of ICMP
                      quoted[20] = 8;                           // ... of our echo request
                      p.resize(28);
                      p[20] = 3;  // destination unreachable
                      p[21] = 1;  // host unreachable
                      // Clearing these leaves our identifier and sequence only inside the quote,
                      // at offsets 52 to 55 of the finished packet.
                      p[24] = p[25] = p[26] = p[27] = 0;
                      p.insert(p.end(), quoted.begin(), quoted.end());
                      FixIcmpChecksum(p, 20);
                  }},
        // The kernel verified it before queueing it on a ping socket.
        DecodeRow{"PingSocketLeavesChecksumToKernel",
                  [](Bytes& p) {
                      p.erase(p.begin(), p.begin() + 20);
                      // This is the same data byte that BadChecksum flips at offset 30, here
                      // without the 20 bytes of IP header: refused from a raw socket, accepted
                      // from a ping socket.
                      p[10] ^= 0x40;
                  },
                  false, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace

// ---- ICMPv6 ----

namespace {

TEST(Echo6Request, CarriesTypeIdentifierSequenceAndDataBufferAndLeavesTheChecksumToTheKernel) {
    const auto packet = BuildEcho6Request(0x1234, 0xABCD);
    // The ICMPv6 sum also covers the source and destination addresses, which the builder is not
    // given, so its field stays zero.
    Bytes expected = {128, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD};
    const std::string text = "Data Buffer";
    expected.insert(expected.end(), text.begin(), text.end());
    expected.resize(8 + 32, 0);
    EXPECT_EQ(Bytes(packet.begin(), packet.end()), expected);
}

// A row without a sequence is one that the parser must refuse.
struct Reply6Row {
    const char* name;
    Bytes message;
    std::optional<std::uint16_t> sequence;
};

class Reply6 : public ::testing::TestWithParam<Reply6Row> {};

TEST_P(Reply6, OnlyAnIntactEchoReplyIsRead) {
    const Reply6Row& row = GetParam();
    const auto fields = ParseEcho6Reply(row.message.data(), row.message.size());
    // Comparing optionals checks acceptance and value together: a refused reply fails a row that
    // has a sequence, and an accepted one fails a row that has none.
    EXPECT_EQ(fields ? std::optional<std::uint16_t>(fields->sequence) : std::nullopt, row.sequence);
    if (fields) {
        EXPECT_EQ(fields->identifier, 0x1234);
    }
}

// The sequence bytes 0x01 0x00 must read as 256; in the wrong order they would give 1. The
// accepted rows carry a zero checksum, so the parser does not judge it.
INSTANTIATE_TEST_SUITE_P(
    Icmp6, Reply6,
    ::testing::Values(Reply6Row{"EchoReply", {129, 0, 0, 0, 0x12, 0x34, 0x00, 0x07, 'D'}, 7},
                      Reply6Row{"HeaderAlone", {129, 0, 0, 0, 0x12, 0x34, 0x01, 0x00}, 256},
                      Reply6Row{"ShortOfItsHeader", {129, 0, 0, 0, 0x12, 0x34, 0x00}, std::nullopt},
                      Reply6Row{"OurOwnRequestLoopedBack", {128, 0, 0, 0, 0x12, 0x34, 0, 7}, std::nullopt},
                      Reply6Row{"IcmpV4ReplyType", {0, 0, 0, 0, 0x12, 0x34, 0, 7}, std::nullopt},
                      Reply6Row{"ReplyWithACode", {129, 1, 0, 0, 0x12, 0x34, 0, 7}, std::nullopt},
                      Reply6Row{"Unreachable", {1, 4, 0, 0, 0x12, 0x34, 0, 7}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// RFC 8200 8.1: the pseudo-header's addresses, length and next header (58)
// are summed with the message.
TEST(Icmp6Checksum, CoversThePseudoHeader) {
    std::uint8_t loopback[16] = {};
    loopback[15] = 1;
    const Bytes request = {128, 0, 0, 0, 0, 0, 0, 0};
    // 0x0001 + 0x0001 + 0x0008 + 0x003a + 0x8000 = 0x8044, complemented.
    EXPECT_EQ(Icmp6Checksum(loopback, loopback, request.data(), request.size()), 0x7fbb);
    // Written into the message, the whole sums to nothing.
    Bytes message = {135, 0, 0, 0, 0, 0, 0, 0, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 0, 0, 0, 0, 1};
    // A neighbour solicitation for fe80::2, sent from fe80::1 to the target's solicited-node group
    // ff02::1:ff00:2.
    std::uint8_t source[16] = {0xfe, 0x80};
    source[15] = 1;
    std::uint8_t group[16] = {0xff, 0x02};
    group[11] = 1;
    group[12] = 0xff;
    group[15] = 2;
    // The checksum field is still zero here, as it must be while the value to store is computed.
    const std::uint16_t sum = Icmp6Checksum(source, group, message.data(), message.size());
    message[2] = static_cast<std::uint8_t>(sum >> 8);
    message[3] = static_cast<std::uint8_t>(sum);
    EXPECT_EQ(Icmp6Checksum(source, group, message.data(), message.size()), 0);
    // Another destination is another sum: the addresses count.
    group[15] = 3;
    // The stored checksum belongs to the old group. The last address word grows from 2 to 3, so
    // the sum goes from 0xffff to 0x10000, folds to 1 and yields 0xfffe.
    EXPECT_NE(Icmp6Checksum(source, group, message.data(), message.size()), 0);
}

// The flags default to a plain IPv4 unicast address, and they are not looked at when valid is
// false.
struct AddressRow {
    const char* name;
    std::string text;
    bool valid;
    bool six = false;
    bool linkLocal = false;
    bool multicast = false;
};

// Inside this namespace the suite's name hides the function of the same name, so the test has to
// call that one with a leading ::.
class NetAddressText : public ::testing::TestWithParam<AddressRow> {};

// Addresses are read strictly; a link-local one only with the card it is
// on, any other without one; an IPv4 machine in IPv6 disguise is refused.
TEST_P(NetAddressText, ReadsEitherFamilyStrictly) {
    const AddressRow& row = GetParam();
    const auto address = ReadNetAddress(row.text);
    // An assertion, because a wrong verdict makes the remaining checks pointless; a rightly
    // refused text ends at the next line.
    ASSERT_EQ(address.has_value(), row.valid) << row.text;
    if (!address) return;
    EXPECT_EQ(address->IsV6(), row.six);
    EXPECT_EQ(address->IsLinkLocal(), row.linkLocal);
    EXPECT_EQ(address->IsMulticast(), row.multicast);
    // A scope is set exactly when the address is link-local, and that includes the group ff02::1.
    EXPECT_EQ(address->scope != 0, row.linkLocal);
    // Written back and read again, it is the same address.
    EXPECT_EQ(ReadNetAddress(::NetAddressText(*address)), address) << ::NetAddressText(*address);
}

// The zone rows use the loopback card, by name and as index 1, so they need no lab network. The
// mapped and compatible forms are well-formed IPv6 text, refused for the IPv4 address they carry.
INSTANTIATE_TEST_SUITE_P(
    Texts, NetAddressText,
    ::testing::Values(AddressRow{"DottedQuad", "10.0.0.1", true},
                      AddressRow{"ShortQuadIsNoAddressHere", "10.1", false},
                      AddressRow{"IPv4Group", "224.0.0.1", true, false, false, true},
                      AddressRow{"UniqueLocal", "fd00::1", true, true},
                      AddressRow{"Global", "2001:db8::5", true, true},
                      AddressRow{"LinkLocalWithZoneName", "fe80::1%lo", true, true, true},
                      AddressRow{"LinkLocalWithZoneIndex", "fe80::1%1", true, true, true},
                      AddressRow{"AllNodesOnACard", "ff02::1%lo", true, true, true, true},
                      AddressRow{"LinkLocalWithoutZone", "fe80::1", false},
                      AddressRow{"ZoneOfNoCard", "fe80::1%nosuchcard0", false},
                      AddressRow{"ZoneOnAGlobalAddress", "fd00::1%lo", false},
                      AddressRow{"Ipv4Mapped", "::ffff:10.0.0.1", false},
                      AddressRow{"Ipv4Compatible", "::10.0.0.1", false},
                      AddressRow{"TwoGaps", "fd00::1::2", false},
                      AddressRow{"Name", "localhost", false},
                      AddressRow{"Empty", "", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
