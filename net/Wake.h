#pragma once

#include <cstdint>
#include <string>

#include "base/UniqueFd.h"
#include "inventory/Machines.h"
#include "net/MagicPacket.h"
#include "net/WakeOutcome.h"

// One magic packet to port `port` of `to`; true only when the whole datagram
// was handed to the system. On false, *error (when given) holds errno, or the
// WinSock error code on Windows. Nothing is sent to 0.0.0.0: it names no
// other machine (EDESTADDRREQ, WSAEDESTADDRREQ on Windows).
bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to,
                     int* error = nullptr);

#ifndef _WIN32
// The sender's UDP socket, allowed to send to broadcast addresses; invalid
// (with *error set) when none can be made.
UniqueFd OpenWakeSocket(bool nonBlocking, int* error);
// One magic packet on that socket: 0 when the whole datagram was handed to
// the kernel, errno otherwise (EDESTADDRREQ for 0.0.0.0, as above).
int SendMagicPacketOn(int fd, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to);
#endif

// Converts the MAC text and sends its packet to `to`. A malformed text sends
// nothing.
WakeOutcome WakeMachine(const std::string& mac, const Ipv4Bytes& to);

// Whether the network layer can be used at all: a datagram socket opens on
// Linux, WinSock 2.2 starts on Windows (once; it ends with the process).
bool StartNetwork();
