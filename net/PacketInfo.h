#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

// One datagram with its way out named by IP_PKTINFO or IPV6_PKTINFO (RFC
// 3542): the card of index `interface` (0: where the routes say) and, for
// IPv6, the source address `source6` when given. Naming them so needs no
// privilege, where SO_BINDTODEVICE needs CAP_NET_RAW. 0 when all of it
// left, else the errno (EMSGSIZE for a part); EINTR is tried again.
int SendWithPacketInfo(int fd, const void* data, std::size_t size, const sockaddr* to, socklen_t length,
                       unsigned interface, const in6_addr* source6 = nullptr);
