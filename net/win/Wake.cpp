#include "net/Wake.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <utility>

#include "net/win/UniqueSocket.h"
#include "net/win/WakeBatch.h"
#include "net/win/WinSock.h"

// Only asks: whoever sends or probes holds a use of its own for as long.
bool StartNetwork() { return WinSockUse().Started(); }

UniqueSocket OpenWakeSocket(int* error) {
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
    }
    return sock;
}

int SendMagicPacketOn(SOCKET socket, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to) {
    // Windows would send 0.0.0.0 nowhere useful either.
    if (to == Ipv4Bytes{0, 0, 0, 0}) return WSAEDESTADDRREQ;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(port);
    std::memcpy(&addr.sin_addr.s_addr, to.data(), to.size());  // to[0] is the first number

    const MagicPacket packet = BuildMagicPacket(bytes);
    const int sent = ::sendto(socket, reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()),
                              0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (sent == static_cast<int>(packet.size())) return 0;
    return sent == SOCKET_ERROR ? ::WSAGetLastError() : WSAEMSGSIZE;
}

bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to, int* error) {
    int ignored = 0;
    if (!error) error = &ignored;
    if (to == Ipv4Bytes{0, 0, 0, 0}) {
        *error = WSAEDESTADDRREQ;
        return false;
    }
    const WinSockUse winsock;  // outlives the socket below
    if (!winsock.Started()) {
        *error = WSANOTINITIALISED;
        return false;
    }
    const UniqueSocket sock = OpenWakeSocket(error);
    if (!sock.Valid()) return false;
    // One packet: a full queue is waited out rather than told as a failure.
    for (;;) {
        *error = SendMagicPacketOn(sock.Get(), port, bytes, to);
        if (*error != WSAEWOULDBLOCK) return *error == 0;
        fd_set writable{};
        writable.fd_count = 1;
        writable.fd_array[0] = sock.Get();
        timeval wait{1, 0};
        if (::select(0, nullptr, &writable, nullptr, &wait) <= 0) return false;
    }
}
