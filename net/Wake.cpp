#include "net/Wake.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/UniqueFd.h"

bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to, int* error) {
    int ignored = 0;
    if (!error) error = &ignored;
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid()) {
        *error = errno;
        return false;
    }
    // Without SO_BROADCAST Linux refuses a broadcast destination with EACCES.
    int on = 1;
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::memcpy(&addr.sin_addr.s_addr, to.data(), to.size());  // to[0] is the first number

    const MagicPacket packet = BuildMagicPacket(bytes);
    const ssize_t sent = ::sendto(sock.Get(), packet.data(), packet.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (sent == static_cast<ssize_t>(packet.size())) return true;
    *error = sent < 0 ? errno : EMSGSIZE;
    return false;
}

bool StartNetwork() {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return sock.Valid();
}
