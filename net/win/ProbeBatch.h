#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "inventory/Machines.h"
#include "net/ProbeReport.h"
#include "net/TwoProbeBook.h"
#include "net/win/HostAddress.h"
#include "net/win/IcmpEchoes.h"
#include "net/win/Knocks.h"
#include "net/win/WinSock.h"

// Tuning of a Windows batch, for tests.
struct IcmpBatchOptions {
    // Hosts asked at once at most; the rest wait for one to finish. Second
    // requests are never held back.
    std::size_t hostsInFlight = 4096;
    // Every so many requests sent in a row, the ends that came in meanwhile
    // are taken, so that second requests need not wait for the last first one.
    std::size_t sendsBetweenLooks = 64;
    KnockSocketSetup knockSetup = &SetNoSynRetransmissions;
    KnockSetupNotice* knockNotice = nullptr;  // none: the process's own
};

// One host a batch asks, of either family: what the wiring hands over for
// each machine. No address: the text names none, it is not asked, and its
// usage line is said once with `text`.
struct HostTarget {
    std::string text;
    std::optional<HostAddress> address;
    std::uint16_t tcpPort = 0;  // 0: echo only
};

// The list's targets, of either family, as a batch asks them.
std::vector<HostTarget> HostTargetsOf(const std::vector<ProbeTarget>& targets);

// The two-probe rule (TwoProbeBook) for many hosts from one thread, every
// request out at once, each awaited for kReplyTimeout. A host with a TCP port is also knocked at with each request; an accepted or
// refused connection answers the request as an echo reply would.
//
// Nothing is called silent that could not be asked: a host ends Unknown
// when no echo sender is there (and it has no port), when the system would
// not take its request, or when part of a request could not go out (the
// knock without its socket, the echo without its sender) and the rest got
// no answer. An address that names no host is reported and ends Silent.
class ProbeBatch {
public:
    // `echo` null: echo requests cannot be sent.
    ProbeBatch(const std::vector<HostTarget>& targets, std::unique_ptr<EchoSender> echo,
               const IcmpBatchOptions& options = {});
    ProbeBatch(const std::vector<ProbeTarget>& targets, std::unique_ptr<EchoSender> echo,
               const IcmpBatchOptions& options = {});
    ~ProbeBatch();
    ProbeBatch(const ProbeBatch&) = delete;
    ProbeBatch& operator=(const ProbeBatch&) = delete;

    // Runs the batch to its end on this thread, in alertable waits. Once
    // `stop` is requested no request goes out any more: hosts not yet
    // answered twice end Unknown as their requests end.
    std::vector<ProbeAnswer> Run(std::stop_token stop = {});

    // What became of the knocks' socket option.
    KnockSetupCount KnockSetup() const;

private:
    using Clock = std::chrono::steady_clock;
    // What of a host's request is still out.
    struct Out {
        bool echo = false;
        bool knock = false;
    };

    void SendDue(const std::stop_token& stop);
    void Ask(std::uint32_t host, std::uint8_t probe);
    void Wait();
    void TakeEnds();
    void EchoEnded(std::uint32_t tag, EchoEnd end);
    void KnockEnded(std::uint32_t tag, bool answered);
    // The request out for the host got its answer, or ended without one.
    void Answered(std::uint32_t host);
    void PartEnded(std::uint32_t host);
    void GiveUp();
    static std::uint32_t Tag(std::uint32_t host, int request) {
        return host * 2 + static_cast<std::uint32_t>(request - 1);
    }

    IcmpBatchOptions options_;
    std::vector<HostAddress> addresses_;  // by host; the book keeps only whether there is one
    TwoProbeBook book_;
    std::vector<Out> out_;  // by host
    std::unique_ptr<EchoSender> echo_;
    std::optional<WinSockUse> winsock_;  // before the knocks: outlives their sockets
    std::optional<TcpKnocks> knocks_;
    bool knockFailureSaid_ = false;
    std::uint32_t nextFirst_ = 0;
    std::deque<std::uint32_t> seconds_;  // hosts whose second request is due
    // Knocks out by the time they run out, oldest first.
    std::deque<std::pair<Clock::time_point, std::uint32_t>> knockDeadlines_;
    bool givenUp_ = false;
};

// The batch with the ICMP helper: one line in the diagnostics, with
// Windows' code, when it cannot be had; the report says so too (its echo
// access Failed, with that code as pingError). Where the IPv6 helper alone
// is missing (Wine), IPv6 hosts end unknown and the rest are asked.
ProbeReport ProbeTargets(const std::vector<HostTarget>& targets, std::stop_token stop = {},
                         const IcmpBatchOptions& options = {});
ProbeReport ProbeTargets(const std::vector<ProbeTarget>& targets, std::stop_token stop = {},
                         const IcmpBatchOptions& options = {});
