#include "net/RawSockets.h"

#include <linux/icmp.h>  // ICMP_FILTER
#include <linux/if_ether.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

#include "net/Privileges.h"

namespace {

// A raw socket gets a copy of every ICMP packet the host receives; one that
// waits in the pool keeps none of them.
void ReceiveNothing(int fd) {
    icmp_filter none{};
    none.data = ~0u;
    ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &none, sizeof none);
}

}  // namespace

std::shared_ptr<RawSockets> RawSockets::OpenAtStart(std::size_t count, int bufferBytes) {
    auto kept = std::make_shared<RawSockets>();
    const ScopedNetCapabilities raised;
    kept->arp_.Reset(::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ARP)));
    if (UniqueFd ping(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP)); ping.Valid()) return kept;
    for (std::size_t i = 0; i < count; ++i) {
        UniqueFd raw(::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
        if (!raw.Valid()) break;
        ReceiveNothing(raw.Get());
        if (bufferBytes > 0) {
            ::setsockopt(raw.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes);
            ::setsockopt(raw.Get(), SOL_SOCKET, SO_SNDBUFFORCE, &bufferBytes, sizeof bufferBytes);
        }
        kept->free_.push_back(std::move(raw));
    }
    kept->held_ = kept->free_.size();
    return kept;
}

UniqueFd RawSockets::Lend() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return UniqueFd();
    UniqueFd socket = std::move(free_.back());
    free_.pop_back();
    return socket;
}

void RawSockets::Return(UniqueFd socket) {
    if (!socket.Valid()) return;
    ReceiveNothing(socket.Get());
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(socket));
}
