// The three grammars of an IPv4 text in a list or on the command line: a
// machine's address (read as the C library's inet_addr reads it, except that
// a zero-padded part is decimal rather than octal), the broadcast line and
// wake: fields, and a discovery range's address.
#ifndef _WIN32
#include <arpa/inet.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BroadcastScan.h"
#include "inventory/Ipv4.h"

namespace {

std::string Dotted(const std::optional<Ipv4Number>& address) {
    if (!address) return "refused";
    const Ipv4Bytes b = address->Bytes();
    return std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) + '.' + std::to_string(b[3]);
}

#ifndef _WIN32
// inet_addr's reading, in the same terms.
std::optional<Ipv4Number> Platform(const std::string& text) {
    const in_addr_t address = ::inet_addr(text.c_str());
    if (address == INADDR_NONE) return std::nullopt;
    return Ipv4Number::OfNetworkOrder(address);
}
#endif

struct AddressRow {
    const char* name;
    std::string text;
    const char* expected;  // dotted quad, or "refused"
    bool asThePlatform;    // inet_addr gives the same
};
void PrintTo(const AddressRow& row, std::ostream* os) { *os << row.name; }

class MachineAddressText : public ::testing::TestWithParam<AddressRow> {};

TEST_P(MachineAddressText, NamesTheExpectedAddress) {
    const AddressRow& row = GetParam();
    EXPECT_EQ(Dotted(ReadMachineAddress(row.text)), row.expected) << '"' << row.text << '"';
}

#ifndef _WIN32
TEST_P(MachineAddressText, DiffersFromThePlatformOnlyForZeroPaddedParts) {
    const AddressRow& row = GetParam();
    if (row.asThePlatform)
        EXPECT_EQ(Dotted(ReadMachineAddress(row.text)), Dotted(Platform(row.text))) << '"' << row.text << '"';
    else
        EXPECT_NE(Dotted(ReadMachineAddress(row.text)), Dotted(Platform(row.text))) << '"' << row.text << '"';
}
#endif

