/*
 * Runs many magic packets as one paced pass. The pacer decides when a packet is due and calls back
 * into the batch, which sends its copies over the shared sockets and reports them as settled or
 * put off. WakeMachines drives such a batch to its end, blocking the caller.
 */
#include "net/win/WakeBatch.h"

// MacsOf must read the member, as the parameter has been moved from; this relies on packets_ being
// declared before pacer_.
WakeBatch::WakeBatch(std::vector<WakePacket> packets, const Ipv4Bytes& to, WakeBatchOptions options)
    : packets_(std::move(packets)), sockets_(to, options.broadcastAdapters), pacer_(MacsOf(packets_), options) {}

WakeBatch::WakeBatch(std::vector<WakePacket> packets, const HostAddress& to, WakeBatchOptions options)
    : packets_(std::move(packets)), sockets_(to, options.multicastAdapters), pacer_(MacsOf(packets_), options) {}

std::vector<std::pair<std::size_t, WakeOutcome>> WakeBatch::Advance() {
    // A full queue is heard of through FD_WRITE.
    return pacer_.Advance([this](std::size_t index, const MacBytes& bytes, bool mayPutOff) {
        const WakePacket& packet = packets_[index];
        return SettledOrPutOff(sockets_.SendCopies(packet.port, bytes, mayPutOff, packet.password), mayPutOff,
                               kWakeCopyCodes.putOff);
    });
}

namespace {

template <typename Destination>
std::vector<WakeOutcome> RunToEnd(const std::vector<WakePacket>& packets, const Destination& to) {
    WakeBatch batch(packets, to);
    return RunPassToEnd(batch, packets.size(), [&batch] {
        fd_set writable{};
        writable.fd_count = 1;
        writable.fd_array[0] = batch.Waiting();
        // The result of select is not looked at: a writable socket and 100 ms gone by both just
        // return to the pass.
        timeval wait{0, 100'000};
        ::select(0, nullptr, &writable, nullptr, &wait);
    });
}

}  // namespace

std::vector<WakeOutcome> WakeMachines(const std::vector<WakePacket>& packets, const Ipv4Bytes& to) {
    return RunToEnd(packets, to);
}

std::vector<WakeOutcome> WakeMachines(const std::vector<WakePacket>& packets, const HostAddress& to) {
    return RunToEnd(packets, to);
}
