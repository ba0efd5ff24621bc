#pragma once

#include <winsock2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "inventory/Machines.h"
#include "net/MagicPacket.h"
#include "net/WakeOutcome.h"
#include "net/win/UniqueSocket.h"
#include "net/win/WinSock.h"

// The sender's UDP socket, non-blocking and allowed to send to broadcast
// addresses; invalid (with *error set to WinSock's code) when none can be
// made. WinSock must be started for as long as it lives.
UniqueSocket OpenWakeSocket(int* error);
// One magic packet on that socket: 0 when the whole datagram was handed to
// the system, WinSock's error otherwise (WSAEDESTADDRREQ for 0.0.0.0).
int SendMagicPacketOn(SOCKET socket, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to);

struct WakeBatchOptions {
    // One packet at most per this interval: a magic packet takes about 168
    // bytes on the wire, so 14 us is what a 100 Mbit/s link carries.
    std::chrono::nanoseconds pace{14'000};
    // Longest stretch of sending in one Advance, so that the owner's message
    // loop stays responsive.
    std::chrono::nanoseconds slice{std::chrono::milliseconds(5)};
};

// Many magic packets over one socket, paced, as on Linux. One socket (rather
// than one per packet) lets a full send queue push back with WSAEWOULDBLOCK
// instead of dropping packets unseen; such a packet waits until the socket
// can send again and is not counted as failed. Non-blocking: the owner calls
// Advance when NextDeadline has passed, or once the socket can send again
// while WaitsForWritable() (FD_WRITE).
class WakeBatch {
public:
    WakeBatch(std::vector<std::string> macs, const Ipv4Bytes& to, WakeBatchOptions options = {});

    // What became of each packet settled since the last call, by index into
    // the MACs given, in order.
    std::vector<std::pair<std::size_t, WakeOutcome>> Advance();
    bool Done() const { return next_ >= macs_.size(); }
    std::chrono::steady_clock::time_point NextDeadline() const;
    bool WaitsForWritable() const { return blocked_; }
    SOCKET Socket() const { return socket_.Get(); }

private:
    std::vector<std::string> macs_;
    Ipv4Bytes to_;
    WakeBatchOptions options_;
    WinSockUse winsock_;  // before the socket: outlives it
    int socketError_ = 0;
    UniqueSocket socket_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point nextSendAt_;
    bool blocked_ = false;
};

// A WakeBatch run to the end on the calling thread: one outcome per MAC.
std::vector<WakeOutcome> WakeMachines(const std::vector<std::string>& macs, const Ipv4Bytes& to);
