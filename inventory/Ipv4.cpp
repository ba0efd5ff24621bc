/*
 * Converts IPv4 addresses between text, bytes and numbers, and makes prefix masks. Two scanners
 * read the text: ReadInetAddrForms serves ReadMachineAddress and NamesLimitedBroadcast,
 * ReadFourDecimalParts serves ReadBroadcastAddress and ReadRangeAddress. The first judges for
 * itself what may follow the address; the second leaves its end position for the caller to check.
 * Text that does not fit gives an empty optional.
 */
#include "inventory/Ipv4.h"

#include <cstring>

#include "base/ScanSpace.h"

namespace {

// Gives -1 for a character that is no digit in the base: 'a' is 10 in base 16 but -1 in base 10.
int DigitValue(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

// Four decimal parts of at most 255 from `at`, blanks before each skipped
// when `blanks` says so, and at most `maxDigits` digits each; `at` is left
// after the last part.
std::optional<Ipv4Number> ReadFourDecimalParts(std::string_view text, std::size_t& at, bool blanks,
                                                std::size_t maxDigits) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        while (blanks && at < text.size() && IsScanSpace(text[at])) ++at;
        const std::size_t digitsStart = at;
        unsigned value = 0;
        // With maxDigits 3, the last digit of "0010" stays unread and fails as a missing dot, or
        // as leftover text after the last part.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digitsStart < maxDigits) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            // Checked at each digit, so value never passes 2559 and cannot overflow, however many
            // digits follow.
            if (value > 255) return std::nullopt;
            ++at;
        }
        if (at == digitsStart) return std::nullopt;
        address = address << 8 | value;
    }
    return Ipv4Number{address};
}

}  // namespace

std::string Ipv4Text(Ipv4Number address) {
    const Ipv4Bytes b = address.Bytes();
    return std::to_string(b[0]) + '.' + std::to_string(b[1]) + '.' + std::to_string(b[2]) + '.' + std::to_string(b[3]);
}

std::string Ipv4Text(const Ipv4Bytes& address) { return Ipv4Text(Ipv4Number::Of(address)); }

// Shifting 32 bits by 32 or more, or by a negative count, is undefined, so both ends are answered
// before the shift.
std::uint32_t HostMask(int prefix) { return prefix >= 32 ? 0u : prefix <= 0 ? 0xFFFFFFFFu : 0xFFFFFFFFu >> prefix; }

std::uint32_t NetworkMask(int prefix) { return ~HostMask(prefix); }

std::uint32_t Ipv4Number::NetworkOrder() const {
    const Ipv4Bytes bytes = Bytes();
    std::uint32_t inMemory = 0;
    std::memcpy(&inMemory, bytes.data(), sizeof inMemory);
    return inMemory;
}

Ipv4Number Ipv4Number::OfNetworkOrder(std::uint32_t inMemory) {
    Ipv4Bytes bytes{};
    std::memcpy(bytes.data(), &inMemory, bytes.size());
    return Of(bytes);
}

namespace {

// inet_addr's forms, 255.255.255.255 included.
std::optional<std::uint32_t> ReadInetAddrForms(std::string_view text) {
    const std::string_view s = text.substr(0, text.find('\0'));  // the C conversion stops at a NUL
    constexpr std::uint64_t kAllBits = 0xFFFFFFFFu;
    std::uint32_t leading[3] = {0, 0, 0};  // the parts before the last one
    std::size_t count = 0;
    std::uint64_t value = 0;
    std::size_t at = 0;
    for (;;) {
        // Each part must start with a decimal digit, so an empty text, a leading blank and a
        // trailing dot all fail here.
        if (at >= s.size() || DigitValue(s[at], 10) < 0) return std::nullopt;
        unsigned base = 10;
        if (s[at] == '0' && at + 1 < s.size() && (s[at + 1] == 'x' || s[at + 1] == 'X')) {
            // "0x" without a hex digit is a zero followed by junk.
            if (at + 2 >= s.size() || DigitValue(s[at + 2], 16) < 0) return std::nullopt;
            base = 16;
            at += 2;
        }
        value = 0;
        for (int digit = 0; at < s.size() && (digit = DigitValue(s[at], base)) >= 0; ++at) {
            value = value * base + static_cast<unsigned>(digit);
            if (value > kAllBits) return std::nullopt;
        }
        if (at < s.size() && s[at] == '.') {
            // At most three parts may come before the last, each of one byte; a fourth dot is
            // refused.
            if (count == 3 || value > 0xFF) return std::nullopt;
            leading[count++] = static_cast<std::uint32_t>(value);
            ++at;
            continue;
        }
        break;
    }
    if (at < s.size() && !IsScanSpace(s[at])) return std::nullopt;

    // The last part fills the bytes the others left.
    constexpr std::uint64_t kLastMax[4] = {kAllBits, 0xFFFFFF, 0xFFFF, 0xFF};
    // count picks the limit: after two leading parts the last may be up to 0xFFFF.
    if (value > kLastMax[count]) return std::nullopt;
    std::uint32_t address = static_cast<std::uint32_t>(value);
    // For "1.2.3", value is 3 and the leading parts go to bits 24 and 16, giving 0x01020003.
    for (std::size_t i = 0; i < count; ++i) address |= leading[i] << (24 - 8 * i);
    return address;
}

constexpr std::uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

}  // namespace

std::optional<Ipv4Number> ReadMachineAddress(std::string_view text) {
    const std::optional<std::uint32_t> address = ReadInetAddrForms(text);
    if (!address || *address == kLimitedBroadcast) return std::nullopt;  // INADDR_NONE to every caller of inet_addr
    return Ipv4Number{*address};
}

// An unreadable text gives an empty optional, which equals no number, so the answer is false.
bool NamesLimitedBroadcast(std::string_view text) { return ReadInetAddrForms(text) == kLimitedBroadcast; }

std::optional<Ipv4Number> ReadBroadcastAddress(std::string_view text) {
    std::size_t at = 0;
    // Blanks before a part, as the scan that once read this line skipped.
    const std::optional<Ipv4Number> address = ReadFourDecimalParts(text, at, true, std::string_view::npos);
    if (!address) return std::nullopt;
    while (at < text.size() && IsScanSpace(text[at])) ++at;
    // The scanner stops after the fourth part, so anything left but blanks refuses the text.
    if (at != text.size()) return std::nullopt;
    return address;
}

std::optional<Ipv4Number> ReadRangeAddress(std::string_view text) {
    std::size_t at = 0;
    // The range's "/24" must be cut off beforehand: the scan stops at the slash and the length
    // check refuses the text.
    const std::optional<Ipv4Number> address = ReadFourDecimalParts(text, at, false, 3);
    if (!address || at != text.size()) return std::nullopt;
    return address;
}
