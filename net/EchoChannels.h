#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/UniqueFd.h"
#include "net/EchoAccess.h"
#include "net/EchoSocket.h"

// The echo sockets of one batch behind one epoll descriptor, and whether
// each may send now. Socket i is channel i of the batch's ledger. A socket
// whose send buffer is full is blocked: it waits to become writable (or for
// a timer) while the others go on.
class EchoChannels {
public:
    using Clock = std::chrono::steady_clock;

    // The epoll tag of the TCP knocks, beside the sockets' channel numbers.
    static constexpr std::uint32_t kKnocksTag = 0xFFFFFFFFu;

    // One socket per entry of `capacities` (the requests it will carry), each
    // with its identifier and run of sequence numbers; `sendBuffer` bytes
    // asked for each send buffer, 0 for the kernel's default. False when one
    // does not open (reported); nothing stays open then. Either way what was
    // found is kept for Access(). Raw sockets
    // come from `kept` where it holds some (see EchoSocket::Open). Socket i
    // is of families[i] (IPv4 for all when empty).
    bool Open(const std::vector<std::uint32_t>& capacities, int sendBuffer,
              const std::shared_ptr<RawSockets>& kept = nullptr,
              const std::vector<NetAddress::Family>& families = {});
    const EchoAccess& Access() const { return access_; }
    // The family whose socket would not open, when Open failed on one.
    std::optional<NetAddress::Family> Failed() const { return failed_; }
    // Puts the TCP knocks' descriptor in the epoll set too.
    void WatchKnocks(int fd);

    std::size_t Size() const { return sockets_.size(); }
    int Fd() const { return epoll_.Get(); }
    bool Raw(std::size_t channel) const { return sockets_[channel].GetKind() == EchoSocket::Kind::Raw; }
    const EchoSocket& Socket(std::size_t channel) const { return sockets_[channel]; }
    std::uint16_t FirstSequence(std::size_t channel) const { return flows_[channel].firstSequence; }
    // Raw sockets: only the first one of each family reads.
    bool Receives(std::size_t channel) const { return flows_[channel].receives; }
    bool Blocked(std::size_t channel) const { return flows_[channel].blocked; }
    Clock::time_point RetryAt(std::size_t channel) const { return flows_[channel].retryAt; }

    enum class SendResult { Sent, Refused, Busy, NoRoom };
    // One request over `channel`. Busy: the socket has no room now and is
    // blocked from `now` on; NoRoom: the kernel had no room on the way out
    // (a full neighbour table) and dropped it, the socket waits a little;
    // Refused: no answer can come.
    SendResult Send(std::size_t channel, const NetAddress& address, std::uint16_t sequence, Clock::time_point now);
    // Lets go of the sockets that became writable or whose timer ran out.
    void Unblock(Clock::time_point now);

private:
    struct Flow {
        std::uint16_t firstSequence = 0;
        bool receives = true;
        bool blocked = false;  // send buffer full
        bool watched = false;  // waiting for it to become writable
        bool sentSinceWake = true;
        bool wokeWritable = false;
        Clock::time_point retryAt{};
    };

    void Block(std::size_t channel, Clock::time_point now);
    void Pause(std::size_t channel, Clock::time_point until);
    void Watch(std::size_t channel, bool writable);
    void Close();

    std::vector<EchoSocket> sockets_;
    std::vector<Flow> flows_;  // one per socket
    UniqueFd epoll_;
    EchoAccess access_;
    std::optional<NetAddress::Family> failed_;
};
