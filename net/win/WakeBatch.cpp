#include "net/win/WakeBatch.h"


WakeBatch::WakeBatch(std::vector<std::string> macs, const Ipv4Bytes& to, WakeBatchOptions options)
    : sockets_(to, options.broadcastAdapters), pacer_(std::move(macs), options) {}

WakeBatch::WakeBatch(std::vector<std::string> macs, const HostAddress& to, WakeBatchOptions options)
    : sockets_(to, options.multicastAdapters), pacer_(std::move(macs), options) {}

std::vector<std::pair<std::size_t, WakeOutcome>> WakeBatch::Advance() {
    // A full queue is heard of through FD_WRITE.
    return pacer_.Advance([this](std::size_t, const MacBytes& bytes) {
        return TryOf(sockets_.SendCopies(kWakePort, bytes, true), kWakeCopyCodes.putOff);
    });
}

namespace {

template <typename Destination>
std::vector<WakeOutcome> RunToEnd(const std::vector<std::string>& macs, const Destination& to) {
    WakeBatch batch(macs, to);
    return RunPassToEnd(batch, macs.size(), [&batch] {
        fd_set writable{};
        writable.fd_count = 1;
        writable.fd_array[0] = batch.Waiting();
        timeval wait{0, 100'000};
        ::select(0, nullptr, &writable, nullptr, &wait);
    });
}

}  // namespace

std::vector<WakeOutcome> WakeMachines(const std::vector<std::string>& macs, const Ipv4Bytes& to) {
    return RunToEnd(macs, to);
}

std::vector<WakeOutcome> WakeMachines(const std::vector<std::string>& macs, const HostAddress& to) {
    return RunToEnd(macs, to);
}
