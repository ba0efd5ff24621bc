/*
 * Finds out whether hosts answer on a TCP port by starting connects that do not block; a refusal
 * counts as an answer just as a connection does. Begin either reports the end at once or keeps the
 * socket under its tag, and Collect later polls the kept sockets, reports those that ended and
 * drops them. All attempts share one event, which signals that Collect may have something to read.
 */
#include "net/win/Knocks.h"

#include <ws2tcpip.h>
#include <mstcpip.h>

#include <algorithm>
#include <string>

#include "base/Diagnostics.h"

namespace {

// TCP_INITIAL_RTO_PARAMETERS, which MinGW's headers lack: no round-trip
// time given, and no SYN sent again.
struct InitialRto {
    USHORT rtt;
    UCHAR maxSynRetransmissions;
};
// Both values are markers at the top of their unsigned fields, 65535 here and 254 below, not a
// time or a count.
constexpr USHORT kUnspecifiedRtt = static_cast<USHORT>(-1);
constexpr UCHAR kNoSynRetransmissions = static_cast<UCHAR>(-2);

}  // namespace

int SetNoSynRetransmissions(SOCKET socket) {
    InitialRto rto{kUnspecifiedRtt, kNoSynRetransmissions};
    DWORD returned = 0;
    if (::WSAIoctl(socket, SIO_TCP_INITIAL_RTO, &rto, sizeof rto, nullptr, 0, &returned, nullptr, nullptr) == 0)
        return 0;
    return ::WSAGetLastError();
}

void KnockSetupNotice::Failed(int error) {
    // exchange hands back the old value, so only the first failure gets past this line, even when
    // several threads fail together.
    if (said_.exchange(true)) return;
    Diagnose("TCP knocks: a refused connection is retried by the system and counts only after about a second "
             "(SIO_TCP_INITIAL_RTO failed with error " +
             std::to_string(error) + ")");
}

KnockSetupNotice& ProcessKnockSetupNotice() {
    static KnockSetupNotice notice;
    return notice;
}

// The event is manual-reset and starts unset: once an attempt sets it, it stays set until Collect
// resets it. If it could not be made, Begin reports that.
TcpKnocks::TcpKnocks(KnockSocketSetup setup, KnockSetupNotice& notice)
    : setupSocket_(setup), notice_(notice), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

TcpKnocks::Start TcpKnocks::Begin(std::uint32_t tag, const HostAddress& address, std::uint16_t port, int* error) {
    int ignored = 0;
    if (!error) error = &ignored;
    if (!event_.Valid()) {
        *error = static_cast<int>(::GetLastError());
        return Start::Failed;
    }
    UniqueSocket knock(::socket(address.Family(), SOCK_STREAM, IPPROTO_TCP));
    if (!knock.Valid()) {
        *error = ::WSAGetLastError();
        return Start::Failed;
    }
    // A failed setup is counted and noted, but the knock goes on: a refusal then only takes longer
    // to show.
    const int setupError = setupSocket_(knock.Get());
    if (setupError == 0) {
        ++setup_.set;
    } else {
        ++setup_.failed;
        setup_.lastError = setupError;
        notice_.Failed(setupError);
    }
    // Also makes the socket non-blocking.
    if (::WSAEventSelect(knock.Get(), event_.Get(), FD_CONNECT) != 0) {
        *error = ::WSAGetLastError();
        return Start::Failed;
    }
    const SOCKADDR_INET to = address.WithPort(port);
    if (::connect(knock.Get(), reinterpret_cast<const sockaddr*>(&to), address.Length()) == 0) return Start::Answered;
    const int result = ::WSAGetLastError();
    if (result == WSAECONNREFUSED) return Start::Answered;
    // A shortage on this machine says nothing about the host, so it is a failure and not silence.
    if (result == WSAENOBUFS) {
        *error = result;
        return Start::Failed;
    }
    if (result != WSAEWOULDBLOCK) return Start::Silent;  // unreachable: no answer will come
    // Only a pending attempt is kept; a tag still in use would have its earlier attempt replaced.
    attempts_[tag] = std::move(knock);
    return Start::Out;
}

void TcpKnocks::Cancel(std::uint32_t tag) { attempts_.erase(tag); }

std::vector<std::pair<std::uint32_t, bool>> TcpKnocks::Collect() {
    std::vector<std::pair<std::uint32_t, bool>> ended;
    if (attempts_.empty()) return ended;
    // Reset first: an attempt that ends while the sockets are read sets it again.
    ::ResetEvent(event_.Get());
    // The tags are copied because the loop below erases from attempts_ as it goes.
    std::vector<std::uint32_t> tags;
    tags.reserve(attempts_.size());
    for (const auto& attempt : attempts_) tags.push_back(attempt.first);
    // select takes FD_SETSIZE sockets at a time.
    for (std::size_t first = 0; first < tags.size(); first += FD_SETSIZE) {
        // With an FD_SETSIZE of 64, 150 attempts are read as 64, 64 and 22.
        const std::size_t count = std::min<std::size_t>(FD_SETSIZE, tags.size() - first);
        fd_set connected{};
        fd_set failed{};
        for (std::size_t i = 0; i < count; ++i) {
            const SOCKET socket = attempts_.at(tags[first + i]).Get();
            connected.fd_array[i] = socket;
            failed.fd_array[i] = socket;
        }
        connected.fd_count = failed.fd_count = static_cast<u_int>(count);
        timeval now{0, 0};
        // The zero timeout makes this a poll. When nothing in the batch has ended, or select
        // fails, its attempts stay for the next Collect.
        if (::select(0, nullptr, &connected, &failed, &now) <= 0) continue;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t tag = tags[first + i];
            const SOCKET socket = attempts_.at(tag).Get();
            // WinSock shows a finished connect in the write set and a failed one in the except
            // set. SO_ERROR then tells a refusal, reported true, from other failures such as a
            // timeout, reported false.
            if (FD_ISSET(socket, &connected)) {
                ended.emplace_back(tag, true);
            } else if (FD_ISSET(socket, &failed)) {
                int error = 0;
                int length = sizeof error;
                ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
                ended.emplace_back(tag, error == WSAECONNREFUSED);
            } else {
                continue;
            }
            attempts_.erase(tag);
        }
    }
    return ended;
}
