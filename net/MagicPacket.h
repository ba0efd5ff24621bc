#pragma once

#include <array>
#include <cstdint>

#include "inventory/MacAddress.h"

using MagicPacket = std::array<std::uint8_t, 102>;

// The discard port, as Wake-on-LAN senders use: Linux refuses port 0, and the
// card matches the payload, not the port.
inline constexpr std::uint16_t kWakePort = 9;

// Six bytes of 0xFF, then the MAC sixteen times.
MagicPacket BuildMagicPacket(const MacBytes& mac);