INSTANTIATE_TEST_SUITE_P(
    Forms, MachineAddressText,
    ::testing::Values(
        AddressRow{"DottedQuad", "10.88.0.8", "10.88.0.8", true},
        // Read as octal, 010 would probe 10.88.0.8: another machine.
        AddressRow{"ZeroPaddedPartIsDecimal", "10.88.0.010", "10.88.0.10", false},
        AddressRow{"ZeroPaddedEightIsNoLongerRefused", "10.88.0.08", "10.88.0.8", false},
        AddressRow{"ZeroPaddedNine", "10.88.0.09", "10.88.0.9", false},
        AddressRow{"EveryPartZeroPadded", "010.088.000.001", "10.88.0.1", false},
        AddressRow{"LongRunOfZeros", "00000000000000000000012.1.1.1", "12.1.1.1", false},
        AddressRow{"ZeroPaddedSingleNumber", "010", "0.0.0.10", false},
        AddressRow{"ZeroPaddedPartOver255", "0400.0.0.1", "refused", true},
        AddressRow{"ZeroPaddedAllOnes", "0255.255.255.255", "refused", false},
        AddressRow{"ZeroPaddedThenJunk", "08x", "refused", true},
        AddressRow{"SingleZero", "0", "0.0.0.0", true},
        AddressRow{"ZeroAddress", "0.0.0.0", "0.0.0.0", true},
        AddressRow{"HexPart", "0x0a.0.0.1", "10.0.0.1", true},
        AddressRow{"HexUpperCase", "0X0A.1.2.3", "10.1.2.3", true},
        AddressRow{"HexWithLeadingZeros", "0x000000000000000000a.1.1.1", "10.1.1.1", true},
        AddressRow{"HexPrefixWithoutDigit", "1.2.3.0x", "refused", true},
        AddressRow{"HexThenJunk", "0x1g", "refused", true},
        AddressRow{"HexPartOver255", "0x100.0.0.1", "refused", true},
        AddressRow{"ThreePartsLastIsSixteenBits", "1.2.3", "1.2.0.3", true},
        AddressRow{"ThreePartsLastUpTo65535", "1.2.65535", "1.2.255.255", true},
        AddressRow{"ThreePartsLastTooBig", "1.2.65536", "refused", true},
        AddressRow{"TwoPartsLastIsTwentyFourBits", "127.1", "127.0.0.1", true},
        AddressRow{"TwoPartsLastTooBig", "1.16777216", "refused", true},
        AddressRow{"OneNumber", "2130706433", "127.0.0.1", true},
        AddressRow{"OneNumberTooBig", "4294967296", "refused", true},
        AddressRow{"TooManyDigits", "099999999999999999999", "refused", true},
        AddressRow{"AllOnesIsInaddrNone", "255.255.255.255", "refused", true},
        AddressRow{"AllOnesAsOneNumber", "4294967295", "refused", true},
        AddressRow{"PartOver255", "256.0.0.1", "refused", true},
        AddressRow{"FiveParts", "1.2.3.4.5", "refused", true},
        AddressRow{"EmptyPart", "1..2.3", "refused", true},
        AddressRow{"TrailingDot", "1.2.3.", "refused", true},
        AddressRow{"Empty", "", "refused", true},
        AddressRow{"Blanks", "   ", "refused", true},
        AddressRow{"LeadingBlank", " 1.2.3.4", "refused", true},
        AddressRow{"PlusSign", "+1.2.3.4", "refused", true},
        AddressRow{"MinusSign", "-1.2.3.4", "refused", true},
        AddressRow{"Name", "localhost", "refused", true},
        AddressRow{"TrailingLetters", "1.2.3.4x", "refused", true},
        // A blank ends the address; what follows it is not looked at.
        AddressRow{"TrailingBlank", "1.2.3.4 ", "1.2.3.4", true},
        AddressRow{"TrailingNewline", "1.2.3.4\n", "1.2.3.4", true},
        AddressRow{"TextAfterABlank", "1.2.3.4 x", "1.2.3.4", true},
        // The C conversion sees the text up to its first NUL.
        AddressRow{"EndsAtNul", std::string("1.2.3.4\0x", 9), "1.2.3.4", true},
        AddressRow{"NulFirst", std::string("\0" "1.2.3.4", 8), "refused", true}),
    [](const auto& info) { return info.param.name; });

#ifndef _WIN32
// The same text with every part's leading zeros dropped, which inet_addr then
// reads as decimal; nothing when dropping them would leave "0x" behind.
std::optional<std::string> WithoutZeroPadding(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const bool partStart = at == 0 || text[at - 1] == '.';
        if (partStart && text[at] == '0') {
            std::size_t end = at;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            std::size_t first = at;
            while (first + 1 < end && text[first] == '0') ++first;
            if (first > at && text[first] == '0' && end < text.size() && (text[end] == 'x' || text[end] == 'X'))
                return std::nullopt;
            out.append(text, first, end - first);
            at = end;
            continue;
        }
        out.push_back(text[at++]);
    }
    return out;
}

