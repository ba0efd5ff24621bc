#pragma once

// A sleeping machine's ear: a UDP socket on the wake port, the datagrams
// that reach it with their sender and the destination in their IP header,
// and whether one is a magic packet and for which MAC. Header only, over
// POSIX sockets alone: the lab's tests use it, and so does the sleeping host
// program, which is built on its own (for the Windows lab too).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace magic {

using Mac = std::array<std::uint8_t, 6>;

// Six bytes of 0xFF, then the MAC sixteen times.
inline constexpr std::size_t kPacketSize = 102;

// The MAC that `size` bytes wake; nothing when they are not exactly a magic
// packet.
inline std::optional<Mac> MacIn(const std::uint8_t* packet, std::size_t size) {
    if (size != kPacketSize) return std::nullopt;
    for (std::size_t i = 0; i < 6; ++i)
        if (packet[i] != 0xFF) return std::nullopt;
    for (std::size_t copy = 1; copy < 16; ++copy)
        if (std::memcmp(packet + 6, packet + 6 + 6 * copy, 6) != 0) return std::nullopt;
    Mac mac{};
    std::memcpy(mac.data(), packet + 6, mac.size());
    return mac;
}
inline std::optional<Mac> MacIn(const std::vector<std::uint8_t>& packet) {
    return MacIn(packet.data(), packet.size());
}

// "aa:bb:cc:dd:ee:ff".
inline std::string MacText(const Mac& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

// Binds a UDP socket to `address` (dotted text) and `port`, and has it tell
// each datagram's destination (IP_PKTINFO): a broadcast from a packet sent
// to us alone. A `receiveBuffer` in bytes holds a long pass unread.
inline bool Listen(int fd, const char* address, std::uint16_t port, int receiveBuffer = 0) {
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) return false;
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = ::inet_addr(address);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

struct Datagram {
    std::vector<std::uint8_t> bytes;  // as many as there was room for
    std::size_t size = 0;             // its true length
    std::uint32_t from = 0;           // network order
    std::uint16_t fromPort = 0;       // host order
    std::uint32_t to = 0;             // the destination in the IP header, network order
};

// The next datagram within `wait`, with room for `room` bytes of it; nothing
// when none came. `error` is the receive's errno when it failed, 0 when
// nothing came in time (or the wait was interrupted).
inline std::optional<Datagram> Receive(int fd, std::chrono::milliseconds wait, int* error = nullptr,
                                       std::size_t room = 2048) {
    if (error) *error = 0;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    Datagram d;
    d.bytes.resize(room);
    sockaddr_in from{};
    alignas(cmsghdr) char control[256];
    iovec iov{d.bytes.data(), d.bytes.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_TRUNC: the true length of a datagram longer than the room.
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
        if (error) *error = errno;
        return std::nullopt;
    }
    d.size = static_cast<std::size_t>(n);
    d.bytes.resize(std::min(d.size, room));
    d.from = from.sin_addr.s_addr;
    d.fromPort = ntohs(from.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        d.to = info.ipi_addr.s_addr;
    }
    return d;
}

// Every datagram as it comes, until none has come for `quiet`.
template <class Each>
void ReceiveUntilQuiet(int fd, std::chrono::milliseconds quiet, Each each) {
    for (;;) {
        int error = 0;
        std::optional<Datagram> d = Receive(fd, quiet, &error);
        if (d) each(*d);
        else if (error == 0) return;
    }
}

}  // namespace magic
