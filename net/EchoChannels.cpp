#include "net/EchoChannels.h"

#include <linux/icmp.h>  // ICMP_FILTER
#include <netinet/icmp6.h>  // ICMP6_FILTER
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/Diagnostics.h"
#include "net/Privileges.h"

namespace {

// A socket lent from those opened at start had its buffers forced then; the
// capability to force them is gone now, and the plain option would shrink
// them back to the system's limit.
void GrowBuffer(int fd, int plain, int forced, int want) {
    int now = 0;
    socklen_t length = sizeof now;
    if (::getsockopt(fd, SOL_SOCKET, plain, &now, &length) == 0 && now >= want) return;
    if (::setsockopt(fd, SOL_SOCKET, forced, &want, sizeof want) != 0)
        ::setsockopt(fd, SOL_SOCKET, plain, &want, sizeof want);
}

}  // namespace

bool EchoChannels::Open(const std::vector<std::uint32_t>& capacities, int sendBuffer,
                        const std::shared_ptr<RawSockets>& kept, const std::vector<NetAddress::Family>& families) {
    access_ = {};
    failed_.reset();
    epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_.Valid()) {
        access_ = {EchoAccess::Refusal::NoResources, errno, 0};
        ReportOpenFailure(errno);
        return false;
    }
    // Raw sockets and forced buffer sizes need capabilities the program
    // holds only while it opens them.
    const ScopedNetCapabilities raised;
    bool rawReads[2] = {false, false};  // by family: a raw socket reads for all of it
    for (std::size_t i = 0; i < capacities.size(); ++i) {
        int error = 0;
        const NetAddress::Family family = i < families.size() ? families[i] : NetAddress::Family::V4;
        std::optional<EchoSocket> sock = EchoSocket::Open(&error, &access_, kept, family);
        if (!sock) {
            ReportOpenFailure(error);
            failed_ = family;
            Close();
            return false;
        }
        const bool raw = sock->GetKind() == EchoSocket::Kind::Raw;
        Flow flow;
        // A raw socket gets a copy of every reply of its family, so one
        // reads for all; the others only send and keep nothing.
        bool& familyRead = rawReads[family == NetAddress::Family::V6 ? 1 : 0];
        flow.receives = !raw || !familyRead;
        if (raw) familyRead = true;
        if (!flow.receives && family == NetAddress::Family::V6) {
            icmp6_filter none{};
            ICMP6_FILTER_SETBLOCKALL(&none);
            ::setsockopt(sock->Fd(), IPPROTO_ICMPV6, ICMP6_FILTER, &none, sizeof none);
        } else if (!flow.receives) {
            icmp_filter none{};
            none.data = ~0u;
            ::setsockopt(sock->Fd(), SOL_RAW, ICMP_FILTER, &none, sizeof none);
        }
        // Many replies can arrive between two reads; the default queue
        // holds only a few hundred. Requests to machines being resolved
        // stay in the send buffer. Forcing past the limits needs
        // CAP_NET_ADMIN.
        if (flow.receives) GrowBuffer(sock->Fd(), SO_RCVBUF, SO_RCVBUFFORCE, 4 << 20);
        if (sendBuffer > 0) GrowBuffer(sock->Fd(), SO_SNDBUF, SO_SNDBUFFORCE, sendBuffer);
        const EchoTags tags = AllocateEchoTags(capacities[i]);
        sock->SetIdentifier(tags.rawIdentifier);
        flow.firstSequence = tags.firstSequence;
        epoll_event event{};
        event.events = flow.receives ? EPOLLIN : 0u;
        event.data.u32 = static_cast<std::uint32_t>(i);
        if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, sock->Fd(), &event) != 0) {
            access_ = {EchoAccess::Refusal::NoResources, errno, 0};
            ReportOpenFailure(errno);
            Close();
            return false;
        }
        sockets_.push_back(std::move(*sock));
        flows_.push_back(flow);
    }
    return true;
}

void EchoChannels::WatchKnocks(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = kKnocksTag;
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &event);
}

void EchoChannels::Close() {
    sockets_.clear();
    flows_.clear();
    epoll_.Reset();
}

EchoChannels::SendResult EchoChannels::Send(std::size_t channel, const NetAddress& address, std::uint16_t sequence,
                                            Clock::time_point now) {
    const EchoSocket& sock = sockets_[channel];
    int error = 0;
    bool sent = sock.Send(address, sequence, &error);
    // A ping socket reports a full buffer as EAGAIN; its ENOBUFS means
    // the kernel dropped the request on the way out (a full neighbour
    // table, a full device queue). That is no answer: the request waits
    // and goes again. (A raw socket drops such a request silently; the
    // batch keeps clear of a full table for it.)
    if (!sent && error == ENOBUFS && sock.GetKind() == EchoSocket::Kind::Ping) {
        Pause(channel, now + std::chrono::milliseconds(20));
        return SendResult::NoRoom;
    }
    if (!sent) {
        if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
            Block(channel, now);
            return SendResult::Busy;
        }
        // Anything else (no route, ...) means no answer can come, as for
        // a single probe.
        return SendResult::Refused;
    }
    flows_[channel].sentSinceWake = true;
    return SendResult::Sent;
}

void EchoChannels::Watch(std::size_t channel, bool writable) {
    Flow& f = flows_[channel];
    if (f.watched == writable) return;
    epoll_event event{};
    event.events = (f.receives ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
    event.data.u32 = static_cast<std::uint32_t>(channel);
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, sockets_[channel].Fd(), &event);
    f.watched = writable;
}

// A full send buffer empties as the kernel sends or drops what it holds
// (a request waiting for a neighbour entry stays up to seconds). The
// socket waits until it is writable, with a timer behind it. When it
// reported writable and still refused, the buffer was not the cause and
// watching would wake us at once again: the timer alone retries then.
void EchoChannels::Block(std::size_t channel, Clock::time_point now) {
    Flow& f = flows_[channel];
    const bool spurious = f.wokeWritable && !f.sentSinceWake;
    f.blocked = true;
    f.retryAt = now + std::chrono::milliseconds(spurious ? 5 : 100);
    Watch(channel, !spurious);
    f.sentSinceWake = false;
    f.wokeWritable = false;
}

// Waiting on the timer alone: the buffer is not what is full.
void EchoChannels::Pause(std::size_t channel, Clock::time_point until) {
    Flow& f = flows_[channel];
    f.blocked = true;
    f.retryAt = until;
    Watch(channel, false);
    f.sentSinceWake = false;
    f.wokeWritable = false;
}

void EchoChannels::Unblock(Clock::time_point now) {
    if (std::none_of(flows_.begin(), flows_.end(), [](const Flow& f) { return f.blocked; })) return;
    epoll_event events[256];
    const int n = ::epoll_wait(epoll_.Get(), events, 256, 0);
    for (int i = 0; i < n; ++i) {
        const std::uint32_t channel = events[i].data.u32;
        if (channel < flows_.size() && (events[i].events & EPOLLOUT) && flows_[channel].blocked) {
            flows_[channel].blocked = false;
            flows_[channel].wokeWritable = true;
        }
    }
    for (std::size_t i = 0; i < flows_.size(); ++i) {
        if (flows_[i].blocked && flows_[i].retryAt <= now) flows_[i].blocked = false;
        if (!flows_[i].blocked) Watch(i, false);
    }
}
