#include "net/EchoSocket.h"

#include <arpa/inet.h>
#include <linux/icmp.h>  // ICMP_FILTER; the packet itself is read byte by byte
#include <netinet/icmp6.h>  // ICMP6_FILTER
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/UniqueFd.h"
#include "net/EchoPacket.h"
#include "net/PacketInfo.h"
#include "net/Privileges.h"
#include "net/RawSockets.h"

namespace {

// The kernel notes when each packet came in, so that a reply is judged by
// its arrival, not by when a busy or paused process got round to reading it.
void StampArrivals(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

EchoAccess::Refusal RefusalOf(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return EchoAccess::Refusal::NotPermitted;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return EchoAccess::Refusal::NoResources;
    default: return EchoAccess::Refusal::Failed;
    }
}

// The last error decides: the raw socket's when it was tried.
std::optional<EchoSocket> Refused(int* error, EchoAccess* access, int pingError, int rawError) {
    *error = rawError != 0 ? rawError : pingError;
    if (access) *access = {RefusalOf(*error), pingError, rawError};
    return std::nullopt;
}

}  // namespace

EchoSocket::EchoSocket(int fd, Kind kind, NetAddress::Family family, std::uint16_t identifier,
                       std::shared_ptr<RawSockets> home)
    : fd_(fd), home_(std::move(home)), kind_(kind), family_(family), identifier_(identifier) {}

EchoSocket::EchoSocket(EchoSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      home_(std::move(other.home_)),
      kind_(other.kind_),
      family_(other.family_),
      identifier_(other.identifier_),
      from_(std::move(other.from_)) {}

EchoSocket& EchoSocket::operator=(EchoSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        home_ = std::move(other.home_);
        kind_ = other.kind_;
        family_ = other.family_;
        identifier_ = other.identifier_;
        from_ = std::move(other.from_);
    }
    return *this;
}

EchoSocket::~EchoSocket() { Close(); }

void EchoSocket::Close() {
    UniqueFd socket(std::exchange(fd_, -1));
    if (home_) home_->Return(std::move(socket), family_);
    home_.reset();
}

void EchoSocket::SetIdentifier(std::uint16_t id) {
    // On a ping socket the kernel writes the local port over the identifier.
    if (kind_ == Kind::Raw) identifier_ = id;
}

