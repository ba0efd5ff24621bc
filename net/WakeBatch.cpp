#include "net/WakeBatch.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/Wake.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kBufferRetry = std::chrono::milliseconds(1);

}  // namespace

WakeBatch::WakeBatch(std::vector<std::string> macs, const Ipv4Bytes& to, WakeBatchOptions options)
    : macs_(std::move(macs)),
      to_(to),
      options_(options),
      socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
      nextSendAt_(Clock::now()) {
    if (!socket_.Valid()) {
        socketError_ = errno;
        return;
    }
    // Without SO_BROADCAST Linux refuses a broadcast destination with EACCES.
    int on = 1;
    ::setsockopt(socket_.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

std::chrono::steady_clock::time_point WakeBatch::NextDeadline() const {
    if (Done() || blocked_) return Clock::time_point::max();
    return nextSendAt_;  // also the retry after a refusal for want of buffers
}

std::vector<std::pair<std::size_t, WakeOutcome>> WakeBatch::Advance() {
    std::vector<std::pair<std::size_t, WakeOutcome>> settled;
    blocked_ = false;
    const Clock::time_point start = Clock::now();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kWakePort);
    std::memcpy(&addr.sin_addr.s_addr, to_.data(), to_.size());  // to_[0] is the first number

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
        const MagicPacket packet = BuildMagicPacket(*bytes);
        const ssize_t sent = ::sendto(socket_.Get(), packet.data(), packet.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        if (sent < 0 && errno == EINTR) continue;
        // A full queue: the packet waits for room, it has not failed. The
        // socket says when it has room again; for want of buffers there is
        // no such signal, so that one is retried a little later.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            blocked_ = true;
            break;
        }
        if (sent < 0 && errno == ENOBUFS) {
            nextSendAt_ = now + kBufferRetry;
            break;
        }
        if (sent == static_cast<ssize_t>(packet.size()))
            settled.emplace_back(index, WakeOutcome{});
        else
            settled.emplace_back(index, WakeOutcome{WakeOutcome::Result::SendFailed, sent < 0 ? errno : EMSGSIZE});
        ++next_;
        // Paced from the slot, not from now, so a late wake-up catches up.
        nextSendAt_ = std::max(nextSendAt_ + options_.pace, now - options_.slice);
    }
    return settled;
}
