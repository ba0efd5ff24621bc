#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "net/ProbeRule.h"

// What every sweep of machines on our links shares, whatever it asks with
// (ARP for IPv4, neighbour solicitation for IPv6): the schedule (first
// requests paced, one more to the silent, the last wait), the verdicts, a
// repeated address asked once and given its first's verdict, and the answers
// heard after it gave up. A sweep says only how a request leaves (Send) and
// how answers are read (Read, which names each one's machine to Heard).
//
// Non-blocking, driven like ProbeBatch: watch Fd() for reading, call Advance()
// when it is readable or NextDeadline() has passed, until Done().
class LinkSweep {
public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict : std::uint8_t {
        NotAsked,  // not on a broadcast link of ours by the routes, already resolved, or our own: the echo decides
        Answered,  // answered: the echo decides whether it is awake
        Silent,    // answered nothing: asleep
    };

    struct Options {
        std::chrono::microseconds pace{20};         // between two requests
        // A second request to the silent after `again`, and the answer
        // awaited `wait` after a machine's last request: together the time an
        // echo reply is awaited, since a machine that resolves later would
        // have been silent to the echo as well.
        std::chrono::milliseconds again{kReplyTimeout / 2};
        std::chrono::milliseconds wait{kReplyTimeout - kReplyTimeout / 2};
    };

    LinkSweep(const LinkSweep&) = delete;
    LinkSweep& operator=(const LinkSweep&) = delete;

    int Fd() const { return packet_; }
    Clock::time_point NextDeadline() const;
    void Advance();
    bool Done() const { return done_; }
    const std::vector<Verdict>& Verdicts() const { return verdicts_; }

    // Once done, answers still come: a machine slow to answer (a busy card,
    // proxy ARP's random delay) would have been found by the kernel, which
    // keeps asking for seconds. Listen() reads them without waiting; Late()
    // gives the targets called Silent that answered since, in the order their
    // answers came.
    void Listen();
    const std::vector<std::size_t>& Late() const { return late_; }
    Clock::time_point EndedAt() const { return endedAt_; }

protected:
    struct Asked {
        std::size_t target = 0;
        std::size_t link = 0;  // the sweep's own, for Send
        Clock::time_point lastSent{};
    };
    // What waits in the socket when the sweep starts.
    enum class Waiting : std::uint8_t { Kept, Dropped };

    // `packet`: the sweep's socket, used, not owned; `targets`: how many
    // machines it is handed, each NotAsked until Ask names it.
    LinkSweep(int packet, std::size_t targets, const Options& options);
    virtual ~LinkSweep() = default;

    // A target to ask by `link`; the number Heard takes for its answers.
    std::size_t Ask(std::size_t target, std::size_t link);
    // A target of the same address as the asked one `asked`: its verdict.
    void AskedAs(std::size_t target, std::size_t asked);
    // Ends the sweep's constructor: done at once when nothing is to be
    // asked, else the first requests leave. Dropped: what waited in the
    // socket since the last sweep is read first and counts for nobody.
    void Start(Waiting waiting);
    const Asked& AskedAt(std::size_t asked) const { return asked_[asked]; }
    // An answer from the machine asked as `asked`, by its link.
    void Heard(std::size_t asked);

    // One frame out of the packet socket to `mac` by card `card`, without
    // waiting; false when it did not leave.
    bool SendFrame(const void* bytes, std::size_t size, int card, std::uint16_t protocol,
                   const std::array<std::uint8_t, 6>& mac);
    // One frame waiting in the packet socket, without waiting: the bytes of it
    // that fit in `buffer`, the card it came by, whether it was one we sent.
    struct Frame {
        std::size_t length = 0;
        int card = 0;
        bool outgoing = false;
    };
    std::optional<Frame> ReceiveFrame(std::uint8_t* buffer, std::size_t size);

private:
    // One request out of the socket without waiting; false when it did not leave.
    virtual bool Send(const Asked& asked) = 0;
    // Every answer waiting in the socket, without waiting, each to Heard.
    virtual void Read() = 0;

    int packet_;
    Options options_;
    std::vector<Verdict> verdicts_;
    std::vector<Asked> asked_;   // in sending order
    std::vector<std::pair<std::size_t, std::size_t>> copies_;  // a repeated target, and the one asked for it
    Clock::time_point lastSentAt_{};
    std::size_t nextFirst_ = 0;  // into asked_
    std::size_t nextAgain_ = 0;  // into asked_
    Clock::time_point nextSendAt_{};
    bool done_ = false;
    Clock::time_point endedAt_{};
    std::vector<std::size_t> late_;  // targets
};
