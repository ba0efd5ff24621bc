#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "inventory/Machines.h"

using MacBytes = std::array<std::uint8_t, 6>;
using MagicPacket = std::array<std::uint8_t, 102>;

// The discard port, as Wake-on-LAN senders use: Linux refuses port 0, and the
// card matches the payload, not the port.
inline constexpr std::uint16_t kWakePort = 9;

// "aa:bb:cc:dd:ee:ff" or "aa-bb-cc-dd-ee-ff" (exactly five of the separator,
// one or two hex digits per field, blanks before a field skipped); nothing
// when the text does not give all six bytes.
std::optional<MacBytes> ParseMac(const std::string& text);
MagicPacket BuildMagicPacket(const MacBytes& mac);

// One magic packet to port `port` of `to`; true only when the whole datagram
// was handed to the kernel. On false, *error (when given) holds errno.
// Nothing is sent to 0.0.0.0 (EDESTADDRREQ): it names no other machine.
bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to,
                     int* error = nullptr);

// What became of one machine's wake packet. The caller tells the user: the
// sender itself shows nothing and never ends the program.
struct WakeOutcome {
    enum class Result { Sent, MalformedMac, SendFailed };
    Result result = Result::Sent;
    int error = 0;  // errno of a failed send
    bool Sent() const { return result == Result::Sent; }
};

// Converts the MAC text and sends its packet to `to`. A malformed text sends
// nothing.
WakeOutcome WakeMachine(const std::string& mac, const Ipv4Bytes& to);

// Whether the network layer can be used at all (a datagram socket opens).
bool StartNetwork();
