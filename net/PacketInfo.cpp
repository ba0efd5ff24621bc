/*
 * Sends one datagram through sendmsg, adding a single control message when the caller names a card
 * or an IPv6 source. With neither, no control data is attached and the routes decide.
 */
#include "net/PacketInfo.h"

#include <cerrno>
#include <cstring>

#include <algorithm>

int SendWithPacketInfo(int fd, const void* data, std::size_t size, const sockaddr* to, socklen_t length,
                       unsigned interface, const in6_addr* source6) {
    iovec body{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(to);
    message.msg_namelen = length;
    message.msg_iov = &body;
    message.msg_iovlen = 1;
    // Sized for the larger of the two structures and aligned for the cmsghdr written into it.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(std::max(sizeof(in_pktinfo), sizeof(in6_pktinfo)))] = {};
    if (interface != 0 || source6) {
        const bool six = to->sa_family == AF_INET6;
        message.msg_control = control;
        // Must be set before CMSG_FIRSTHDR, which gives null when the length has no room for a
        // header.
        message.msg_controllen = six ? CMSG_SPACE(sizeof(in6_pktinfo)) : CMSG_SPACE(sizeof(in_pktinfo));
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        if (six) {
            in6_pktinfo info{};
            info.ipi6_ifindex = interface;
            // Left at zero, the address lets the kernel choose the source.
            if (source6) info.ipi6_addr = *source6;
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
        const ssize_t sent = ::sendmsg(fd, &message, 0);
        // Also covers an empty datagram, where 0 bytes sent is complete.
        if (sent == static_cast<ssize_t>(size)) return 0;
        if (sent < 0 && errno == EINTR) continue;
        return sent < 0 ? errno : EMSGSIZE;
    }
}
