#include "inventory/ProbeAddress.h"

#include <cstring>

#include <string_view>

#include "base/ScanSpace.h"

namespace {

int DigitValue(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value >= 0 && static_cast<unsigned>(value) < base ? value : -1;
}

}  // namespace

std::optional<std::uint32_t> ProbeAddress(const std::string& text) {
    const std::string_view s(text.c_str());  // the C conversion stops at a NUL
    constexpr std::uint64_t kAllBits = 0xFFFFFFFFu;
    std::uint32_t leading[3] = {0, 0, 0};  // the parts before the last one
    std::size_t count = 0;
    std::uint64_t value = 0;
    std::size_t at = 0;
    for (;;) {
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
    if (value > kLastMax[count]) return std::nullopt;
    std::uint32_t address = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < count; ++i) address |= leading[i] << (24 - 8 * i);
    if (address == kAllBits) return std::nullopt;  // INADDR_NONE to every caller of inet_addr
    // Network order: the first part is the first byte in memory.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                                   static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    std::uint32_t inMemory = 0;
    std::memcpy(&inMemory, bytes, sizeof inMemory);
    return inMemory;
}
