#include "net/win/WakeBatch.h"

#include <thread>

using Clock = std::chrono::steady_clock;

WakeBatch::WakeBatch(std::vector<std::string> macs, const Ipv4Bytes& to, WakeBatchOptions options)
    : sockets_(to, options.broadcastAdapters), pacer_(std::move(macs), options) {}

std::vector<std::pair<std::size_t, WakeOutcome>> WakeBatch::Advance() {
    return pacer_.Advance([this](std::size_t, const MacBytes& bytes) {
        const int error = sockets_.SendCopies(kWakePort, bytes, true);
        // A full queue: the packet waits for room, it has not failed. FD_WRITE
        // says when there is room again; for want of buffers there is no such
        // signal, so that one is retried a little later.
        if (error == WSAEWOULDBLOCK) return PacketTry{PacketTry::Result::QueueFull, error};
        if (error == WSAENOBUFS) return PacketTry{PacketTry::Result::NoBuffers, error};
        return PacketTry{PacketTry::Result::Settled, error};
    });
}

std::vector<WakeOutcome> WakeMachines(const std::vector<std::string>& macs, const Ipv4Bytes& to) {
    std::vector<WakeOutcome> outcomes(macs.size());
    WakeBatch batch(macs, to);
    while (!batch.Done()) {
        if (batch.WaitsForWritable()) {
            fd_set writable{};
            writable.fd_count = 1;
            writable.fd_array[0] = batch.Waiting();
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
