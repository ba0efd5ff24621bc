/*
 * Opens the probe's privileged sockets in one go and keeps the echo sockets in one pool per
 * address family. OpenAtStart fills the pools while the capabilities are raised; Lend and Return
 * then move single sockets out and back under a mutex. A socket leaves the pool with its filter
 * still blocking everything, so the borrower has to set its own before replies can arrive.
 */
#include "net/RawSockets.h"

#include <linux/icmp.h>  // ICMP_FILTER
#include <linux/if_ether.h>
#include <arpa/inet.h>
#include <netinet/icmp6.h>  // ICMP6_FILTER
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

#include "net/NeighbourSweep.h"
#include "net/Privileges.h"

namespace {

// A raw socket gets a copy of every ICMP packet the host receives; one that
// waits in the pool keeps none of them.
void ReceiveNothing(int fd) {
    icmp_filter none{};
    // A set bit blocks its ICMP type, so all ones let none through.
    none.data = ~0u;
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &none, sizeof none);
}

void ReceiveNothing6(int fd) {
    icmp6_filter none{};
    ICMP6_FILTER_SETBLOCKALL(&none);
    ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &none, sizeof none);
}

void ReceiveNothing(int fd, NetAddress::Family family) {
    if (family == NetAddress::Family::V6)
        ReceiveNothing6(fd);
    else
        ReceiveNothing(fd);
}

// Raw echo sockets of one family, none where its ping socket opens (the
// range in net.ipv4.ping_group_range is one for both families, but a kernel
// may lack either).
std::vector<UniqueFd> OpenRaw(NetAddress::Family family, std::size_t count, int bufferBytes) {
    const int domain = family == NetAddress::Family::V6 ? AF_INET6 : AF_INET;
    const int protocol = family == NetAddress::Family::V6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
    std::vector<UniqueFd> sockets;
    // Opened only to see whether it is allowed: it closes on leaving the if, and success returns
    // the empty list.
    if (UniqueFd ping(::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, protocol)); ping.Valid()) return sockets;
    for (std::size_t i = 0; i < count; ++i) {
        UniqueFd raw(::socket(domain, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
        if (!raw.Valid()) break;
        ReceiveNothing(raw.Get(), family);
        // Going past the system's buffer limits takes the raised capabilities; where the kernel
        // refuses, the socket is kept with the buffers it has.
        if (bufferBytes > 0) {
            ::setsockopt(raw.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes);
            ::setsockopt(raw.Get(), SOL_SOCKET, SO_SNDBUFFORCE, &bufferBytes, sizeof bufferBytes);
        }
        sockets.push_back(std::move(raw));
    }
    return sockets;
}

}  // namespace

std::shared_ptr<RawSockets> RawSockets::OpenAtStart(std::size_t count, int bufferBytes) {
    auto kept = std::make_shared<RawSockets>();
    const ScopedNetCapabilities raised;
    kept->arp_.Reset(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ARP)));
    kept->ndp_.Reset(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_IPV6)));
    // Unfiltered, this socket would take in every IPv6 packet, so it is closed instead and Ndp()
    // gives -1.
    if (kept->ndp_.Valid() && !KeepOnlyAdvertisements(kept->ndp_.Get())) kept->ndp_.Reset();
    kept->free_ = OpenRaw(NetAddress::Family::V4, count, bufferBytes);
    // Lend does not lower this count, so Held() needs no lock.
    kept->held_ = kept->free_.size();
    kept->free6_ = OpenRaw(NetAddress::Family::V6, count, bufferBytes);
    kept->held6_ = kept->free6_.size();
    return kept;
}

UniqueFd RawSockets::Lend(NetAddress::Family family) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<UniqueFd>& pool = family == NetAddress::Family::V6 ? free6_ : free_;
    if (pool.empty()) return UniqueFd();
    UniqueFd socket = std::move(pool.back());
    pool.pop_back();
    return socket;
}

void RawSockets::Return(UniqueFd socket, NetAddress::Family family) {
    if (!socket.Valid()) return;
    // Done before the socket joins the pool: afterwards another thread may have borrowed it, and
    // this filter would silence that batch.
    ReceiveNothing(socket.Get(), family);
    std::lock_guard<std::mutex> lock(mutex_);
    (family == NetAddress::Family::V6 ? free6_ : free_).push_back(std::move(socket));
}
