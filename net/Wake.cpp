#include "net/Wake.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/UniqueFd.h"

UniqueFd OpenWakeSocket(bool nonBlocking, int* error) {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
    if (!sock.Valid()) {
        *error = errno;
        return sock;
    }
    // Without SO_BROADCAST Linux refuses a broadcast destination with EACCES.
    int on = 1;
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    return sock;
}

int SendMagicPacketOn(int fd, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to) {
    // Linux takes 0.0.0.0 for this machine itself: the packet would reach
    // nobody else, yet count as sent. A broadcast line without numbers gives it.
    if (to == Ipv4Bytes{0, 0, 0, 0}) return EDESTADDRREQ;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::memcpy(&addr.sin_addr.s_addr, to.data(), to.size());  // to[0] is the first number

    const MagicPacket packet = BuildMagicPacket(bytes);
    for (;;) {
        const ssize_t sent = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&addr),
                                      sizeof addr);
        if (sent == static_cast<ssize_t>(packet.size())) return 0;
        if (sent < 0 && errno == EINTR) continue;
        return sent < 0 ? errno : EMSGSIZE;
    }
}

bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to, int* error) {
    int ignored = 0;
    if (!error) error = &ignored;
    const UniqueFd sock = OpenWakeSocket(false, error);
    if (!sock.Valid()) return false;
    *error = SendMagicPacketOn(sock.Get(), port, bytes, to);
    return *error == 0;
}

bool StartNetwork() {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return sock.Valid();
}
