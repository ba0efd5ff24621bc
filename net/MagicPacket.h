#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "inventory/MacAddress.h"
#include "inventory/WakePacket.h"

// Six bytes of 0xFF, the MAC sixteen times, then the password if any: 102,
// 106 or 108 bytes.
struct MagicPacket {
    std::array<std::uint8_t, 108> bytes{};
    std::size_t length = 0;
    const std::uint8_t* data() const { return bytes.data(); }
    std::size_t size() const { return length; }
    const std::uint8_t* begin() const { return bytes.data(); }
    const std::uint8_t* end() const { return bytes.data() + length; }
};

MagicPacket BuildMagicPacket(const MacBytes& mac, const std::optional<WakePassword>& password = std::nullopt);

// EtherType of the Wake-on-LAN frame: the magic packet with no IP or UDP header.
inline constexpr std::uint16_t kWakeEtherType = 0x0842;
