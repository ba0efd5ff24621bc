#include "net/Wake6.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/UniqueFd.h"
#include "inventory/MacAddress.h"
#include "net/MagicPacket.h"

namespace {

// One copy; `interface` 0 leaves the choice to the routes (or the zone).
int SendCopy6(int fd, sockaddr_in6 addr, const MagicPacket& packet, unsigned interface) {
    iovec iov{const_cast<std::uint8_t*>(packet.data()), packet.size()};
    msghdr msg{};
    // A group of the link is told its card by the scope id; IPV6_PKTINFO
    // names the way out of any other without privilege (RFC 3542).
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    if (interface != 0) {
        if (IN6_IS_ADDR_MC_LINKLOCAL(&addr.sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&addr.sin6_addr))
            addr.sin6_scope_id = interface;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
        in6_pktinfo info{};
        info.ipi6_ifindex = interface;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    msg.msg_name = &addr;
    msg.msg_namelen = sizeof addr;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    for (;;) {
        const ssize_t sent = ::sendmsg(fd, &msg, 0);
        if (sent == static_cast<ssize_t>(packet.size())) return 0;
        if (sent < 0 && errno == EINTR) continue;
        return sent < 0 ? errno : EMSGSIZE;
    }
}

}  // namespace

std::vector<unsigned> MulticastInterfaces6() {
    std::vector<unsigned> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET6 || !a->ifa_name) continue;
        const unsigned flags = a->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK)) continue;
        if (const unsigned index = ::if_nametoindex(a->ifa_name)) found.push_back(index);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::optional<sockaddr_in6> SocketAddress6(const Ipv6Host& to, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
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

std::vector<WakeOutcome> WakeMachines6(const std::vector<WakePacket>& packets, const Ipv6Host& to,
                                       const std::optional<std::vector<unsigned>>& interfaces) {
    std::vector<WakeOutcome> outcomes(packets.size());
    const auto failAll = [&](int error) {
        for (std::size_t i = 0; i < packets.size(); ++i)
            outcomes[i] = ParseMac(packets[i].mac) ? WakeOutcome{WakeOutcome::Result::SendFailed, error}
                                                   : WakeOutcome{WakeOutcome::Result::MalformedMac, 0};
        return outcomes;
    };
    // Read once for the run: the port is each packet's own.
    const std::optional<sockaddr_in6> where = SocketAddress6(to, kWakePort);
    if (!where) return failAll(ENODEV);
    std::vector<unsigned> ways{0};
    if (to.LinkScopeMulticast() && to.zone.empty()) {
        ways = interfaces ? *interfaces : MulticastInterfaces6();
        if (ways.empty()) return failAll(ENETUNREACH);
    }
    const UniqueFd sock(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid()) return failAll(errno);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const std::optional<MacBytes> bytes = ParseMac(packets[i].mac);
        if (!bytes) {
            outcomes[i] = {WakeOutcome::Result::MalformedMac, 0};
            continue;
        }
        const MagicPacket packet = BuildMagicPacket(*bytes, packets[i].password);
        sockaddr_in6 addr = *where;
        addr.sin6_port = htons(packets[i].port);
        int error = 0;
        bool sent = false;
        // Every copy is tried: one card's refusal keeps no other's from going.
        for (const unsigned way : ways) {
            const int result = SendCopy6(sock.Get(), addr, packet, way);
            sent = sent || result == 0;
            if (result != 0 && error == 0) error = result;
        }
        outcomes[i] = sent ? WakeOutcome{} : WakeOutcome{WakeOutcome::Result::SendFailed, error};
    }
    return outcomes;
}
