#include "inventory/MacAddress.h"

#include <algorithm>

#include "base/ScanSpace.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Six fields of one or two hex digits, `sep` between them, blanks before a
// field and after the last. A third digit or any other character ends in
// nothing: taken as the end of the text, a typo (…:4D:5G, …:4D:556) would
// wake another machine (…:4D:05, …:4D:55).
std::optional<MacBytes> ScanMac(const std::string& text, char sep) {
    MacBytes mac{};
    std::size_t pos = 0;
    for (std::size_t field = 0; field < mac.size(); ++field) {
        if (field > 0) {
            if (pos >= text.size() || text[pos] != sep) return std::nullopt;
            ++pos;
        }
        while (pos < text.size() && IsScanSpace(text[pos])) ++pos;
        int value = 0;
        int digits = 0;
        while (digits < 2 && pos < text.size() && HexValue(text[pos]) >= 0) {
            value = value * 16 + HexValue(text[pos]);
            ++pos;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        mac[field] = static_cast<std::uint8_t>(value);
    }
    while (pos < text.size() && IsScanSpace(text[pos])) ++pos;
    if (pos != text.size()) return std::nullopt;
    return mac;
}

}  // namespace

std::optional<MacBytes> ParseMac(const std::string& text) {
    if (std::count(text.begin(), text.end(), ':') == 5) return ScanMac(text, ':');
    if (std::count(text.begin(), text.end(), '-') == 5) return ScanMac(text, '-');
    return std::nullopt;
}
