#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/UniqueFd.h"
#include "inventory/Machines.h"
#include "net/ArpSweep.h"
#include "net/ProbeBatch.h"

// The probe as the program runs it: where the options hold an ARP packet
// socket (raw rights), the machines on our own links are first asked by ARP
// (ArpSweep), and only those that answer, with every machine off our links,
// go on to the echo requests and knocks of a ProbeBatch; those that answer no
// ARP are asleep without taking any room in the kernel's neighbour table.
// Without the socket it is the ProbeBatch alone. Driven as a ProbeBatch is.
class ArpFirstProbe {
public:
    ArpFirstProbe(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options);
    ~ArpFirstProbe();
    ArpFirstProbe(const ArpFirstProbe&) = delete;
    ArpFirstProbe& operator=(const ArpFirstProbe&) = delete;

    int Fd() const { return epoll_.Valid() ? epoll_.Get() : batch_ ? batch_->Fd() : -1; }
    std::chrono::steady_clock::time_point NextDeadline() const;
    void Advance();
    bool Done() const;
    std::vector<ProbeAnswer> Answers() const;
    std::vector<std::size_t> TableRefused() const;
    TableWait WaitedForTable() const;
    // Whether echo requests could be sent; nothing was tried when no machine
    // was left for the batch.
    EchoAccess Echo() const;

private:
    void StartBatch();

    std::vector<ProbeTarget> targets_;
    ProbeBatchOptions options_;
    std::unique_ptr<ArpSweep> sweep_;
    std::vector<std::size_t> echoed_;  // into targets_: those the batch asks
    std::unique_ptr<ProbeBatch> batch_;
    UniqueFd epoll_;  // the sweep's socket, then the batch's descriptor
};
