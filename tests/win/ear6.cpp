// An IPv6 ear on the wake port, for the Windows sender's tests: run in a
// namespace at the far end of one of the app's cards, it logs every
// datagram that reaches port 9 over IPv6, with its sender and the
// destination in its header (a copy to the all-nodes group told from one
// sent to this host alone), until SECONDS have passed.
//
//   ear6 SECONDS
//
// Prints "listening" once the socket is open, then for each datagram
// "received N bytes from ADDR to DEST: HEX" (a link-local ADDR without its
// zone: each ear has one link).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ear6 SECONDS\n");
        return 2;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(9);
    if (fd < 0 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        std::perror("ear6");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        unsigned char data[2048];
        sockaddr_in6 from{};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo))];
        iovec part{data, sizeof data};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd, &message, 0);
        if (got < 0) continue;
        char src[INET6_ADDRSTRLEN] = "?", dst[INET6_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET6, &from.sin6_addr, src, sizeof src);
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                in6_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                ::inet_ntop(AF_INET6, &info.ipi6_addr, dst, sizeof dst);
            }
        std::string hex;
        char byte[3];
        for (ssize_t i = 0; i < got; ++i) {
            std::snprintf(byte, sizeof byte, "%02x", data[i]);
            hex += byte;
        }
        std::printf("received %zd bytes from %s to %s: %s\n", got, src, dst, hex.c_str());
        std::fflush(stdout);
    }
}
