#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/UniqueHandle.h"
#include "net/win/HostAddress.h"
#include "net/win/UniqueSocket.h"

// Sets a knock's socket to give up at the first reset instead of sending
// its SYN again: Windows otherwise retries a refused connection for about a
// second, past the probe's 500 ms. Gives 0, or the WinSock error.
int SetNoSynRetransmissions(SOCKET socket);
using KnockSocketSetup = int (*)(SOCKET socket);

// Says once, in the diagnostics, that the option above could not be set.
class KnockSetupNotice {
public:
    void Failed(int error);
    bool Said() const { return said_; }

private:
    std::atomic<bool> said_{false};
};
// The process's own: said once for as long as the program runs.
KnockSetupNotice& ProcessKnockSetupNotice();

// What became of the option on the sockets of a batch's knocks.
struct KnockSetupCount {
    std::size_t set = 0;
    std::size_t failed = 0;
    int lastError = 0;
};

// TCP connection attempts that stand in for an echo reply where a firewall
// drops ping: a connection accepted or refused proves that the machine's
// network stack is up; anything else is silence. Every attempt signals one
// event of the set, so that one alertable wait watches them all beside the
// echo requests. Needs WinSock started for as long as it lives.
class TcpKnocks {
public:
    explicit TcpKnocks(KnockSocketSetup setup = &SetNoSynRetransmissions,
                       KnockSetupNotice& notice = ProcessKnockSetupNotice());
    TcpKnocks(const TcpKnocks&) = delete;
    TcpKnocks& operator=(const TcpKnocks&) = delete;

    enum class Start { Out, Answered, Silent, Failed };
    // Starts the attempt `tag` at `address`, of either family, and `port`.
    // Failed: no socket could be had (*error holds WinSock's code); Answered
    // or Silent: it ended within the call.
    Start Begin(std::uint32_t tag, const HostAddress& address, std::uint16_t port, int* error = nullptr);
    // Drops an attempt that is no longer wanted.
    void Cancel(std::uint32_t tag);
    // Attempts that ended since the last call, by tag: true when answered.
    // Never waits.
    std::vector<std::pair<std::uint32_t, bool>> Collect();

    // Set when an attempt may have ended; null when none could be made.
    HANDLE Event() const { return event_.Get(); }
    std::size_t InFlight() const { return attempts_.size(); }
    const KnockSetupCount& Setup() const { return setup_; }

private:
    KnockSocketSetup setupSocket_;
    KnockSetupNotice& notice_;
    KnockSetupCount setup_;
    UniqueHandle event_;
    std::unordered_map<std::uint32_t, UniqueSocket> attempts_;  // by tag
};
