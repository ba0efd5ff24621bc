#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/ScanSpace.h"
#include "inventory/Ipv4.h"

// The broadcast text read as the C scan "%d.%d.%d.%d" would read it: parts it
// cannot reach are 0, each part keeps its low eight bits. The lenient reading
// the list once had; kept as the reference ReadBroadcastAddress must agree
// with wherever it gives an address (test_ipv4 and the address fuzz target).
inline Ipv4Bytes ParseBroadcastAddress(std::string_view text) {
    // Mirrors sscanf(text, "%d.%d.%d.%d") with each part cut to its low byte,
    // but without its undefined behaviour on numbers too long for an int.
    Ipv4Bytes address{};
    std::size_t at = 0;
    for (std::size_t part = 0; part < address.size(); ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') break;
            ++at;
        }
        while (at < text.size() && IsScanSpace(text[at])) ++at;
        bool negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            negative = text[at] == '-';
            ++at;
        }
        if (at >= text.size() || text[at] < '0' || text[at] > '9') break;
        std::uint8_t value = 0;  // arithmetic modulo 256 keeps exactly the low byte
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = static_cast<std::uint8_t>(value * 10 + (text[at] - '0'));
            ++at;
        }
        address[part] = negative ? static_cast<std::uint8_t>(-value) : value;
    }
    return address;
}
