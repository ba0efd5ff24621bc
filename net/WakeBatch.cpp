#include "net/WakeBatch.h"

#include <poll.h>

#include <cerrno>
#include <thread>

#include "net/Wake.h"

using Clock = std::chrono::steady_clock;

WakeBatch::WakeBatch(std::vector<std::string> macs, const Ipv4Bytes& to, WakeBatchOptions options)
    : to_(to),
      interfaces_(to == Ipv4Bytes{255, 255, 255, 255} && options.broadcastInterfaces ? *options.broadcastInterfaces
                                                                                      : CopyInterfaces(to)),
      socket_(OpenWakeSocket(true, &socketError_)),
      pacer_(std::move(macs), options) {}

std::vector<std::pair<std::size_t, WakeOutcome>> WakeBatch::Advance() {
    return pacer_.Advance([this](std::size_t, const MacBytes& bytes) { return Send(bytes); });
}

PacketTry WakeBatch::Send(const MacBytes& bytes) {
    if (!socket_.Valid()) return {PacketTry::Result::Settled, socketError_};
    const int error = SendMagicCopies(socket_.Get(), kWakePort, bytes, to_, interfaces_, copies_, true);
    // A full queue: the packet waits for room, it has not failed. The socket
    // says when it has room again; for want of buffers there is no such
    // signal, so that one is retried a little later.
    if (error == EAGAIN || error == EWOULDBLOCK) return {PacketTry::Result::QueueFull, error};
    if (error == ENOBUFS) return {PacketTry::Result::NoBuffers, error};
    copies_ = {};
    return {PacketTry::Result::Settled, error};
}

std::vector<WakeOutcome> WakeMachines(const std::vector<std::string>& macs, const Ipv4Bytes& to) {
    std::vector<WakeOutcome> outcomes(macs.size());
    WakeBatch batch(macs, to);
    while (!batch.Done()) {
        if (batch.WaitsForWritable()) {
            pollfd writable{batch.Fd(), POLLOUT, 0};
            ::poll(&writable, 1, 100);
        } else {
            const auto left = batch.NextDeadline() - Clock::now();
            if (left > Clock::duration::zero()) std::this_thread::sleep_for(left);
        }
        for (const auto& [index, outcome] : batch.Advance()) outcomes[index] = outcome;
    }
    return outcomes;
}
