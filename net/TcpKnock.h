#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/UniqueFd.h"
#include "net/NetAddress.h"

// TCP connection attempts that stand in for an echo reply where a firewall
// drops ping: a connection accepted or refused (a reset) proves that the
// machine's network stack is up. Anything else (no answer, an ICMP
// unreachable) is silence. Non-blocking; an accepted connection is closed at
// once without sending anything.
class TcpKnocks {
public:
    TcpKnocks();

    // Starts the attempt `tag` at `address` (network order) and `port`. A
    // host that answers at once (this machine) is reported by the next
    // Collect. False when it could not be tried at all (no socket: out of
    // descriptors or memory); *error then holds errno.
    bool Start(std::uint32_t tag, std::uint32_t address, std::uint16_t port, int* error = nullptr);
    // The same at an address of either family (a link-local one by its card).
    bool Start(std::uint32_t tag, const NetAddress& address, std::uint16_t port, int* error = nullptr);
    // Drops an attempt that has run out of time.
    void Cancel(std::uint32_t tag);
    // The attempts answered since the last call; finished silent ones are
    // dropped quietly. Never waits.
    std::vector<std::uint32_t> Collect();

    // Readable when an attempt has finished; -1 when none could be watched.
    int Fd() const { return epoll_.Get(); }
    bool Idle() const { return attempts_.empty() && answered_.empty(); }
    // Attempts holding a socket now.
    std::size_t InFlight() const { return attempts_.size(); }

private:
    UniqueFd epoll_;
    int epollError_ = 0;  // why there is no epoll_
    std::unordered_map<int, std::pair<std::uint32_t, UniqueFd>> attempts_;  // by descriptor
    std::unordered_map<std::uint32_t, int> byTag_;
    std::vector<std::uint32_t> answered_;
};
