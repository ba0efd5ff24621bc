#pragma once

#include <array>
#include <chrono>
#include <cstddef>

// What every echo request of either system is: its data and how long its
// reply is awaited. Both systems' probes take these from here.

// How long a reply (or a knock's answer) is awaited after its request.
inline constexpr std::chrono::milliseconds kReplyTimeout{500};

// The 32 data bytes every request carries: this text and zero bytes after it.
inline constexpr std::size_t kEchoDataSize = 32;
inline constexpr char kEchoDataText[] = "Data Buffer";
static_assert(sizeof kEchoDataText <= kEchoDataSize);
inline constexpr std::array<char, kEchoDataSize> kEchoData = [] {
    std::array<char, kEchoDataSize> data{};
    for (std::size_t i = 0; i + 1 < sizeof kEchoDataText; ++i) data[i] = kEchoDataText[i];
    return data;
}();
