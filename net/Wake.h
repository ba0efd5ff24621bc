#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/UniqueFd.h"
#include "inventory/Machines.h"
#include "net/WakeOutcome.h"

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

// The sender's UDP socket, allowed to send to broadcast addresses; invalid
// (with *error set) when none can be made.
UniqueFd OpenWakeSocket(bool nonBlocking, int* error);
// One magic packet on that socket: 0 when the whole datagram was handed to
// the kernel, errno otherwise (EDESTADDRREQ for 0.0.0.0, as above).
int SendMagicPacketOn(int fd, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to);

// Converts the MAC text and sends its packet to `to`. A malformed text sends
// nothing.
WakeOutcome WakeMachine(const std::string& mac, const Ipv4Bytes& to);

// Whether the network layer can be used at all (a datagram socket opens).
bool StartNetwork();
