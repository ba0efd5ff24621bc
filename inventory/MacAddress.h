#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

using MacBytes = std::array<std::uint8_t, 6>;

// "aa:bb:cc:dd:ee:ff" or "aa-bb-cc-dd-ee-ff" (exactly five of the separator,
// one or two hex digits per field, blanks before a field and after the last
// skipped); nothing for any other text.
std::optional<MacBytes> ParseMac(const std::string& text);
