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
#include "net/WakeOutcome.h"

struct WakeBatchOptions {
    // One packet at most per this interval: a magic packet takes about 168
    // bytes on the wire, so 14 us is what a 100 Mbit/s link carries.
    std::chrono::nanoseconds pace{14'000};
    // Longest stretch of sending in one Advance, so that the owner's event
    // loop stays responsive.
    std::chrono::nanoseconds slice{std::chrono::milliseconds(5)};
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
    WakeBatch(std::vector<std::string> macs, const Ipv4Bytes& to, WakeBatchOptions options = {});

    // What became of each packet settled since the last call, by index into
    // the MACs given, in order.
    std::vector<std::pair<std::size_t, WakeOutcome>> Advance();
    bool Done() const { return next_ >= macs_.size(); }
    std::chrono::steady_clock::time_point NextDeadline() const;
    bool WaitsForWritable() const { return blocked_; }
    int Fd() const { return socket_.Get(); }

private:
    std::vector<std::string> macs_;
    Ipv4Bytes to_;
    WakeBatchOptions options_;
    std::vector<unsigned> interfaces_;  // one copy of each packet out of each
    UniqueFd socket_;
    int socketError_ = 0;
    std::size_t next_ = 0;
    CopyProgress copies_;  // of packet next_
    std::chrono::steady_clock::time_point nextSendAt_;
    bool blocked_ = false;
};

// A WakeBatch run to the end on the calling thread: one outcome per MAC.
std::vector<WakeOutcome> WakeMachines(const std::vector<std::string>& macs, const Ipv4Bytes& to);
