#pragma once

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "inventory/Machines.h"
#include "net/MagicPacket.h"
#include "inventory/WakeOutcome.h"
#include "net/WakeCopies.h"

// One magic packet (with `password`, if any) to port `port` of `to`; true
// only when the whole datagram was handed to the system. On false, *error
// (when given) holds errno, or the WinSock error code on Windows. Nothing is
// sent to 0.0.0.0: it names no other machine (EDESTADDRREQ, WSAEDESTADDRREQ
// on Windows).
bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to, int* error = nullptr,
                     const std::optional<WakePassword>& password = std::nullopt);

#ifndef _WIN32
// Linux takes 0.0.0.0 for this machine itself: the packet would reach nobody
// else, yet count as sent. A broadcast line without numbers gives it. A full
// queue says EAGAIN (which is EWOULDBLOCK here), a want of buffers ENOBUFS.
static_assert(EAGAIN == EWOULDBLOCK);
inline constexpr CopyCodes kWakeCopyCodes{EDESTADDRREQ, ENETUNREACH, {EAGAIN, ENOBUFS}};

// The sender's UDP socket, allowed to send to broadcast addresses; invalid
// (with *error set) when none can be made.
UniqueFd OpenWakeSocket(bool nonBlocking, int* error);

// The interfaces that are up, not loopback, have `flag` (IFF_BROADCAST,
// IFF_MULTICAST) and an address of `family`. Indexes, ascending.
std::vector<unsigned> UpInterfacesWith(int family, unsigned flag);
// The interfaces a limited broadcast (255.255.255.255) leaves by: up, able
// to broadcast, not loopback, with an IPv4 address.
std::vector<unsigned> BroadcastInterfaces();
// Where the copies of a packet to `to` go out: one by each interface of
// BroadcastInterfaces() for the limited broadcast (the routes alone would
// take only the default route's link), else one copy where the routes say
// (interface 0).
std::vector<unsigned> CopyInterfaces(const Ipv4Bytes& to);

// One copy of `packet` to `to` (a sockaddr_in or sockaddr_in6 of `length`
// bytes) out of `interface`, 0 leaving the choice to the routes (or to an
// IPv6 address's zone): 0 when the whole datagram was handed to the
// system, errno otherwise.
int SendCopyOut(int fd, const sockaddr* to, socklen_t length, const MagicPacket& packet, unsigned interface);

// Sends the copies of one packet from progress.next on, out of each of
// `interfaces` (0: where the routes say), as SendCopies does: a copy the
// socket cannot take yet (EAGAIN, EWOULDBLOCK, ENOBUFS) is put off;
// ENETUNREACH when there was no interface to try, EDESTADDRREQ for 0.0.0.0.
int SendMagicCopies(int fd, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to,
                    const std::vector<unsigned>& interfaces, CopyProgress& progress, bool mayPutOff,
                    const std::optional<WakePassword>& password = std::nullopt);
// A pass run to its end waits here while its socket's queue is full: until
// `fd` can send again, or 100 ms at most (the pass is asked again).
void WaitUntilWritable(int fd);

// Every copy of one magic packet on that socket, out of CopyInterfaces(to):
// 0 when one left, errno otherwise (EDESTADDRREQ for 0.0.0.0, as above).
int SendEveryCopyOn(int fd, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to,
                    const std::optional<WakePassword>& password = std::nullopt);
#endif

// Converts the MAC text and sends its packet (its password, to its port) to
// `to`. A malformed text sends nothing.
WakeOutcome WakeMachine(const WakePacket& packet, const Ipv4Bytes& to);
inline WakeOutcome WakeMachine(const std::string& mac, const Ipv4Bytes& to) { return WakeMachine(WakePacket{mac}, to); }

// Whether the network layer can be used at all: a datagram socket opens on
// Linux, WinSock 2.2 starts on Windows. Either is given back at once: each
// sender and probe holds a socket, or a use of WinSock, of its own.
bool StartNetwork();
