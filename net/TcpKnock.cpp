/*
 * Runs non-blocking TCP connects side by side and reports the tags of those whose peer accepted or
 * reset. Start opens the socket and Collect later reads its result through one epoll set.
 * attempts_ owns the sockets by descriptor and byTag_ finds the descriptor of a tag, so an attempt
 * enters and leaves both maps together. A connect accepted or refused at once skips epoll and
 * waits in answered_ for the next Collect.
 */
#include "net/TcpKnock.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

TcpKnocks::TcpKnocks() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    // The failure is only kept here: Start reports it when an attempt has to be watched.
    if (!epoll_.Valid()) epollError_ = errno;
}

bool TcpKnocks::Start(std::uint32_t tag, std::uint32_t address, std::uint16_t port, int* error) {
    return Start(tag, NetAddress::V4(address), port, error);
}

bool TcpKnocks::Start(std::uint32_t tag, const NetAddress& address, std::uint16_t port, int* error) {
    // One attempt per tag: a leftover one would, on finishing, erase the new attempt's byTag_
    // entry in Collect.
    Cancel(tag);
    const auto couldNot = [error](int why) {
        if (error) *error = why;
        return false;
    };
    UniqueFd sock(::socket(address.SocketFamily(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock.Valid()) return couldNot(errno);
    sockaddr_storage to{};
    const socklen_t toLength = ToSockaddr(address, port, &to);
    if (::connect(sock.Get(), reinterpret_cast<const sockaddr*>(&to), toLength) == 0 || errno == ECONNREFUSED) {
        answered_.push_back(tag);  // this machine's own stack answers at once
        return true;
    }
    switch (errno) {
    case EINPROGRESS: break;
    case EAGAIN:         // no local port left
    case EADDRNOTAVAIL:
    case ENOBUFS:
    case ENOMEM: return couldNot(errno);
    default: return true;  // no route, unreachable: nobody can answer there
    }
    if (!epoll_.Valid()) return couldNot(epollError_);
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.fd = sock.Get();
    if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, sock.Get(), &event) != 0) return couldNot(errno);
    byTag_[tag] = sock.Get();
    // Read before the move: the arguments of emplace have no fixed order, so sock.Get() among them
    // could see an emptied sock.
    const int fd = sock.Get();
    attempts_.emplace(fd, std::make_pair(tag, std::move(sock)));
    return true;
}

void TcpKnocks::Cancel(std::uint32_t tag) {
    const auto found = byTag_.find(tag);
    if (found == byTag_.end()) return;
    attempts_.erase(found->second);  // closing the socket also leaves the epoll set
    byTag_.erase(found);
}

std::vector<std::uint32_t> TcpKnocks::Collect() {
    std::vector<std::uint32_t> answered = std::move(answered_);
    answered_.clear();
    if (attempts_.empty()) return answered;
    epoll_event events[64];
    for (;;) {
        const int n = ::epoll_wait(epoll_.Get(), events, 64, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            const auto found = attempts_.find(events[i].data.fd);
            if (found == attempts_.end()) continue;
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(found->first, SOL_SOCKET, SO_ERROR, &error, &length);
            // Accepted or reset: the stack is up. Unreachable, timed out:
            // nothing is known, as with a lost echo.
            if (error == 0 || error == ECONNREFUSED) answered.push_back(found->second.first);
            // The tag is read through found, so this goes before the erase that destroys it.
            byTag_.erase(found->second.first);
            attempts_.erase(found);
        }
        // A full array may leave more events behind, so ask again: 100 finished attempts take two
        // rounds, 64 and 36. Those handled above are closed and do not come back.
        if (n < 64) break;
    }
    return answered;
}
