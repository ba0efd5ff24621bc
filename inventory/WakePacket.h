#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The discard port, as Wake-on-LAN senders use: Linux refuses port 0, and the
// card matches the payload, not the port.
inline constexpr std::uint16_t kWakePort = 9;

// A SecureOn password: six bytes, or four on some cards, sent after the
// sixteen copies of the MAC. A secret: it has no text form anywhere in the
// program, so no message, row or check can show it.
struct WakePassword {
    std::array<std::uint8_t, 6> bytes{};
    std::uint8_t size = 0;  // 6 or 4; the bytes past it are zero
    bool operator==(const WakePassword&) const = default;
};

// One magic packet as the sender is asked for it: the MAC as written (a
// malformed one sends nothing), the password it carries, the UDP port a
// datagram goes to (a frame has none).
struct WakePacket {
    std::string mac;
    std::optional<WakePassword> password{};
    std::uint16_t port = kWakePort;
};

// How a machine's packet leaves: a UDP datagram to its destination, or an
// Ethernet frame (EtherType 0x0842) to every machine of a link, out of the
// card named or, with none, of each card a broadcast to its destination
// leaves by.
struct WakeVia {
    bool frame = false;
    std::string card;  // via:ether:IFACE
    bool operator==(const WakeVia&) const = default;
};
