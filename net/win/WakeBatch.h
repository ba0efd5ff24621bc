#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "inventory/Machines.h"
#include "net/MagicPacket.h"
#include "inventory/WakeOutcome.h"
#include "net/WakeCopies.h"
#include "net/WakePacer.h"
#include "net/win/Adapters.h"
#include "net/win/HostAddress.h"
#include "net/win/UniqueSocket.h"
#include "net/win/WinSock.h"

// Windows would send 0.0.0.0 nowhere useful either. There is always a way
// out: with no adapter to name, the routes choose.
inline constexpr CopyCodes kWakeCopyCodes{WSAEDESTADDRREQ, WSAENETUNREACH, {WSAEWOULDBLOCK, WSAENOBUFS}};

// The sender's UDP socket, non-blocking and allowed to send to broadcast
// addresses, bound to `source` when given; invalid (with *error set to
// WinSock's code) when none can be made. WinSock must be started for as long
// as it lives.
UniqueSocket OpenWakeSocket(int* error, const std::optional<Ipv4Bytes>& source = std::nullopt);
// The same for IPv6: non-blocking, its copies to a group sent out of the
// adapter `multicastIndex` (IPV6_MULTICAST_IF) when that is not 0.
UniqueSocket OpenWakeSocket6(int* error, unsigned multicastIndex = 0);
// One copy of a magic packet, one datagram on that socket: 0 when the whole
// datagram was handed to the system, WinSock's error otherwise. The
// destination is not checked here: SendCopies refuses 0.0.0.0.
int SendOneDatagramOn(SOCKET socket, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to,
                      const std::optional<WakePassword>& password = std::nullopt);
int SendOneDatagramOn(SOCKET socket, std::uint16_t port, const MacBytes& bytes, const HostAddress& to,
                      const std::optional<WakePassword>& password = std::nullopt);

// The sockets the copies of packets to `to` leave by. For the limited
// broadcast (255.255.255.255), one per adapter, bound to its address: Windows
// sends that broadcast by one adapter only, the one a socket is bound to or
// else the first route's. For an IPv6 group (ff02::1), one per adapter of
// MulticastAdapters, each with IPV6_MULTICAST_IF and the zone set to its
// index; a group with a zone (ff02::1%12) goes out of that adapter alone.
// For any other destination, or when no adapter can take a copy, one plain
// socket where the routes (or the zone) say. Made once for a pass.
class WakeSockets {
public:
    // `adapters`, when given, stand for BroadcastAdapters() (tests).
    WakeSockets(const Ipv4Bytes& to, const std::optional<std::vector<BroadcastAdapter>>& adapters = std::nullopt);
    // `multicastAdapters`, when given, stand for MulticastAdapters(zone) (tests).
    WakeSockets(const HostAddress& to,
                const std::optional<std::vector<unsigned>>& multicastAdapters = std::nullopt);

    // Sends the copies of one packet, from where the last call for it
    // stopped, as SendCopies does (net/WakeCopies.h): a copy a socket cannot
    // take yet (WSAEWOULDBLOCK, WSAENOBUFS) is put off; WSAEDESTADDRREQ for
    // 0.0.0.0.
    int SendCopies(std::uint16_t port, const MacBytes& bytes, bool mayPutOff,
                   const std::optional<WakePassword>& password = std::nullopt);
    // The socket of the copy to go next: after a put-off, the one to wait for.
    SOCKET Waiting() const;
    // Every socket that opened, to be told when one can send again.
    std::vector<SOCKET> Sockets() const;
    std::size_t Count() const { return ways_.size(); }

private:
    struct Way {
        UniqueSocket socket;
        int error = 0;  // why the socket is not there
        HostAddress to;  // this copy's destination, with its zone
    };
    HostAddress to_;
    std::vector<Way> ways_;
    CopyProgress progress_;  // of the packet being sent
};

struct WakeBatchOptions : WakePacing {
    // The adapters a limited broadcast leaves by; when not given, those of
    // BroadcastAdapters() as the batch starts.
    std::optional<std::vector<BroadcastAdapter>> broadcastAdapters;
    // The same for an IPv6 group: indexes, for MulticastAdapters(zone).
    std::optional<std::vector<unsigned>> multicastAdapters;
};

// Many magic packets, paced, as on Linux, over sockets kept for the pass
// (one, or one per adapter for the limited broadcast). Sockets of their own,
// rather than one per packet, let a full send queue push back with
// WSAEWOULDBLOCK instead of dropping packets unseen; such a packet waits
// until the socket can send again and is not counted as failed, and its
// copies resume where they stopped. A packet counts as sent when any copy
// left. Non-blocking: the owner calls Advance when NextDeadline has passed,
// or once a socket can send again while WaitsForWritable() (FD_WRITE).
class WakeBatch {
public:
    WakeBatch(std::vector<WakePacket> packets, const Ipv4Bytes& to, WakeBatchOptions options = {});
    WakeBatch(std::vector<WakePacket> packets, const HostAddress& to, WakeBatchOptions options = {});
    // Packets with neither password nor port of their own.
    WakeBatch(const std::vector<std::string>& macs, const Ipv4Bytes& to, WakeBatchOptions options = {})
        : WakeBatch(PacketsOf(macs), to, std::move(options)) {}
    WakeBatch(const std::vector<std::string>& macs, const HostAddress& to, WakeBatchOptions options = {})
        : WakeBatch(PacketsOf(macs), to, std::move(options)) {}

    // What became of each packet settled since the last call, by index into
    // the MACs given, in order.
    std::vector<std::pair<std::size_t, WakeOutcome>> Advance();
    bool Done() const { return pacer_.Done(); }
    std::chrono::steady_clock::time_point NextDeadline() const { return pacer_.NextDeadline(); }
    bool WaitsForWritable() const { return pacer_.WaitsForWritable(); }
    // The socket a put-off copy waits for, and all of them.
    SOCKET Waiting() const { return sockets_.Waiting(); }
    std::vector<SOCKET> Sockets() const { return sockets_.Sockets(); }

private:
    WinSockUse winsock_;  // before the sockets: outlives them
    std::vector<WakePacket> packets_;
    WakeSockets sockets_;
    WakePacer pacer_;
};

// A WakeBatch run to the end on the calling thread: one outcome per packet.
std::vector<WakeOutcome> WakeMachines(const std::vector<WakePacket>& packets, const Ipv4Bytes& to);
std::vector<WakeOutcome> WakeMachines(const std::vector<WakePacket>& packets, const HostAddress& to);
inline std::vector<WakeOutcome> WakeMachines(const std::vector<std::string>& macs, const Ipv4Bytes& to) {
    return WakeMachines(PacketsOf(macs), to);
}
inline std::vector<WakeOutcome> WakeMachines(const std::vector<std::string>& macs, const HostAddress& to) {
    return WakeMachines(PacketsOf(macs), to);
}

// One magic packet (with `password`, if any) to `to` of either family, its
// copies as WakeSockets sends them, a full queue waited out for a second at
// most: as SendMagicPacket (net/Wake.h) for IPv4.
bool SendMagicPacketTo(std::uint16_t port, const MacBytes& bytes, const HostAddress& to, int* error = nullptr,
                       const std::optional<WakePassword>& password = std::nullopt);
