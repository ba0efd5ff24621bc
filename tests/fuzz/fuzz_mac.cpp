// Any MAC text: the conversion never crashes, accepts only texts with five
// of one separator, and what it accepts survives a round trip; the packet is
// always six 0xFF and sixteen copies.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/Wake.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto bytes = ParseMac(text);
    if (!bytes) return 0;

    const auto colons = std::count(text.begin(), text.end(), ':');
    const auto dashes = std::count(text.begin(), text.end(), '-');
    Check(colons == 5 || dashes == 5);

    char canonical[18];
    std::snprintf(canonical, sizeof canonical, "%02x:%02x:%02x:%02x:%02x:%02x", (*bytes)[0], (*bytes)[1], (*bytes)[2],
                  (*bytes)[3], (*bytes)[4], (*bytes)[5]);
    const auto again = ParseMac(canonical);
    Check(again && *again == *bytes);

    const MagicPacket packet = BuildMagicPacket(*bytes);
    Check(std::all_of(packet.begin(), packet.begin() + 6, [](std::uint8_t b) { return b == 0xFF; }));
    for (std::size_t k = 0; k < 16; ++k) Check(std::equal(bytes->begin(), bytes->end(), packet.begin() + 6 + 6 * k));
    return 0;
}
