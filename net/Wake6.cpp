/*
 * Sends a list of magic packets to one IPv6 destination over a single non-blocking UDP socket. The
 * constructor works out the destination, the interfaces and the socket once, and leaves the reason
 * in setUpError_ when one of them fails. Advance lets the pacer decide when a packet is due and
 * calls Send for it; copies_ carries the place reached in an unfinished packet from one Send to
 * the next. WakeMachines6 drives such a batch to its end, waiting while the socket is full.
 */
#include "net/Wake6.h"

#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/UniqueFd.h"
#include "inventory/MacAddress.h"
#include "net/MagicPacket.h"
#include "net/Wake.h"

std::vector<unsigned> MulticastInterfaces6() { return UpInterfacesWith(AF_INET6, IFF_MULTICAST); }

std::optional<sockaddr_in6> SocketAddress6(const Ipv6Host& to, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    // Keeps getaddrinfo from asking a name server, so the call does not wait on the network; the
    // zone is still turned into sin6_scope_id.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(Ipv6Text(to).c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, ::freeaddrinfo);
    if (found->ai_family != AF_INET6 || found->ai_addrlen < sizeof(sockaddr_in6)) return std::nullopt;
    sockaddr_in6 addr{};
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    addr.sin6_port = htons(port);
    return addr;
}

// packets_ is declared before pacer_, so MacsOf reads the list already moved in, not the emptied
// parameter.
WakeBatch6::WakeBatch6(std::vector<WakePacket> packets, const Ipv6Host& to, WakeBatch6Options options)
    : packets_(std::move(packets)), pacer_(MacsOf(packets_), options) {
    // Read once for the pass: the port is each packet's own.
    const std::optional<sockaddr_in6> where = SocketAddress6(to, kWakePort);
    if (!where) {
        setUpError_ = ENODEV;
        return;
    }
    to_ = *where;
    // A single 0 gives one copy, sent by the routes or by the zone already in to_.
    interfaces_ = {0};
    if (to.LinkScopeMulticast() && to.zone.empty()) {
        interfaces_ = options.interfaces ? *options.interfaces : MulticastInterfaces6();
        if (interfaces_.empty()) {
            setUpError_ = ENETUNREACH;
            return;
        }
    }
    socket_.Reset(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket_.Valid()) setUpError_ = errno;
}

std::vector<std::pair<std::size_t, WakeOutcome>> WakeBatch6::Advance() {
    return pacer_.Advance(
        [this](std::size_t index, const MacBytes& bytes, bool mayPutOff) {
            return Send(packets_[index], bytes, mayPutOff);
        });
}

PacketTry WakeBatch6::Send(const WakePacket& packet, const MacBytes& bytes, bool mayPutOff) {
    // Each packet settles at once with the same error, so a batch that could not be set up still
    // comes to its end.
    if (setUpError_ != 0) return {PacketTry::Result::Settled, setUpError_};
    const MagicPacket magic = BuildMagicPacket(bytes, packet.password);
    const auto sendOne = [&](std::size_t copy) {
        sockaddr_in6 addr = to_;
        addr.sin6_port = htons(packet.port);
        const unsigned interface = interfaces_[copy];
        // A group of the link is told its card by the scope id too.
        if (interface != 0 && (IN6_IS_ADDR_MC_LINKLOCAL(&addr.sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&addr.sin6_addr)))
            addr.sin6_scope_id = interface;
        return SendCopyOut(socket_.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr, magic, interface);
    };
    // With interfaces 2 and 3, if 2 was sent and 3 gives EAGAIN while mayPutOff holds,
    // copies_.next stays 1: the retry starts at 3 and sends nothing twice out of 2.
    const PacketTry tried = SettledOrPutOff(SendCopies(interfaces_.size(), sendOne, kWakeCopyCodes, copies_, mayPutOff),
                                            mayPutOff, kWakeCopyCodes.putOff);
    if (tried.result == PacketTry::Result::Settled) copies_ = {};  // the next packet starts from its first copy
    return tried;
}

std::vector<WakeOutcome> WakeMachines6(const std::vector<WakePacket>& packets, const Ipv6Host& to,
                                       const std::optional<std::vector<unsigned>>& interfaces) {
    WakeBatch6Options options;
    options.interfaces = interfaces;
    WakeBatch6 batch(packets, to, std::move(options));
    return RunPassToEnd(batch, packets.size(), [&batch] { WaitUntilWritable(batch.Fd()); });
}
