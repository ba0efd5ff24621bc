// The address text of a probe, read as the C library's inet_addr reads it,
// except that a zero-padded part is decimal rather than octal.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "inventory/ProbeAddress.h"

namespace {

std::optional<std::uint32_t> Platform(const std::string& text) {
    const in_addr_t address = ::inet_addr(text.c_str());
    if (address == INADDR_NONE) return std::nullopt;
    return address;
}

// Turns both outcomes into text, so that a refusal and an address compare with one string equality
// and a failure prints readably. inet_ntoa writes to a buffer that its next call reuses; returning
// a std::string copies the text out, so two results can stand in one comparison.
std::string Dotted(const std::optional<std::uint32_t>& address) {
    if (!address) return "refused";
    in_addr a{};
    a.s_addr = *address;
    return ::inet_ntoa(a);
}

struct AddressRow {
    const char* name;
    // A std::string rather than a C string, because some rows hold a NUL inside the text and need
    // their full length kept.
    std::string text;
    const char* expected;  // dotted quad, or "refused"
    bool asThePlatform;    // inet_addr gives the same
};
// Found by GoogleTest through the argument's namespace, so a failing row is shown by its name
// instead of its raw bytes.
void PrintTo(const AddressRow& row, std::ostream* os) { *os << row.name; }

class ProbeAddressText : public ::testing::TestWithParam<AddressRow> {};

TEST_P(ProbeAddressText, NamesTheExpectedAddress) {
    const AddressRow& row = GetParam();
    EXPECT_EQ(Dotted(ProbeAddress(row.text)), row.expected) << '"' << row.text << '"';
}

// The flag is checked in both directions: a row marked false must really differ, so a wrong flag
// fails too. For 0255.255.255.255 the platform reads octal 0255 as 173 and accepts, while decimal
// 255 makes all ones, which is refused. For 0400.0.0.1 octal gives 256 and decimal 400, both over
// 255, so the two agree.
TEST_P(ProbeAddressText, DiffersFromThePlatformOnlyForZeroPaddedParts) {
    const AddressRow& row = GetParam();
    if (row.asThePlatform)
        EXPECT_EQ(Dotted(ProbeAddress(row.text)), Dotted(Platform(row.text))) << '"' << row.text << '"';
    else
        EXPECT_NE(Dotted(ProbeAddress(row.text)), Dotted(Platform(row.text))) << '"' << row.text << '"';
}

// Each row runs through both tests above. Its name becomes part of the test name, so it must be
// unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Forms, ProbeAddressText,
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

// The same text with every part's leading zeros dropped, which inet_addr then
// reads as decimal; nothing when dropping them would leave "0x" behind.
std::optional<std::string> WithoutZeroPadding(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        // Only zeros that open a part are padding. Those further in, as in 100 or after the x of
        // 0x0a, count towards the value and are copied unchanged.
        const bool partStart = at == 0 || text[at - 1] == '.';
        if (partStart && text[at] == '0') {
            std::size_t end = at;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            // Stops one digit short of the end of the run, so 000 becomes 0 and not an empty part,
            // which would be refused.
            std::size_t first = at;
            while (first + 1 < end && text[first] == '0') ++first;
            // With 00x1, dropping one zero would leave 0x1, a valid hex number that the original
            // text is not. An untouched 0x1 has first equal to at and passes, and 08x passes as 8x
            // because its remaining digit is not a zero.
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
TEST(ProbeAddressAllShortTexts, ReadsEveryShortTextAsThePlatformReadsItWithoutZeroPadding) {
    const std::string alphabet = "02568xa. ";
    // The empty text is only the seed for length one and is never compared here; the table above
    // has a row for it.
    std::vector<std::string> texts = {""};
    std::size_t compared = 0;
    std::size_t differing = 0;
    for (std::size_t length = 1; length <= 6; ++length) {
        std::vector<std::string> longer;
        longer.reserve(texts.size() * alphabet.size());
        // Extends every text of the previous length by each character, so texts that the
        // comparison skips must still stay in the list to be built on.
        for (const std::string& text : texts)
            for (const char c : alphabet) longer.push_back(text + c);
        texts = std::move(longer);
        for (const std::string& text : texts) {
            const std::optional<std::string> plain = WithoutZeroPadding(text);
            if (!plain) continue;
            ++compared;
            // The increment runs only on a mismatch, so differing counts them all while just the
            // first ten are printed.
            if (ProbeAddress(text) != Platform(*plain) && ++differing <= 10)
                ADD_FAILURE() << '"' << text << "\" gives " << Dotted(ProbeAddress(text)) << ", \"" << *plain
                              << "\" " << Dotted(Platform(*plain));
        }
    }
    EXPECT_EQ(differing, 0u);
    // Nine characters give 9 + 81 + ... + 531441 = 597870 texts. The floor makes the test fail if
    // WithoutZeroPadding starts turning so many away that little is compared.
    EXPECT_GT(compared, 500000u);
}

}  // namespace
