#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

using MacBytes = std::array<std::uint8_t, 6>;
using MagicPacket = std::array<std::uint8_t, 102>;

// The discard port, as Wake-on-LAN senders use: Linux refuses port 0, and the
// card matches the payload, not the port.
inline constexpr std::uint16_t kWakePort = 9;

// "aa:bb:cc:dd:ee:ff" or "aa-bb-cc-dd-ee-ff" (exactly five of the separator,
// one or two hex digits per field, blanks before a field and after the last
// skipped); nothing for any other text.
std::optional<MacBytes> ParseMac(const std::string& text);
MagicPacket BuildMagicPacket(const MacBytes& mac);
