/*
 * Opens the UDP sockets that magic packets leave by and sends each packet's copies over them. A
 * WakeSockets works out its ways once, when built: each is a socket, or the error that kept it
 * from opening, with the destination of its copy. SendCopies then works through the ways, and
 * progress_ remembers where a put-off packet stopped, so one packet must be settled before the
 * same object is given the next. SendOnePacket wraps this for a single packet, repeating the call
 * until the copies settle or time runs out.
 */
#include "net/Wake.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "net/win/UniqueSocket.h"
#include "net/win/WakeBatch.h"
#include "net/win/WinSock.h"

namespace {

constexpr Ipv4Bytes kLimitedBroadcast{255, 255, 255, 255};

// The destination as the copies' rule reads it: the rule only refuses one
// that names no machine, which for IPv6 is ::.
Ipv4Bytes RuleAddress(const HostAddress& to) {
    if (!to.IsIpv6()) {
        Ipv4Bytes bytes{};
        const std::uint32_t number = to.Ipv4NetworkOrder();
        std::memcpy(bytes.data(), &number, bytes.size());
        return bytes;
    }
    return to.IsUnspecified() ? Ipv4Bytes{} : kLimitedBroadcast;
}

HostAddress WithZone(const HostAddress& to, unsigned long zone) {
    return HostAddress::Ipv6(to.Ipv6Address(), zone);
}

}  // namespace

// Only asks: whoever sends or probes holds a use of its own for as long.
bool StartNetwork() { return WinSockUse().Started(); }

UniqueSocket OpenWakeSocket(int* error, const std::optional<Ipv4Bytes>& source) {
    UniqueSocket sock(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!sock.Valid()) {
        *error = ::WSAGetLastError();
        return sock;
    }
    // Windows, like Linux, refuses a broadcast destination without it.
    const BOOL on = TRUE;
    u_long nonBlocking = 1;
    if (::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) != 0 ||
        ::ioctlsocket(sock.Get(), FIONBIO, &nonBlocking) != 0) {
        *error = ::WSAGetLastError();
        // The code is stored before the close, since closesocket may set a last error of its own.
        sock.Reset();
        return sock;
    }
    if (source) {
        // The port stays 0, so the system picks a free one; only the source address is fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        std::memcpy(&local.sin_addr.s_addr, source->data(), source->size());
        if (::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            *error = ::WSAGetLastError();
            sock.Reset();
        }
    }
    return sock;
}

UniqueSocket OpenWakeSocket6(int* error, unsigned multicastIndex) {
    UniqueSocket sock(::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP));
    if (!sock.Valid()) {
        *error = ::WSAGetLastError();
        return sock;
    }
    u_long nonBlocking = 1;
    const DWORD index = multicastIndex;
    // An index of 0 skips the option and leaves the adapter to the system. SO_BROADCAST is not set
    // as it is for IPv4, since IPv6 has no broadcast.
    if (::ioctlsocket(sock.Get(), FIONBIO, &nonBlocking) != 0 ||
        (multicastIndex != 0 && ::setsockopt(sock.Get(), IPPROTO_IPV6, IPV6_MULTICAST_IF,
                                             reinterpret_cast<const char*>(&index), sizeof index) != 0)) {
        *error = ::WSAGetLastError();
        sock.Reset();
    }
    return sock;
}

WakeSockets::WakeSockets(const Ipv4Bytes& to, const std::optional<std::vector<BroadcastAdapter>>& adapters)
    : to_(HostAddress::Ipv4(to)) {
    std::vector<BroadcastAdapter> found;
    if (to == kLimitedBroadcast) found = adapters ? *adapters : BroadcastAdapters();
    // No adapter to name: the routes choose, as for any other destination.
    if (found.empty()) {
        Way way;
        way.socket = OpenWakeSocket(&way.error);
        way.to = to_;
        ways_.push_back(std::move(way));
        return;
    }
    for (const BroadcastAdapter& adapter : found) {
        Way way;
        way.socket = OpenWakeSocket(&way.error, adapter.source);
        way.to = to_;
        // A way whose socket failed is kept too, so that its error can stand as the result of that
        // copy.
        ways_.push_back(std::move(way));
    }
}

WakeSockets::WakeSockets(const HostAddress& to, const std::optional<std::vector<unsigned>>& multicastAdapters)
    : to_(to) {
    if (!to.IsIpv6()) {
        Way way;
        way.socket = OpenWakeSocket(&way.error);
        way.to = to;
        ways_.push_back(std::move(way));
        return;
    }
    std::vector<unsigned> found;
    if (to.IsMulticast()) found = multicastAdapters ? *multicastAdapters : MulticastAdapters(to.Zone());
    // No adapter to name (or not a group): the routes, or the zone, choose.
    if (found.empty()) {
        Way way;
        // With no adapters listed, ff02::1%12 still names adapter 12 here; for an address that is
        // no group 0 is passed, and its zone goes only with the destination.
        way.socket = OpenWakeSocket6(&way.error, to.IsMulticast() ? to.Zone() : 0);
        way.to = to;
        ways_.push_back(std::move(way));
        return;
    }
    // Each copy names its adapter twice: a zone given with the address
    // outranks IPV6_MULTICAST_IF (so Linux does, under Wine), and neither
    // alone is left to chance.
    for (const unsigned index : found) {
        Way way;
        way.socket = OpenWakeSocket6(&way.error, index);
        way.to = WithZone(to, index);
        ways_.push_back(std::move(way));
    }
}

