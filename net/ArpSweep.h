#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/ProbeRule.h"

// Machines on one of this computer's links asked by ARP directly, as
// arp-scan does, before any echo request: a sleeping machine answers no ARP,
// so one that stays silent is asleep without ever taking an entry in the
// kernel's neighbour table (which holds about a thousand for the whole
// computer and would hold a large fleet up for seconds per thousand). Needs a
// packet socket, which only raw rights give (see KeptRawSockets).
//
// Non-blocking, driven like ProbeBatch: watch Fd() for reading, call Advance()
// when it is readable or NextDeadline() has passed, until Done().
class ArpSweep {
public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict : std::uint8_t {
        NotAsked,  // not on a broadcast link of ours by the routes, already resolved, or our own: the echo decides
        Answered,  // answered ARP: the echo decides whether it is awake
        Silent,    // answered no ARP: asleep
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

    // `packet`: an AF_PACKET SOCK_DGRAM socket for ETH_P_ARP, used, not
    // owned. `addresses` in network order; 0 for a text that named none.
    ArpSweep(int packet, const std::vector<std::uint32_t>& addresses, const Options& options);
    ArpSweep(int packet, const std::vector<std::uint32_t>& addresses);

    int Fd() const { return packet_; }
    Clock::time_point NextDeadline() const;
    void Advance();
    bool Done() const { return done_; }
    const std::vector<Verdict>& Verdicts() const { return verdicts_; }

    // Once done, answers still come: a machine slow to answer ARP (a busy
    // card, proxy ARP's random delay) would have been found by the kernel,
    // which keeps asking for seconds. Listen() reads them without waiting;
    // Late() gives the targets called Silent that answered since, in the
    // order their answers came.
    void Listen();
    const std::vector<std::size_t>& Late() const { return late_; }
    Clock::time_point EndedAt() const { return endedAt_; }

private:
    struct Link {
        int index = 0;
        std::uint32_t address = 0;  // ours, the requests' sender, network order
        std::uint8_t mac[6] = {};
    };
    struct Asked {
        std::size_t target = 0;
        std::size_t link = 0;
        int sent = 0;  // requests so far
        Clock::time_point lastSent{};
    };

    void Read();
    bool Send(const Asked& asked);

    int packet_;
    Options options_;
    std::vector<std::uint32_t> addresses_;
    std::vector<Verdict> verdicts_;
    std::vector<Link> links_;
    std::vector<Asked> asked_;   // in sending order
    std::vector<std::pair<std::size_t, std::size_t>> copies_;  // a repeated target, and the one asked for it
    std::unordered_map<std::uint32_t, std::size_t> byAddress_;  // into asked_
    Clock::time_point lastSentAt_{};
    std::size_t nextFirst_ = 0;  // into asked_
    std::size_t nextAgain_ = 0;  // into asked_
    Clock::time_point nextSendAt_{};
    bool done_ = false;
    Clock::time_point endedAt_{};
    std::vector<std::size_t> late_;  // targets
};
