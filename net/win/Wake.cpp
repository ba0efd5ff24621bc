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
        sock.Reset();
        return sock;
    }
    if (source) {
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

WakeSockets::WakeSockets(const Ipv4Bytes& to, const std::optional<std::vector<BroadcastAdapter>>& adapters)
    : to_(to) {
    std::vector<BroadcastAdapter> found;
    if (to == kLimitedBroadcast) found = adapters ? *adapters : BroadcastAdapters();
    // No adapter to name: the routes choose, as for any other destination.
    if (found.empty()) {
        Way way;
        way.socket = OpenWakeSocket(&way.error);
        ways_.push_back(std::move(way));
        return;
    }
    for (const BroadcastAdapter& adapter : found) {
        Way way;
        way.socket = OpenWakeSocket(&way.error, adapter.source);
        ways_.push_back(std::move(way));
    }
}

int WakeSockets::SendCopies(std::uint16_t port, const MacBytes& bytes, bool mayPutOff,
                            const std::optional<WakePassword>& password) {
    const auto sendOne = [&](std::size_t copy) {
        const Way& way = ways_[copy];
        return way.socket.Valid() ? SendOneDatagramOn(way.socket.Get(), port, bytes, to_, password) : way.error;
    };
    const int error = ::SendCopies(to_, ways_.size(), sendOne, kWakeCopyCodes, progress_, mayPutOff);
    // Settled: the next packet starts from its first copy.
    if (progress_.next >= ways_.size() || !mayPutOff || PutOffBy(error, kWakeCopyCodes.putOff) == PutOff::No)
        progress_ = {};
    return error;
}

SOCKET WakeSockets::Waiting() const {
    return progress_.next < ways_.size() ? ways_[progress_.next].socket.Get() : INVALID_SOCKET;
}

std::vector<SOCKET> WakeSockets::Sockets() const {
    std::vector<SOCKET> open;
    for (const Way& way : ways_)
        if (way.socket.Valid()) open.push_back(way.socket.Get());
    return open;
}

int SendOneDatagramOn(SOCKET socket, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to,
                      const std::optional<WakePassword>& password) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(port);
    std::memcpy(&addr.sin_addr.s_addr, to.data(), to.size());  // to[0] is the first number

    const MagicPacket packet = BuildMagicPacket(bytes, password);
    const int sent = ::sendto(socket, reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()),
                              0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (sent == static_cast<int>(packet.size())) return 0;
    return sent == SOCKET_ERROR ? ::WSAGetLastError() : WSAEMSGSIZE;
}

bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to, int* error,
                     const std::optional<WakePassword>& password) {
    int ignored = 0;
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
        if (std::chrono::steady_clock::now() >= giveUp) return false;
        if (putOff == PutOff::NoBuffers) {
            ::Sleep(1);
            continue;
        }
        fd_set writable{};
        writable.fd_count = 1;
        writable.fd_array[0] = sockets.Waiting();
        timeval wait{1, 0};
        if (::select(0, nullptr, &writable, nullptr, &wait) <= 0) return false;
    }
}