std::optional<EchoSocket> EchoSocket::Open(int* error, EchoAccess* access,
                                           const std::shared_ptr<RawSockets>& kept, NetAddress::Family family,
                                           const std::optional<NetAddress>& from) {
    if (access) *access = {};
    const bool six = family == NetAddress::Family::V6;
    const int domain = six ? AF_INET6 : AF_INET;
    const int protocol = six ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
    UniqueFd ping(::socket(domain, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
    if (ping.Valid()) {
        // Binding to port 0 makes the kernel pick the identifier now, so that
        // it can be read back and matched against replies.
        sockaddr_storage local{};
        local.ss_family = static_cast<sa_family_t>(domain);
        socklen_t localLen = six ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        // A ping socket takes no source per packet (IPV6_PKTINFO is not
        // read on it): bound, every request leaves from that address.
        if (from && from->family == family) localLen = ToSockaddr(*from, 0, &local);
        if (::bind(ping.Get(), reinterpret_cast<const sockaddr*>(&local), localLen) != 0 ||
            ::getsockname(ping.Get(), reinterpret_cast<sockaddr*>(&local), &localLen) != 0)
            return Refused(error, access, errno, 0);
        StampArrivals(ping.Get());
        const std::uint16_t port = six ? reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port
                                       : reinterpret_cast<const sockaddr_in*>(&local)->sin_port;
        return EchoSocket(ping.Release(), Kind::Ping, family, ntohs(port));
    }
    const int pingError = errno;
    switch (pingError) {
    case EACCES:  // our group is outside net.ipv4.ping_group_range ("1 0" admits nobody; it rules IPv6 too)
    case EPERM:  // a security module turned the ping socket down
    case EPROTONOSUPPORT:  // kernel built without ping sockets
    case ESOCKTNOSUPPORT:
    case EAFNOSUPPORT:  // kernel without IPv6
        break;
    default:  // out of descriptors or memory: a raw socket would fail the same way
        return Refused(error, access, pingError, 0);
    }

    UniqueFd raw;
    int rawError = 0;
    const bool lent = kept && kept->Held(family) > 0;
    if (lent) {
        // All are lent only while other batches run side by side: busy, so
        // that their machines are unknown rather than asleep.
        raw = kept->Lend(family);
        rawError = raw.Valid() ? 0 : EBUSY;
    } else {
        const ScopedNetCapabilities raised;
        raw.Reset(::socket(domain, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
        rawError = errno;  // before lowering them again can change it
    }
    if (!raw.Valid()) return Refused(error, access, pingError, rawError);
    // A raw socket gets a copy of every ICMP packet the host receives; let
    // the kernel drop all but echo replies. Only a saving: the decoder checks
    // the type anyway.
    if (six) {
        icmp6_filter filter{};
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
        ::setsockopt(raw.Get(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    } else {
        icmp_filter filter{};
        filter.data = ~(1u << ICMP_ECHOREPLY);
        ::setsockopt(raw.Get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    StampArrivals(raw.Get());
    EchoSocket socket(raw.Release(), Kind::Raw, family, 0, lent ? kept : nullptr);
    // A lent socket goes back to others: the source is named per packet,
    // never bound.
    if (six && from && from->IsV6()) socket.from_ = from;
    return socket;
}

bool EchoSocket::Send(std::uint32_t address, std::uint16_t sequence, int* error) const {
    return Send(NetAddress::V4(address), sequence, error);
}

bool EchoSocket::Send(const NetAddress& address, std::uint16_t sequence, int* error) const {
    if (address.family != family_) {
        *error = EAFNOSUPPORT;
        return false;
    }
    const auto request = address.IsV6() ? BuildEcho6Request(identifier_, sequence)
                                        : BuildEchoRequest(identifier_, sequence);
    sockaddr_storage to{};
    const socklen_t toLen = ToSockaddr(address, 0, &to);
    if (from_) {
        if (SendFrom(request.data(), request.size(), to, toLen)) return true;
        *error = errno;
        return false;
    }
    for (;;) {
        const ssize_t n = ::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), toLen);
        if (n == static_cast<ssize_t>(request.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        *error = n < 0 ? errno : EMSGSIZE;
        return false;
    }
}

bool EchoSocket::SendFrom(const std::uint8_t* data, std::size_t size, const sockaddr_storage& to,
                          socklen_t toLen) const {
    const in6_addr source = from_->V6Address();
    const int error =
        SendWithPacketInfo(fd_, data, size, reinterpret_cast<const sockaddr*>(&to), toLen, from_->scope, &source);
    if (error != 0) errno = error;
    return error == 0;
}

std::optional<EchoSocket::Received> EchoSocket::Receive(std::uint8_t* buffer, std::size_t size) const {
    for (;;) {
        sockaddr_storage from{};
        iovec data{buffer, size};
        alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        const auto source = FromSockaddr(reinterpret_cast<const sockaddr*>(&from), message.msg_namelen);
        Received got{std::min(static_cast<std::size_t>(n), size), source.value_or(NetAddress{}), std::nullopt};
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS ||
                c->cmsg_len < CMSG_LEN(sizeof(timespec)))
                continue;
            timespec at{};
            std::memcpy(&at, CMSG_DATA(c), sizeof at);
            const auto stamp = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec)));
            got.arrived = ArrivedOnSteadyClock(stamp, std::chrono::system_clock::now(),
                                               std::chrono::steady_clock::now());
        }
        return got;
    }
}

std::chrono::steady_clock::time_point ArrivedOnSteadyClock(std::chrono::system_clock::time_point stamp,
                                                           std::chrono::system_clock::time_point realNow,
                                                           std::chrono::steady_clock::time_point steadyNow) {
    const auto ago = std::max(realNow - stamp, std::chrono::system_clock::duration::zero());
    return steadyNow - std::chrono::duration_cast<std::chrono::steady_clock::duration>(ago);
}

EchoTags AllocateEchoTags(std::uint32_t count) {
    static std::atomic<std::uint32_t> next{0};
    std::uint32_t current = next.load(std::memory_order_relaxed);
    std::uint32_t start = 0;
    do {
        const std::uint32_t room = 0x10000u - (current & 0xFFFFu);
        start = room >= count ? current : (current | 0xFFFFu) + 1;
    } while (!next.compare_exchange_weak(current, start + count, std::memory_order_relaxed));
    return {static_cast<std::uint16_t>(static_cast<std::uint32_t>(::getpid()) + (start >> 16)),
            static_cast<std::uint16_t>(start & 0xFFFFu)};
}

void WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    pollfd pfd{fd, POLLIN, 0};
    const nfds_t count = fd >= 0 ? 1 : 0;
    if (deadline == Clock::time_point::max()) {
        ::ppoll(&pfd, count, nullptr, nullptr);
        return;
    }
    const Clock::time_point now = Clock::now();
    if (deadline <= now) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ::ppoll(&pfd, count, &wait, nullptr);  // EINTR: the caller measures the time left again
}
