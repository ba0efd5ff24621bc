#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/MagicPacket.h"
#include "net/WakeCopies.h"
#include "inventory/WakeOutcome.h"

struct WakePacing {
    // One packet at most per this interval: a magic packet takes about 168
    // bytes on the wire, so 14 us is what a 100 Mbit/s link carries.
    std::chrono::nanoseconds pace{14'000};
    // Longest stretch of sending in one Advance, so that the owner's event
    // loop stays responsive.
    std::chrono::nanoseconds slice{std::chrono::milliseconds(5)};
    // How long a packet may be put off for want of buffers before its last
    // try settles it, as one packet sent alone is: nothing says when buffers
    // come back, and a pass that never ends would leave its rows waiting.
    std::chrono::nanoseconds buffersGiveUp{std::chrono::seconds(1)};
};

// What one try at a packet gave: settled (sent, or failed with the system's
// error), or put off because the socket's queue is full or the system is
// short of buffers.
struct PacketTry {
    enum class Result { Settled, QueueFull, NoBuffers };
    Result result = Result::Settled;
    int error = 0;  // with Settled: 0 sent, else why not
};

// A packet's send as the pacer takes it: put off as PutOffBy reads the
// system's `error`, else settled with it.
PacketTry TryOf(int error, const PutOffCodes& codes);
// The same for a send that was allowed to put off only with `mayPutOff`:
// without, whatever it returned settled the packet.
PacketTry SettledOrPutOff(int error, bool mayPutOff, const PutOffCodes& codes);

// The order, pace and put-offs of a wake pass, whatever sends its packets.
// Each MAC in turn: a malformed one settles at once; a packet put off by a
// full queue waits until the owner says the socket can send again (the
// packet is not failed, and is tried again from where it stopped); one put
// off for want of buffers is tried again a little later, since no socket
// says when there are buffers again, until its last try settles it.
class WakePacer {
public:
    using Clock = std::chrono::steady_clock;
    // Tries the packet of MAC `index`; called again for the same index after
    // a put-off. Without `mayPutOff` (the last try) the packet must settle.
    using Send = std::function<PacketTry(std::size_t index, const MacBytes& bytes, bool mayPutOff)>;

    WakePacer(std::vector<std::string> macs, WakePacing pacing, std::function<Clock::time_point()> now = Clock::now);

    // What became of each packet settled in this call, by index into the
    // MACs, in order. Sends until the next slot is not due yet, the slice is
    // used up, or a packet is put off.
    std::vector<std::pair<std::size_t, WakeOutcome>> Advance(const Send& send);
    bool Done() const { return next_ >= macs_.size(); }
    // When Advance has something to do; never while the queue is full.
    Clock::time_point NextDeadline() const;
    bool WaitsForWritable() const { return blocked_; }

private:
    std::vector<std::string> macs_;
    WakePacing pacing_;
    std::function<Clock::time_point()> now_;
    std::size_t next_ = 0;
    Clock::time_point nextSendAt_;
    bool blocked_ = false;
    // Since when the packet next has been put off for want of buffers.
    std::optional<Clock::time_point> shortSince_;
};

// The MACs of packets, as the pacer takes them; packets of MACs alone, with
// neither password nor port of their own.
std::vector<std::string> MacsOf(const std::vector<WakePacket>& packets);
std::vector<WakePacket> PacketsOf(const std::vector<std::string>& macs);

// A batch of either system (WakeBatch) run to its end on the calling thread:
// one outcome per MAC, in the MACs' order. While a packet waits for room,
// `waitWritable` waits for the batch's socket (it may come back early: the
// batch is asked again); otherwise the thread sleeps until the batch's next
// deadline.
template <class Batch, class WaitWritable>
std::vector<WakeOutcome> RunPassToEnd(Batch& batch, std::size_t macs, WaitWritable waitWritable) {
    std::vector<WakeOutcome> outcomes(macs);
    while (!batch.Done()) {
        if (batch.WaitsForWritable()) {
            waitWritable();
        } else {
            const auto left = batch.NextDeadline() - std::chrono::steady_clock::now();
            if (left > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(left);
        }
        for (const auto& [index, outcome] : batch.Advance()) outcomes[index] = outcome;
    }
    return outcomes;
}
