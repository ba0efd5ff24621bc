#include "net/win/WakeBatch.h"

#include <algorithm>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kBufferRetry = std::chrono::milliseconds(1);

}  // namespace

WakeBatch::WakeBatch(std::vector<std::string> macs, const Ipv4Bytes& to, WakeBatchOptions options)
    : macs_(std::move(macs)),
      to_(to),
      options_(options),
      socketError_(winsock_.Started() ? 0 : WSANOTINITIALISED),
      socket_(winsock_.Started() ? OpenWakeSocket(&socketError_) : UniqueSocket()),
      nextSendAt_(Clock::now()) {}

Clock::time_point WakeBatch::NextDeadline() const {
    if (Done() || blocked_) return Clock::time_point::max();
    return nextSendAt_;  // also the retry after a refusal for want of buffers
}

std::vector<std::pair<std::size_t, WakeOutcome>> WakeBatch::Advance() {
    std::vector<std::pair<std::size_t, WakeOutcome>> settled;
    blocked_ = false;
    const Clock::time_point start = Clock::now();
    while (!Done()) {
        const Clock::time_point now = Clock::now();
        if (now < nextSendAt_ || now - start >= options_.slice) break;
        const std::size_t index = next_;
        const std::optional<MacBytes> bytes = ParseMac(macs_[index]);
        if (!bytes) {
            settled.emplace_back(index, WakeOutcome{WakeOutcome::Result::MalformedMac, 0});
            ++next_;
            continue;
        }
        if (!socket_.Valid()) {
            settled.emplace_back(index, WakeOutcome{WakeOutcome::Result::SendFailed, socketError_});
            ++next_;
            continue;
        }
        const int error = SendMagicPacketOn(socket_.Get(), kWakePort, *bytes, to_);
        // A full queue: the packet waits for room, it has not failed. FD_WRITE
        // says when there is room again; for want of buffers there is no such
        // signal, so that one is retried a little later.
        if (error == WSAEWOULDBLOCK) {
            blocked_ = true;
            break;
        }
        if (error == WSAENOBUFS) {
            nextSendAt_ = now + kBufferRetry;
            break;
        }
        if (error == 0)
            settled.emplace_back(index, WakeOutcome{});
        else
            settled.emplace_back(index, WakeOutcome{WakeOutcome::Result::SendFailed, error});
        ++next_;
        // Paced from the slot, not from now, so a late wake-up catches up.
        nextSendAt_ = std::max(nextSendAt_ + options_.pace, now - options_.slice);
    }
    return settled;
}

std::vector<WakeOutcome> WakeMachines(const std::vector<std::string>& macs, const Ipv4Bytes& to) {
    std::vector<WakeOutcome> outcomes(macs.size());
    WakeBatch batch(macs, to);
    while (!batch.Done()) {
        if (batch.WaitsForWritable()) {
            fd_set writable{};
            writable.fd_count = 1;
            writable.fd_array[0] = batch.Socket();
            timeval wait{0, 100'000};
            ::select(0, nullptr, &writable, nullptr, &wait);
        } else {
            const auto left = batch.NextDeadline() - Clock::now();
            if (left > Clock::duration::zero()) std::this_thread::sleep_for(left);
        }
        for (const auto& [index, outcome] : batch.Advance()) outcomes[index] = outcome;
    }
    return outcomes;
}
