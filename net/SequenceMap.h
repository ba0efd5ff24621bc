#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Which request of a batch a reply's sequence number names. Requests are
// numbered 0, 1, 2, ... in sending order and spread over channels (one
// socket and identifier each): a channel carries a run of consecutive
// requests, numbered from its own first sequence number on and wrapping past
// 65535. A channel holds at most 65536 requests, so none of its numbers
// repeats while the batch runs.
//
// A request is open from its sending until it is answered or given up; only
// an open request can be named, so a late or repeated reply names nothing.
class SequenceMap {
public:
    static constexpr std::uint32_t kMaxPerChannel = 0x10000;

    // Adds the next channel, for `capacity` requests (1 to 65536; more are
    // cut to 65536) numbered from firstSequence on. Gives its index.
    std::size_t AddChannel(std::uint16_t firstSequence, std::uint32_t capacity) {
        capacity = std::min(capacity, kMaxPerChannel);
        channels_.push_back({firstSequence, capacity, Capacity()});
        open_.resize(open_.size() + capacity, false);
        return channels_.size() - 1;
    }

    std::size_t Channels() const { return channels_.size(); }
    // Requests over all channels.
    std::uint32_t Capacity() const { return static_cast<std::uint32_t>(open_.size()); }

    // For a request below Capacity().
    std::size_t ChannelOf(std::uint32_t request) const {
        const auto after = std::upper_bound(
            channels_.begin(), channels_.end(), request,
            [](std::uint32_t r, const Channel& channel) { return r < channel.firstRequest; });
        return static_cast<std::size_t>(after - channels_.begin()) - 1;
    }
    std::uint16_t SequenceOf(std::uint32_t request) const {
        const Channel& channel = channels_[ChannelOf(request)];
        return static_cast<std::uint16_t>(channel.firstSequence + (request - channel.firstRequest));
    }

    void Open(std::uint32_t request) { open_[request] = true; }
    void Close(std::uint32_t request) { open_[request] = false; }
    bool IsOpen(std::uint32_t request) const { return request < open_.size() && open_[request]; }

    // The open request that `sequence` names on `channel`; nothing for a
    // number outside the channel's run or a request that is not open (never
    // sent, answered already, given up).
    std::optional<std::uint32_t> Find(std::size_t channel, std::uint16_t sequence) const {
        if (channel >= channels_.size()) return std::nullopt;
        const Channel& c = channels_[channel];
        // Numbers of one channel never repeat, so the distance from its first
        // number, taken modulo 65536, names the request.
        const std::uint32_t offset = static_cast<std::uint16_t>(sequence - c.firstSequence);
        if (offset >= c.capacity) return std::nullopt;
        const std::uint32_t request = c.firstRequest + offset;
        if (!open_[request]) return std::nullopt;
        return request;
    }

private:
    struct Channel {
        std::uint16_t firstSequence = 0;
        std::uint32_t capacity = 0;
        std::uint32_t firstRequest = 0;  // requests [firstRequest, +capacity) go here
    };
    std::vector<Channel> channels_;
    std::vector<bool> open_;
};
