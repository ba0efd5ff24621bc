#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inventory/Machines.h"
#include "net/EchoAccess.h"
#include "net/NetTarget.h"
#include "net/RawSockets.h"
#include "net/ProbeReport.h"  // TableWait

// Tuning of a batch, for tests and benchmarks; the defaults are what
// ProbeTargets and the window use.
struct ProbeBatchOptions {
    // Pace of first requests: one at most per this interval. A second request
    // leaves as soon as the reply to its first has been read.
    std::chrono::microseconds pace{100};
    // Requests per socket before another socket (and identifier) is taken;
    // at most 65536 so that no sequence number is used twice on one. Both
    // requests of a host go over the same socket, so at least two.
    std::uint32_t requestsPerSocket = 65536;
    // Hosts per socket. A request to a machine without a neighbour entry
    // stays charged to its socket's send buffer until resolution gives up
    // (seconds), so a sleeping subnet is spread over several sockets.
    std::uint32_t hostsPerSocket = 256;
    // Bytes asked for each socket's send buffer (forced past the system's
    // limit when allowed); 0 keeps the kernel's default.
    int sendBuffer = 4 << 20;
    // Most sockets a batch opens on account of hostsPerSocket.
    std::uint32_t maxSockets = 64;
    // Longest an Advance works before it hands the thread back.
    std::chrono::microseconds advanceBudget{3000};
    // Longest a batch goes on sending. Machines it could not ask by then
    // (the neighbour table or the descriptors let too few through) are
    // Unknown; requests out still get their 500 ms.
    std::chrono::milliseconds giveUpAfter{120000};
    // Longest first requests wait for room in the neighbour table while it
    // stays full at every look: a sleeper's entry leaves within the kernel's
    // resolution time (3 s) and a few seconds' idling, so a table full for
    // longer is held by others (PERMANENT entries of containers or a static
    // setup, which the kernel never reclaims). Then the batch gives up as at
    // giveUpAfter: the machines not asked are Unknown, and counted among
    // those that waited for the table (WaitedForTable) so the user is told.
    std::chrono::milliseconds roomGiveUpAfter{10000};
    // New neighbour entries (requests to unresolved machines on our own
    // link) pending at once at most; 0: the system's table less a reserve
    // (NeighbourBudget).
    std::size_t neighbourEntries = 0;
    // TCP knocks in flight at most; 0: half of the descriptors free at the
    // start (KnockRoom).
    std::size_t knocksInFlight = 0;
    // Raw sockets opened at start, before the program gave up CAP_NET_RAW;
    // none: the batch opens its own.
    std::shared_ptr<RawSockets> rawSockets;
};

// Probes many hosts at once, spread over several sockets (each with its own
// identifier and sequence numbers that never repeat), with the two-probe rule: a
// host's second request goes out as soon as its first reply arrives, and the
// host counts as answering only when both were answered, each within 500 ms
// of its own request. Element i of Answers() is Answered where AnswersTwice(ProbeHost,
// ips[i]) would give true; only the time differs.
//
// Non-blocking: the owner watches Fd() for reading and calls Advance() when it
// is readable or when NextDeadline() has passed, until Done(). Each Advance
// sends everything that is due (first requests whose pace slot has passed)
// but returns within about advanceBudget; a socket whose send buffer is full
// is waited on through Fd() while the other sockets go on.
//
// A target with a TCP port is also knocked at on that port with every
// request: an accepted or refused connection answers the request as an echo
// reply would, for machines whose firewall drops ping.
//
// Nothing is called asleep that could not be asked: Answers() gives Unknown
// for a machine whose request could not go out as the rule wants (no echo
// socket and no port to knock at, no TCP socket for the knock, no room
// before giveUpAfter). Requests wait for room rather than be lost: in the
// kernel's neighbour table (NeighbourRoom), in the socket's send buffer,
// among the descriptors (knocks in flight are capped).
class ProbeBatch {
public:
    explicit ProbeBatch(std::vector<std::string> ips);
    ProbeBatch(std::vector<std::string> ips, const ProbeBatchOptions& options);
    ProbeBatch(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options);
    // Targets of either family in one batch: IPv4 hosts over ICMP sockets,
    // IPv6 hosts over ICMPv6 ones, under the same rule, pace and time-out;
    // each family's neighbour table is given its own room.
    ProbeBatch(const std::vector<NetTarget>& targets, const ProbeBatchOptions& options);
    ~ProbeBatch();
    ProbeBatch(const ProbeBatch&) = delete;
    ProbeBatch& operator=(const ProbeBatch&) = delete;

    int Fd() const;  // -1 when there is nothing to watch
    std::chrono::steady_clock::time_point NextDeadline() const;
    void Advance();
    bool Done() const;
    std::vector<ProbeAnswer> Answers() const;
    // Whether echo requests could be sent, and if not why.
    EchoAccess Echo() const;
    // The targets (indexes, ascending) that are Unknown because the kernel's
    // neighbour table refused new entries while their request was out: asked
    // again later, they can be told.
    std::vector<std::size_t> TableRefused() const;
    // How many machines had to wait for room in the neighbour table before
    // their first request could go, and the first of them (IPv4's table;
    // WaitedForTable6, IPv6's, whose first is left 0).
    TableWait WaitedForTable() const;
    TableWait WaitedForTable6() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
