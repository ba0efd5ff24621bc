#include "net/Wake.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <utility>

#include "net/win/UniqueSocket.h"
#include "net/win/WinSock.h"

// Only asks: whoever sends or probes holds a use of its own for as long.
bool StartNetwork() { return WinSockUse().Started(); }

bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to, int* error) {
    int ignored = 0;
    if (!error) error = &ignored;
    // Windows would send 0.0.0.0 nowhere useful either.
    if (to == Ipv4Bytes{0, 0, 0, 0}) {
        *error = WSAEDESTADDRREQ;
        return false;
    }
    const WinSockUse winsock;  // outlives the socket below
    if (!winsock.Started()) {
        *error = WSANOTINITIALISED;
        return false;
    }
    UniqueSocket sock(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!sock.Valid()) {
        *error = ::WSAGetLastError();
        return false;
    }
    // Windows, like Linux, refuses a broadcast destination without it.
    const BOOL on = TRUE;
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(port);
    std::memcpy(&addr.sin_addr.s_addr, to.data(), to.size());  // to[0] is the first number

    const MagicPacket packet = BuildMagicPacket(bytes);
    const int sent = ::sendto(sock.Get(), reinterpret_cast<const char*>(packet.data()),
                              static_cast<int>(packet.size()), 0, reinterpret_cast<const sockaddr*>(&addr),
                              sizeof addr);
    if (sent == static_cast<int>(packet.size())) return true;
    *error = sent == SOCKET_ERROR ? ::WSAGetLastError() : WSAEMSGSIZE;
    return false;
}