// Every text of up to six characters over an alphabet that reaches the
// limits (255, 256), hex, the dots and a blank.
TEST(MachineAddressAllShortTexts, ReadsEveryShortTextAsThePlatformReadsItWithoutZeroPadding) {
    const std::string alphabet = "02568xa. ";
    std::vector<std::string> texts = {""};
    std::size_t compared = 0;
    std::size_t differing = 0;
    for (std::size_t length = 1; length <= 6; ++length) {
        std::vector<std::string> longer;
        longer.reserve(texts.size() * alphabet.size());
        for (const std::string& text : texts)
            for (const char c : alphabet) longer.push_back(text + c);
        texts = std::move(longer);
        for (const std::string& text : texts) {
            const std::optional<std::string> plain = WithoutZeroPadding(text);
            if (!plain) continue;
            ++compared;
            if (ReadMachineAddress(text) != Platform(*plain) && ++differing <= 10)
                ADD_FAILURE() << '"' << text << "\" gives " << Dotted(ReadMachineAddress(text)) << ", \"" << *plain
                              << "\" " << Dotted(Platform(*plain));
        }
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(compared, 500000u);
}
#endif

// --- The broadcast line and wake: fields --------------------------------------------

std::optional<Ipv4Bytes> BytesOf(const std::optional<Ipv4Number>& address) {
    if (!address) return std::nullopt;
    return address->Bytes();
}

struct AddressCase {
    const char* text;
    Ipv4Bytes address;
};

class BroadcastAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(BroadcastAddress, ReadsLikeTheFormattedScan) {
    EXPECT_EQ(ParseBroadcastAddress(GetParam().text), GetParam().address) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BroadcastAddress,
    testing::Values(AddressCase{"192.168.1.255", {192, 168, 1, 255}},
                    AddressCase{" 192.168.1.255", {192, 168, 1, 255}},
                    AddressCase{"10.0.255", {10, 0, 255, 0}},
                    AddressCase{"", {0, 0, 0, 0}},
                    AddressCase{"300.1.2.3", {44, 1, 2, 3}},
                    AddressCase{"-1.0.0.0", {255, 0, 0, 0}},
                    AddressCase{"192 .168.1.255", {192, 0, 0, 0}},
                    AddressCase{"9", {9, 0, 0, 0}},
                    AddressCase{"1. 2.\t3.+4", {1, 2, 3, 4}},
                    AddressCase{"1.2.3.4.5 tail", {1, 2, 3, 4}},
                    AddressCase{"1..2.3", {1, 0, 0, 0}},
                    AddressCase{"- 1.2.3.4", {0, 0, 0, 0}},
                    AddressCase{"abc", {0, 0, 0, 0}},
                    // Far beyond an int: still the low byte, no overflow.
                    AddressCase{"99999999999999999999.-99999999999999999999.1.1", {255, 1, 1, 1}}));

// The C scan itself is the reference for every text whose numbers fit an int.
TEST(BroadcastAddressScan, AgreesWithSscanfOnRandomShortTexts) {
    std::mt19937 random(20261216);
    const std::string alphabet = "0123456789...-+ \tx";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 16);
        for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
        // Keep every digit run short enough for sscanf's %d to be defined.
        int run = 0;
        bool tooLong = false;
        for (char c : text) {
            run = (c >= '0' && c <= '9') ? run + 1 : 0;
            tooLong |= run > 9;
        }
        if (tooLong) continue;

        int parts[4] = {0, 0, 0, 0};
        std::sscanf(text.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
        const Ipv4Bytes expected{static_cast<std::uint8_t>(parts[0]), static_cast<std::uint8_t>(parts[1]),
                                 static_cast<std::uint8_t>(parts[2]), static_cast<std::uint8_t>(parts[3])};
        ASSERT_EQ(ParseBroadcastAddress(text), expected) << '"' << text << '"';
    }
}

