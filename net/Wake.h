#pragma once

#include <cstdint>
#include <string>

#include "inventory/Machines.h"
#include "net/MagicPacket.h"
#include "net/WakeOutcome.h"

// One magic packet to port `port` of `to`; true only when the whole datagram
// was handed to the system. On false, *error (when given) holds errno, or the
// WinSock error code on Windows.
bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to,
                     int* error = nullptr);

// Converts the MAC text and sends its packet to `to`. A malformed text sends
// nothing.
WakeOutcome WakeMachine(const std::string& mac, const Ipv4Bytes& to);

// Whether the network layer can be used at all: a datagram socket opens on
// Linux, WinSock 2.2 starts on Windows (once; it ends with the process).
bool StartNetwork();
