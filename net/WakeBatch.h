#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"
#include "inventory/Machines.h"
#include "net/Wake.h"
#include "inventory/WakeOutcome.h"
#include "net/WakePacer.h"

struct WakeBatchOptions : WakePacing {
    // The interfaces a limited broadcast leaves by; when not given, those of
    // BroadcastInterfaces() as the batch starts.
    std::optional<std::vector<unsigned>> broadcastInterfaces;
};

// Many magic packets over one socket, paced. One socket (rather than one per
// packet) lets a full send queue push back with EAGAIN instead of dropping
// packets unseen; such a packet waits until the socket is writable again and
// is not counted as failed. A packet to 255.255.255.255 goes out as one copy
// per broadcast interface, one after the other; a copy put off resumes where
// it stopped, and the packet counts as sent when any copy left.
// Non-blocking: the owner calls Advance when NextDeadline has passed, or
// when Fd() is writable while WaitsForWritable().
class WakeBatch {
public:
    WakeBatch(std::vector<WakePacket> packets, const Ipv4Bytes& to, WakeBatchOptions options = {});
    // Packets with neither password nor port of their own.
    WakeBatch(const std::vector<std::string>& macs, const Ipv4Bytes& to, WakeBatchOptions options = {});

    // What became of each packet settled since the last call, by index into
    // the MACs given, in order.
    std::vector<std::pair<std::size_t, WakeOutcome>> Advance();
    bool Done() const { return pacer_.Done(); }
    std::chrono::steady_clock::time_point NextDeadline() const { return pacer_.NextDeadline(); }
    bool WaitsForWritable() const { return pacer_.WaitsForWritable(); }
    int Fd() const { return socket_.Get(); }

private:
    PacketTry Send(const WakePacket& packet, const MacBytes& bytes, bool mayPutOff);

    std::vector<WakePacket> packets_;
    Ipv4Bytes to_;
    std::vector<unsigned> interfaces_;  // one copy of each packet out of each
    int socketError_ = 0;  // before the socket, whose opening sets it
    UniqueFd socket_;
    CopyProgress copies_;  // of the packet being sent
    WakePacer pacer_;
};

// A WakeBatch run to the end on the calling thread: one outcome per packet.
std::vector<WakeOutcome> WakeMachines(const std::vector<WakePacket>& packets, const Ipv4Bytes& to);
inline std::vector<WakeOutcome> WakeMachines(const std::vector<std::string>& macs, const Ipv4Bytes& to) {
    return WakeMachines(PacketsOf(macs), to);
}
