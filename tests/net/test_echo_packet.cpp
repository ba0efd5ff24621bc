// The echo packet codec: checksum, request bytes, reply decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "net/EchoPacket.h"
#include "TestNet.h"

using nettest::Addr;
using nettest::Bytes;

namespace {

struct ChecksumRow {
    const char* name;
    Bytes data;
    std::uint16_t expected;
};
void PrintTo(const ChecksumRow& row, std::ostream* os) { *os << row.name; }

class Checksum : public ::testing::TestWithParam<ChecksumRow> {};

TEST_P(Checksum, MatchesRfc1071) {
    const ChecksumRow& row = GetParam();
    EXPECT_EQ(InternetChecksum(row.data.data(), row.data.size()), row.expected);
}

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
    Bytes expected = {8, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD};
    const std::string text = "Data Buffer";
    expected.insert(expected.end(), text.begin(), text.end());
    expected.resize(8 + 32, 0);
    Bytes got(packet.begin(), packet.end());
    ASSERT_EQ(got.size(), 40u);
    EXPECT_EQ(InternetChecksum(got.data(), got.size()), 0) << "checksum field wrong";
    got[2] = got[3] = 0;
    EXPECT_EQ(got, expected);
}

// A reply as it comes off a raw socket: IPv4 header (IHL 5) then the ICMP
// echo reply carrying the request's 32 data bytes.
Bytes RawReply(std::uint32_t source, std::uint16_t id, std::uint16_t seq) {
    auto request = BuildEchoRequest(id, seq);
    Bytes icmp(request.begin(), request.end());
    icmp[0] = 0;
    icmp[2] = icmp[3] = 0;
    const std::uint16_t sum = InternetChecksum(icmp.data(), icmp.size());
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum);
    Bytes ip(20 + icmp.size(), 0);
    ip[0] = 0x45;
    ip[3] = static_cast<std::uint8_t>(ip.size());
    ip[8] = 64;
    ip[9] = 1;
    std::memcpy(ip.data() + 12, &source, 4);
    std::copy(icmp.begin(), icmp.end(), ip.begin() + 20);
    return ip;
}

constexpr std::uint16_t kId = 0x4242;
constexpr std::uint16_t kSeq = 0x0107;

struct DecodeRow {
    const char* name;
    std::function<void(Bytes&)> change;  // applied to a valid raw reply
    bool hasIpHeader = true;
    bool accepted = false;
    std::optional<std::uint16_t> expectSequence = kSeq;
    std::uint32_t source = Addr("10.213.7.2");
};
void PrintTo(const DecodeRow& row, std::ostream* os) { *os << row.name; }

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
    if (got && row.accepted) {
        EXPECT_EQ(*got, kSeq);
    }
}

auto Keep = [](Bytes&) {};

INSTANTIATE_TEST_SUITE_P(
    Packets, Decode,
    ::testing::Values(
        DecodeRow{"Ihl5", Keep, true, true},
        DecodeRow{"Ihl6WithOption",
                  [](Bytes& p) {
                      p[0] = 0x46;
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
                      p[25] ^= 1;
                      FixIcmpChecksum(p, 20);
                  }},
        DecodeRow{"WrongSequence",
                  [](Bytes& p) {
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
                      Bytes quoted(p.begin(), p.begin() + 28);  // an IP header and 8 bytes of ICMP
                      quoted[20] = 8;                           // ... of our echo request
                      p.resize(28);
                      p[20] = 3;  // destination unreachable
                      p[21] = 1;  // host unreachable
                      p[24] = p[25] = p[26] = p[27] = 0;
                      p.insert(p.end(), quoted.begin(), quoted.end());
                      FixIcmpChecksum(p, 20);
                  }},
        // The kernel verified it before queueing it on a ping socket.
        DecodeRow{"PingSocketLeavesChecksumToKernel",
                  [](Bytes& p) {
                      p.erase(p.begin(), p.begin() + 20);
                      p[10] ^= 0x40;
                  },
                  false, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
