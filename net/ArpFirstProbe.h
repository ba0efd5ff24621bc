#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/UniqueFd.h"
#include "inventory/Machines.h"
#include "net/ArpSweep.h"
#include "net/EchoSocket.h"
#include "net/NeighbourSweep.h"
#include "net/NetTarget.h"
#include "net/ProbeBatch.h"

// The probe as the program runs it: where the options hold an ARP packet
// socket (raw rights), the machines on our own links are first asked by ARP
// (ArpSweep), and only those that answer, with every machine off our links,
// go on to the echo requests and knocks of a ProbeBatch; those that answer no
// ARP are asleep without taking any room in the kernel's neighbour table.
// Without the socket it is the ProbeBatch alone. Driven as a ProbeBatch is.
// IPv6 machines likewise: asked first by neighbour solicitation
// (NeighbourSweep) where there is an IPv6 packet socket, at the same time
// as the IPv4 ones by ARP, then in the same batch.
//
// A machine that answers ARP only after the sweep gave up on it is still
// asleep here, as the kernel's first echo would find it; but it is never
// learned by the kernel from our packet socket, so it would stay asleep for
// ever. The probe therefore listens on until kLateListen after the sweep and
// sends each late one an echo request through the kernel, which resolves it
// as it would for the ordinary user: the next probe finds it in the table,
// and Late() names it for a round of its own while time allows.
class ArpFirstProbe {
public:
    // The kernel itself asks a second time a second after its first.
    static constexpr std::chrono::milliseconds kLateListen{1000};

    ArpFirstProbe(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options);
    ArpFirstProbe(const std::vector<NetTarget>& targets, const ProbeBatchOptions& options);
    ~ArpFirstProbe();
    ArpFirstProbe(const ArpFirstProbe&) = delete;
    ArpFirstProbe& operator=(const ArpFirstProbe&) = delete;

    int Fd() const { return epoll_.Valid() ? epoll_.Get() : batch_ ? batch_->Fd() : -1; }
    std::chrono::steady_clock::time_point NextDeadline() const;
    void Advance();
    bool Done() const;
    // The answers are final (the echo is over) while the probe may still
    // listen for late answers to its sweeps, which only name machines for a
    // round of their own (Late): a window may show them now.
    bool AnswersReady() const { return batch_ && batch_->Done(); }
    std::vector<ProbeAnswer> Answers() const;
    std::vector<std::size_t> TableRefused() const;
    TableWait WaitedForTable() const;
    TableWait WaitedForTable6() const;
    // Whether echo requests could be sent; nothing was tried when no machine
    // was left for the batch.
    EchoAccess Echo() const;
    // The targets (indexes) silent to the sweep that answered ARP (or a
    // solicitation) later, each sent an echo request through the kernel since.
    const std::vector<std::size_t>& Late() const { return late_; }

private:
    void StartBatch();
    bool SweepsDone() const;
    std::chrono::steady_clock::time_point SweepsEnded() const;
    bool Listening() const;
    void Nudge(std::size_t target);

    std::vector<NetTarget> targets_;
    ProbeBatchOptions options_;
    std::unique_ptr<ArpSweep> sweep_;
    std::unique_ptr<NeighbourSweep> sweep6_;
    std::vector<std::size_t> echoed_;  // into targets_: those the batch asks
    std::unique_ptr<ProbeBatch> batch_;
    int batchFd_ = -1;  // watched through epoll_ until the batch is done
    UniqueFd epoll_;  // the sweep's socket, then the batch's descriptor
    bool anySilent_ = false;
    std::vector<std::size_t> late_;
    std::optional<EchoSocket> nudge_[2];  // the late ones' echo requests, by family; replies unread
    std::uint16_t nudgeSequence_[2] = {0, 0};
};
