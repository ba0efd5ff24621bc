#include "net/win/WakeBatch.h"


WakeBatch::WakeBatch(std::vector<std::string> macs, const Ipv4Bytes& to, WakeBatchOptions options)
    : sockets_(to, options.broadcastAdapters), pacer_(std::move(macs), options) {}

std::vector<std::pair<std::size_t, WakeOutcome>> WakeBatch::Advance() {
    // A full queue is heard of through FD_WRITE.
    return pacer_.Advance([this](std::size_t, const MacBytes& bytes) {
        return TryOf(sockets_.SendCopies(kWakePort, bytes, true), kWakeCopyCodes.putOff);
    });
}

std::vector<WakeOutcome> WakeMachines(const std::vector<std::string>& macs, const Ipv4Bytes& to) {
    WakeBatch batch(macs, to);
    return RunPassToEnd(batch, macs.size(), [&batch] {
        fd_set writable{};
        writable.fd_count = 1;
        writable.fd_array[0] = batch.Waiting();
        timeval wait{0, 100'000};
        ::select(0, nullptr, &writable, nullptr, &wait);
    });
}