int WakeSockets::SendCopies(std::uint16_t port, const MacBytes& bytes, bool mayPutOff,
                            const std::optional<WakePassword>& password) {
    // Gives the result of one copy by its index; a way without a socket answers with the error
    // saved when it was built.
    const auto sendOne = [&](std::size_t copy) {
        const Way& way = ways_[copy];
        return way.socket.Valid() ? SendOneDatagramOn(way.socket.Get(), port, bytes, way.to, password) : way.error;
    };
    // progress_ is kept after this call only when putting off is allowed, the code is a put-off
    // one and a copy is left. With three ways and `next` at 1 after WSAEWOULDBLOCK, the next call
    // resumes at the second copy. Any other result, a plain error included, clears it.
    const int error =
        ::SendCopies(RuleAddress(to_), ways_.size(), sendOne, kWakeCopyCodes, progress_, mayPutOff);
    // Settled: the next packet starts from its first copy.
    if (progress_.next >= ways_.size() || !mayPutOff || PutOffBy(error, kWakeCopyCodes.putOff) == PutOff::No)
        progress_ = {};
    return error;
}

SOCKET WakeSockets::Waiting() const {
    return progress_.next < ways_.size() ? ways_[progress_.next].socket.Get() : INVALID_SOCKET;
}

// The handles still belong to ways_: callers may wait on them but must not close them, nor use
// them after this object is gone.
std::vector<SOCKET> WakeSockets::Sockets() const {
    std::vector<SOCKET> open;
    for (const Way& way : ways_)
        if (way.socket.Valid()) open.push_back(way.socket.Get());
    return open;
}

int SendOneDatagramOn(SOCKET socket, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to,
                      const std::optional<WakePassword>& password) {
    return SendOneDatagramOn(socket, port, bytes, HostAddress::Ipv4(to), password);
}

int SendOneDatagramOn(SOCKET socket, std::uint16_t port, const MacBytes& bytes, const HostAddress& to,
                      const std::optional<WakePassword>& password) {
    const SOCKADDR_INET addr = to.WithPort(port);
    const MagicPacket packet = BuildMagicPacket(bytes, password);
    // The length comes from `to` rather than sizeof addr, because SOCKADDR_INET is a union of the
    // IPv4 and IPv6 forms.
    const int sent = ::sendto(socket, reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()),
                              0, reinterpret_cast<const sockaddr*>(&addr), to.Length());
    if (sent == static_cast<int>(packet.size())) return 0;
    // A short send sets no last error, so it gets a code of its own; a stale or zero one could
    // pass for success.
    return sent == SOCKET_ERROR ? ::WSAGetLastError() : WSAEMSGSIZE;
}

namespace {

template <typename Destination>
bool SendOnePacket(std::uint16_t port, const MacBytes& bytes, const Destination& to, int* error,
                   const std::optional<WakePassword>& password) {
    int ignored = 0;
    // From here on `error` can be written without a check, also when the caller passed null.
    if (!error) error = &ignored;
    const WinSockUse winsock;  // outlives the sockets below
    if (!winsock.Started()) {
        *error = WSANOTINITIALISED;
        return false;
    }
    WakeSockets sockets(to);
    // One packet: a full queue is waited out rather than told as a failure,
    // a want of buffers given a moment; a second of either fails the packet.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        *error = sockets.SendCopies(port, bytes, true, password);
        const PutOff putOff = PutOffBy(*error, kWakeCopyCodes.putOff);
        if (putOff == PutOff::No) return *error == 0;
        // Checked after a try, so at least one is made; on giving up, *error keeps the put-off
        // code.
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        // A want of buffers is slept out, since select might call the socket writable at once and
        // the loop would spin.
        if (putOff == PutOff::NoBuffers) {
            ::Sleep(1);
            continue;
        }
        // Built anew each round, because select overwrites the set and the copy waited for may
        // have changed.
        fd_set writable{};
        writable.fd_count = 1;
        writable.fd_array[0] = sockets.Waiting();
        timeval wait{1, 0};
        if (::select(0, nullptr, &writable, nullptr, &wait) <= 0) return false;
    }
}

}  // namespace

bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to, int* error,
                     const std::optional<WakePassword>& password) {
    return SendOnePacket(port, bytes, to, error, password);
}

bool SendMagicPacketTo(std::uint16_t port, const MacBytes& bytes, const HostAddress& to, int* error,
                       const std::optional<WakePassword>& password) {
    return SendOnePacket(port, bytes, to, error, password);
}
