#include "net/MagicPacket.h"

#include <algorithm>

MagicPacket BuildMagicPacket(const MacBytes& mac, const std::optional<WakePassword>& password) {
    MagicPacket packet;
    std::fill_n(packet.bytes.begin(), 6, std::uint8_t{0xFF});
    for (std::size_t copy = 0; copy < 16; ++copy)
        std::copy(mac.begin(), mac.end(), packet.bytes.begin() + 6 + copy * mac.size());
    packet.length = 102;
    // A size other than four or six is no password a card takes: none is sent.
    if (password && (password->size == 4 || password->size == 6)) {
        std::copy_n(password->bytes.begin(), password->size, packet.bytes.begin() + 102);
        packet.length += password->size;
    }
    return packet;
}
