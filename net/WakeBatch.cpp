/*
 * Sends a list of magic packets to one IPv4 address over a single non-blocking socket. The pacer
 * picks the packet and the moment, Send tries its copies, and copies_ keeps the place in a packet
 * put off until it settles.
 */
#include "net/WakeBatch.h"

#include "net/Wake.h"

// Members are set up in the order of their declaration: socketError_ gets its 0 before
// OpenWakeSocket may write errno there, and packets_ is filled before MacsOf reads it. The
// broadcastInterfaces option counts only for 255.255.255.255.
WakeBatch::WakeBatch(std::vector<WakePacket> packets, const Ipv4Bytes& to, WakeBatchOptions options)
    : packets_(std::move(packets)), to_(to),
      interfaces_(to == Ipv4Bytes{255, 255, 255, 255} && options.broadcastInterfaces ? *options.broadcastInterfaces
                                                                                      : CopyInterfaces(to)),
      socket_(OpenWakeSocket(true, &socketError_)),
      pacer_(MacsOf(packets_), options) {}

WakeBatch::WakeBatch(const std::vector<std::string>& macs, const Ipv4Bytes& to, WakeBatchOptions options)
    : WakeBatch(PacketsOf(macs), to, std::move(options)) {}

std::vector<std::pair<std::size_t, WakeOutcome>> WakeBatch::Advance() {
    return pacer_.Advance(
        [this](std::size_t index, const MacBytes& bytes, bool mayPutOff) {
            return Send(packets_[index], bytes, mayPutOff);
        });
}

PacketTry WakeBatch::Send(const WakePacket& packet, const MacBytes& bytes, bool mayPutOff) {
    // Without a socket each packet settles with the errno of its opening.
    if (!socket_.Valid()) return {PacketTry::Result::Settled, socketError_};
    const PacketTry tried = SettledOrPutOff(
        SendMagicCopies(socket_.Get(), packet.port, bytes, to_, interfaces_, copies_, mayPutOff, packet.password),
        mayPutOff, kWakeCopyCodes.putOff);
    if (tried.result == PacketTry::Result::Settled) copies_ = {};  // the next packet starts from its first copy
    return tried;
}

std::vector<WakeOutcome> WakeMachines(const std::vector<WakePacket>& packets, const Ipv4Bytes& to) {
    WakeBatch batch(packets, to);
    return RunPassToEnd(batch, packets.size(), [&batch] { WaitUntilWritable(batch.Fd()); });
}
