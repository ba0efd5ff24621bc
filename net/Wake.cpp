#include "net/Wake.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/UniqueFd.h"

namespace {

constexpr Ipv4Bytes kLimitedBroadcast{255, 255, 255, 255};

}  // namespace

int SendCopyOut(int fd, const sockaddr* to, socklen_t length, const MagicPacket& packet, unsigned interface) {
    iovec iov{const_cast<std::uint8_t*>(packet.data()), packet.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr*>(to);
    msg.msg_namelen = length;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // IP_PKTINFO, and IPV6_PKTINFO (RFC 3542), name the way out without
    // privilege (SO_BINDTODEVICE needs CAP_NET_RAW); the source address is
    // then the interface's own.
    alignas(cmsghdr) char control[CMSG_SPACE(std::max(sizeof(in_pktinfo), sizeof(in6_pktinfo)))] = {};
    if (interface != 0) {
        const bool six = to->sa_family == AF_INET6;
        msg.msg_control = control;
        msg.msg_controllen = six ? CMSG_SPACE(sizeof(in6_pktinfo)) : CMSG_SPACE(sizeof(in_pktinfo));
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        if (six) {
            in6_pktinfo info{};
            info.ipi6_ifindex = interface;
            c->cmsg_level = IPPROTO_IPV6;
            c->cmsg_type = IPV6_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof info);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        } else {
            in_pktinfo info{};
            info.ipi_ifindex = static_cast<int>(interface);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof info);
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(fd, &msg, 0);
        if (sent == static_cast<ssize_t>(packet.size())) return 0;
        if (sent < 0 && errno == EINTR) continue;
        return sent < 0 ? errno : EMSGSIZE;
    }
}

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

std::vector<unsigned> BroadcastInterfaces() {
    std::vector<unsigned> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
        const unsigned flags = a->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_BROADCAST) || (flags & IFF_LOOPBACK)) continue;
        // An address label ("eth0:1") names its interface before the colon.
        const std::string name(a->ifa_name, std::strcspn(a->ifa_name, ":"));
        if (const unsigned index = ::if_nametoindex(name.c_str())) found.push_back(index);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::vector<unsigned> CopyInterfaces(const Ipv4Bytes& to) {
    if (to == kLimitedBroadcast) return BroadcastInterfaces();
    return {0};
}

int SendMagicCopies(int fd, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to,
                    const std::vector<unsigned>& interfaces, CopyProgress& progress, bool mayPutOff,
                    const std::optional<WakePassword>& password) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::memcpy(&addr.sin_addr.s_addr, to.data(), to.size());  // to[0] is the first number

    const MagicPacket packet = BuildMagicPacket(bytes, password);
    return SendCopies(
        to, interfaces.size(),
        [&](std::size_t copy) {
            return SendCopyOut(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr, packet, interfaces[copy]);
        },
        kWakeCopyCodes, progress, mayPutOff);
}

int SendEveryCopyOn(int fd, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to,
                    const std::optional<WakePassword>& password) {
    CopyProgress progress;
    return SendMagicCopies(fd, port, bytes, to, CopyInterfaces(to), progress, false, password);
}

bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to, int* error,
                     const std::optional<WakePassword>& password) {
    int ignored = 0;
    if (!error) error = &ignored;
    const UniqueFd sock = OpenWakeSocket(false, error);
    if (!sock.Valid()) return false;
    *error = SendEveryCopyOn(sock.Get(), port, bytes, to, password);
    return *error == 0;
}

void WaitUntilWritable(int fd) {
    pollfd writable{fd, POLLOUT, 0};
    ::poll(&writable, 1, 100);
}

bool StartNetwork() {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return sock.Valid();
}
