#include "net/MagicPacket.h"

#include <algorithm>

MagicPacket BuildMagicPacket(const MacBytes& mac) {
    MagicPacket packet{};
    std::fill_n(packet.begin(), 6, std::uint8_t{0xFF});
    for (std::size_t copy = 0; copy < 16; ++copy)
        std::copy(mac.begin(), mac.end(), packet.begin() + 6 + copy * mac.size());
    return packet;
}
