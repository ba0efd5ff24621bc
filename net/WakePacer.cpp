/*
 * Runs a wake pass with no thread or timer of its own: the owner calls Advance with a send, then
 * waits for the socket or until NextDeadline before calling again. The current index moves on only
 * when its packet settles, so a packet put off is the first one tried in the next call. One slot
 * time serves both the pace and the short retry after a want of buffers.
 */
#include "net/WakePacer.h"

#include <algorithm>
#include <optional>

namespace {

constexpr auto kBufferRetry = std::chrono::milliseconds(1);

}  // namespace

PacketTry TryOf(int error, const PutOffCodes& codes) {
    switch (PutOffBy(error, codes)) {
    case PutOff::QueueFull:
        return {PacketTry::Result::QueueFull, error};
    case PutOff::NoBuffers:
        return {PacketTry::Result::NoBuffers, error};
    case PutOff::No:
        break;
    }
    return {PacketTry::Result::Settled, error};
}

PacketTry SettledOrPutOff(int error, bool mayPutOff, const PutOffCodes& codes) {
    return mayPutOff ? TryOf(error, codes) : PacketTry{PacketTry::Result::Settled, error};
}

WakePacer::WakePacer(std::vector<std::string> macs, WakePacing pacing, std::function<Clock::time_point()> now)
    : macs_(std::move(macs)), pacing_(pacing), now_(std::move(now)), nextSendAt_(now_()) {}

WakePacer::Clock::time_point WakePacer::NextDeadline() const {
    if (Done() || blocked_) return Clock::time_point::max();
    return nextSendAt_;  // also the retry after a refusal for want of buffers
}

std::vector<std::pair<std::size_t, WakeOutcome>> WakePacer::Advance(const Send& send) {
    std::vector<std::pair<std::size_t, WakeOutcome>> settled;
    // Cleared on entry: calling again is itself the retry after a full queue.
    blocked_ = false;
    const Clock::time_point start = now_();
    while (!Done()) {
        const Clock::time_point now = now_();
        // The slice must be above zero, or no call would get as far as a send.
        if (now < nextSendAt_ || now - start >= pacing_.slice) break;
        const std::size_t index = next_;
        const std::optional<MacBytes> bytes = ParseMac(macs_[index]);
        if (!bytes) {
            // Takes no slot: nextSendAt_ stays as it was, so the next MAC can go out at once.
            settled.emplace_back(index, WakeOutcome{WakeOutcome::Result::MalformedMac, 0});
            ++next_;
            continue;
        }
        const bool last = shortSince_ && now - *shortSince_ >= pacing_.buffersGiveUp;
        PacketTry tried = send(index, *bytes, !last);
        // The last try settles, whatever the send made of it.
        if (last) tried.result = PacketTry::Result::Settled;
        if (tried.result == PacketTry::Result::QueueFull) {
            blocked_ = true;
            break;
        }
        if (tried.result == PacketTry::Result::NoBuffers) {
            // Only the first refusal sets the time; setting it on each retry would push the
            // give-up limit ahead for ever.
            if (!shortSince_) shortSince_ = now;
            nextSendAt_ = now + kBufferRetry;
            break;
        }
        shortSince_.reset();
        if (tried.error == 0)
            settled.emplace_back(index, WakeOutcome{});
        else
            settled.emplace_back(index, WakeOutcome{WakeOutcome::Result::SendFailed, tried.error});
        // With the defaults, waking 1 ms late leaves about 71 slots of 14 us to catch up back to
        // back; the 5 ms slice caps such a burst at about 357.
        ++next_;
        // Paced from the slot, not from now, so a late wake-up catches up.
        nextSendAt_ = std::max(nextSendAt_ + pacing_.pace, now - pacing_.slice);
    }
    return settled;
}

std::vector<std::string> MacsOf(const std::vector<WakePacket>& packets) {
    std::vector<std::string> macs;
    macs.reserve(packets.size());
    for (const WakePacket& packet : packets) macs.push_back(packet.mac);
    return macs;
}

std::vector<WakePacket> PacketsOf(const std::vector<std::string>& macs) {
    std::vector<WakePacket> packets;
    packets.reserve(macs.size());
    for (const std::string& mac : macs) packets.push_back({mac});
    return packets;
}
