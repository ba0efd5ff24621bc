// The magic packet's bytes for each password form and none, on both systems.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/MagicPacket.h"

namespace {

// Takes two hex digits per byte, so "c0a80101" gives c0 a8 01 01. Writing the bound as i + 1 keeps
// empty text from wrapping the unsigned size, and a lone last digit is dropped.
std::vector<std::uint8_t> Hex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(MagicPacket, PayloadForEachPasswordForm) {
    const MacBytes mac{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    std::string copies;
    // 16 copies of 6 bytes make 96; with the six ff bytes in front that is 102, the size without a
    // password.
    for (int i = 0; i < 16; ++i) copies += "001a2b3c4d5e";
    const struct {
        const char* name;
        // The array always holds six bytes and the number after it says how many count: the
        // four-byte case's two padding zeros must not reach the tail.
        std::optional<WakePassword> password;
        std::string tail;
        std::size_t size;
    } cases[] = {
        {"no password", std::nullopt, "", 102},
        {"six bytes", WakePassword{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 6}, "112233445566", 108},
        {"four bytes", WakePassword{{192, 168, 1, 1, 0, 0}, 4}, "c0a80101", 106},
        {"six zero bytes are still a password", WakePassword{{0, 0, 0, 0, 0, 0}, 6}, "000000000000", 108},
        {"a size no card takes sends none", WakePassword{{1, 2, 3, 4, 5, 0}, 5}, "", 102},
    };
    for (const auto& c : cases) {
        const MagicPacket packet = BuildMagicPacket(mac, c.password);
        EXPECT_EQ(packet.size(), c.size) << c.name;
        EXPECT_EQ(std::vector<std::uint8_t>(packet.begin(), packet.end()), Hex("ffffffffffff" + copies + c.tail))
            << c.name;
    }
}

}  // namespace