// The broadcast line as the program now reads it: an address as written or
// nothing. Read leniently, "300.1.2.3" went to 44.1.2.3, "10.77.0.258" to
// another host and "10.0.255" to 10.0.255.0.
TEST(BroadcastLine, IsAnAddressAsWrittenOrNothing) {
    const struct {
        const char* label;
        const char* text;
        std::optional<Ipv4Bytes> address;
    } cases[] = {
        {"plain", "192.168.1.255", Ipv4Bytes{192, 168, 1, 255}},
        {"blanks around", " \t192.168.1.255 ", Ipv4Bytes{192, 168, 1, 255}},
        {"zero-padded parts are decimal", "010.000.001.0255", Ipv4Bytes{10, 0, 1, 255}},
        {"blanks before a part, as the old scan took them", "10. 0.\t0.255", Ipv4Bytes{10, 0, 0, 255}},
        {"the limited broadcast", "255.255.255.255", Ipv4Bytes{255, 255, 255, 255}},
        {"a part over 255", "300.1.2.3", std::nullopt},
        {"a last part over 255", "10.77.0.258", std::nullopt},
        {"three parts", "10.0.255", std::nullopt},
        {"five parts", "1.2.3.4.5", std::nullopt},
        {"empty", "", std::nullopt},
        {"blank", "   ", std::nullopt},
        {"a sign", "+10.0.0.255", std::nullopt},
        {"a negative part", "10.-1.0.255", std::nullopt},
        {"text after it", "10.0.0.255x", std::nullopt},
        {"a blank inside a part", "10.0.0.2 55", std::nullopt},
        {"a blank before a dot", "192 .168.1.255", std::nullopt},
        {"an empty part", "1..2.3", std::nullopt},
        {"a name", "broadcast", std::nullopt},
        {"a huge part", "99999999999999999999.0.0.1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BytesOf(ReadBroadcastAddress(c.text)), c.address) << c.label;
}

// Wherever the strict reading gives an address, it is the one the lenient
// scan read: no file that worked before sends anywhere else now.
TEST(BroadcastLine, AgreesWithTheOldScanWhereverItGivesAnAddress) {
    std::mt19937 random(20261217);
    const std::string alphabet = "0123456789.....-+ \tx";
    int read = 0;
    for (int round = 0; round < 50000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 18);
        for (int i = 0; i < length; ++i) text.push_back(alphabet[random() % alphabet.size()]);
        if (const auto address = ReadBroadcastAddress(text)) {
            ++read;
            ASSERT_EQ(address->Bytes(), ParseBroadcastAddress(text)) << '"' << text << '"';
        }
    }
    EXPECT_GT(read, 0) << "the random texts never made an address";
}

// --- A discovery range's address ---------------------------------------------

TEST(RangeAddress, IsFourPlainDecimalPartsAndNothingElse) {
    const struct {
        const char* label;
        std::string text;
        const char* expected;
    } cases[] = {
        {"plain", "192.168.1.0", "192.168.1.0"},
        {"three-digit zero-padded parts are decimal", "010.001.000.009", "10.1.0.9"},
        {"the limited broadcast", "255.255.255.255", "255.255.255.255"},
        {"four digits in a part", "0010.0.0.0", "refused"},
        {"a part over 255", "256.0.0.0", "refused"},
        {"three parts", "10.0.0", "refused"},
        {"five parts", "10.0.0.0.0", "refused"},
        {"an empty part", "10..0.0", "refused"},
        {"a leading blank", " 10.0.0.0", "refused"},
        {"a trailing blank", "10.0.0.0 ", "refused"},
        {"a blank before a part", "10. 0.0.0", "refused"},
        {"hex", "0x0a.0.0.0", "refused"},
        {"one number", "167772160", "refused"},
        {"a sign", "+10.0.0.0", "refused"},
        {"text after it", "10.0.0.0x", "refused"},
        {"a NUL after it", std::string("10.0.0.0\0", 9), "refused"},
        {"empty", "", "refused"},
    };
    for (const auto& c : cases) EXPECT_EQ(Dotted(ReadRangeAddress(c.text)), c.expected) << c.label;
}

// --- Where the grammars differ ------------------------------------------------

// The same text in the three places: each keeps the reading lists and
// scripts were written for. A machine's address takes inet_addr's forms
// (the probe always took them); the broadcast line and wake: take only a
// dotted quad, as the packet's destination always needed; a range on the
// command line takes nothing that could be a slip.
TEST(Grammars, DifferWhereListsWereWrittenForThem) {
    const struct {
        const char* label;
        const char* text;
        const char* machine;
        const char* broadcast;
        const char* range;
    } cases[] = {
        {"a dotted quad", "10.0.0.1", "10.0.0.1", "10.0.0.1", "10.0.0.1"},
        {"zero-padded parts are decimal in all three", "010.000.000.001", "10.0.0.1", "10.0.0.1", "10.0.0.1"},
        {"one hex number", "0x0a000001", "10.0.0.1", "refused", "refused"},
        {"a hex part", "0x0a.0.0.1", "10.0.0.1", "refused", "refused"},
        {"two parts", "10.1", "10.0.0.1", "refused", "refused"},
        {"one decimal number", "167772161", "10.0.0.1", "refused", "refused"},
        {"the limited broadcast", "255.255.255.255", "refused", "255.255.255.255", "255.255.255.255"},
        {"long zero padding", "0010.0.0.1", "10.0.0.1", "10.0.0.1", "refused"},
        {"a leading blank", " 10.0.0.1", "refused", "10.0.0.1", "refused"},
        {"a blank before a part", "10. 0.0.1", "refused", "10.0.0.1", "refused"},
        {"a trailing blank", "10.0.0.1 ", "10.0.0.1", "10.0.0.1", "refused"},
        {"words after a blank", "10.0.0.1 pc", "10.0.0.1", "refused", "refused"},
        {"a part over 255", "10.0.0.256", "refused", "refused", "refused"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Dotted(ReadMachineAddress(c.text)), c.machine) << c.label;
        EXPECT_EQ(Dotted(ReadBroadcastAddress(c.text)), c.broadcast) << c.label;
        EXPECT_EQ(Dotted(ReadRangeAddress(c.text)), c.range) << c.label;
    }
}

// The number is the dotted text's, top byte first, on every system; a socket
// address holds its bytes in that order in memory.
TEST(Ipv4NumberOrder, HoldsTheFirstPartInTheTopByteAndTheSocketsOrderInMemory) {
    const Ipv4Number address = *ReadMachineAddress("10.1.2.3");
    EXPECT_EQ(address.value, 0x0A010203u);
    EXPECT_EQ(address.Bytes(), (Ipv4Bytes{10, 1, 2, 3}));
    EXPECT_EQ(Ipv4Number::Of(Ipv4Bytes{10, 1, 2, 3}), address);
    const std::uint32_t inMemory = address.NetworkOrder();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&inMemory);
    EXPECT_EQ((Ipv4Bytes{bytes[0], bytes[1], bytes[2], bytes[3]}), address.Bytes());
    EXPECT_EQ(Ipv4Number::OfNetworkOrder(inMemory), address);
}

// The writers beside the readers: each row's text reads back as its
// address, its bytes give the same text, and its masks are the prefix's.
TEST(Ipv4Writers, TextAndMasksOfEachAddress) {
    struct Row {
        const char* pins;
        std::uint32_t address;
        const char* text;
        int prefix;
        std::uint32_t network, host;
    } const rows[] = {
        {"all zeros, no prefix", 0x00000000u, "0.0.0.0", 0, 0x00000000u, 0xFFFFFFFFu},
        {"a negative prefix is none", 0x0A000001u, "10.0.0.1", -3, 0x00000000u, 0xFFFFFFFFu},
        {"a /8 with the top byte only", 0x7F000001u, "127.0.0.1", 8, 0xFF000000u, 0x00FFFFFFu},
        {"a /24's broadcast", 0xC0A801FFu, "192.168.1.255", 24, 0xFFFFFF00u, 0x000000FFu},
        {"a prefix off the byte", 0x0A080701u, "10.8.7.1", 21, 0xFFFFF800u, 0x000007FFu},
        {"a /31 link", 0x0AE60001u, "10.230.0.1", 31, 0xFFFFFFFEu, 0x00000001u},
        {"one host", 0x01020304u, "1.2.3.4", 32, 0xFFFFFFFFu, 0x00000000u},
        {"over 32 is one host", 0xFFFFFFFFu, "255.255.255.255", 40, 0xFFFFFFFFu, 0x00000000u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pins);
        const Ipv4Number address{row.address};
        EXPECT_EQ(Ipv4Text(address), row.text);
        EXPECT_EQ(Ipv4Text(address.Bytes()), row.text);
        EXPECT_EQ(ReadRangeAddress(row.text), address);
        EXPECT_EQ(NetworkMask(row.prefix), row.network);
        EXPECT_EQ(HostMask(row.prefix), row.host);
    }
}

}  // namespace
