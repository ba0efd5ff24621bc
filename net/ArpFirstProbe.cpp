/*
 * Sweeps the local links by ARP and neighbour solicitation, then hands each target not found
 * silent to a ProbeBatch, and meanwhile listens for machines that answer the sweeps late. Whether
 * batch_ exists tells the two phases apart: before it Advance drives the sweeps, after it the
 * batch and the late listening. The owner calls Advance when the descriptor is readable or
 * NextDeadline has come, until Done. Results are kept by the target's index in targets_, while the
 * batch counts only its own targets, so echoed_ translates between the two.
 */
#include "net/ArpFirstProbe.h"

#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>

#include "net/RawSockets.h"

namespace {

// Level-triggered: a descriptor with unread data keeps waking the owner, so whatever is watched
// must be drained or removed.
void Watch(int epoll, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
}

}  // namespace

ArpFirstProbe::ArpFirstProbe(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options)
    : ArpFirstProbe(NetTargetsOf(targets), options) {}

ArpFirstProbe::ArpFirstProbe(const std::vector<NetTarget>& targets, const ProbeBatchOptions& options)
    : targets_(targets), options_(options) {
    const int arp = options.rawSockets ? options.rawSockets->Arp() : -1;
    const int ndp = options.rawSockets ? options.rawSockets->Ndp() : -1;
    // Both lists are as long as the targets, with gaps left empty, so that a sweep's verdict i
    // belongs to target i. An IPv4 target, one without an address and an IPv6 one give {a, 0, 0}
    // here and {none, none, b} below.
    std::vector<std::uint32_t> addresses(targets.size(), 0);
    std::vector<std::optional<NetAddress>> addresses6(targets.size());
    bool any6 = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i].address) continue;
        if (targets[i].address->IsV6()) {
            addresses6[i] = targets[i].address;
            any6 = true;
        } else {
            addresses[i] = targets[i].address->V4NetworkOrder();
        }
    }
    // The owner watches one descriptor for every step.
    if (arp >= 0 || (ndp >= 0 && any6)) epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
    if (arp >= 0) {
        sweep_ = std::make_unique<ArpSweep>(arp, addresses);
        if (epoll_.Valid()) Watch(epoll_.Get(), arp);
    }
    if (ndp >= 0 && any6) {
        sweep6_ = std::make_unique<NeighbourSweep>(ndp, addresses6);
        if (epoll_.Valid()) Watch(epoll_.Get(), ndp);
    }
    // A sweep may have nothing to ask and be done already, or there may be none. Waiting for
    // Advance would then leave the owner without a deadline to wake it.
    if (SweepsDone()) StartBatch();
}

ArpFirstProbe::~ArpFirstProbe() = default;

bool ArpFirstProbe::SweepsDone() const { return (!sweep_ || sweep_->Done()) && (!sweep6_ || sweep6_->Done()); }

std::chrono::steady_clock::time_point ArpFirstProbe::SweepsEnded() const {
    // The earliest time stands for "no sweep", so the later of the sweeps that exist wins.
    auto ended = std::chrono::steady_clock::time_point::min();
    if (sweep_) ended = std::max(ended, sweep_->EndedAt());
    if (sweep6_) ended = std::max(ended, sweep6_->EndedAt());
    return ended;
}

void ArpFirstProbe::StartBatch() {
    std::vector<NetTarget> asked;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        // Only Silent keeps a target out. NotAsked, as for a machine off our links or already in
        // the neighbour table, goes on to the batch.
        if ((sweep_ && sweep_->Verdicts()[i] == ArpSweep::Verdict::Silent) ||
            (sweep6_ && sweep6_->Verdicts()[i] == NeighbourSweep::Verdict::Silent)) {
            anySilent_ = true;
            continue;
        }
        // With target 1 of 0 to 3 silent, this becomes {0, 2, 3}: the batch's answer 1 is target
        // 2's.
        echoed_.push_back(i);
        asked.push_back(targets_[i]);
    }
    batch_ = std::make_unique<ProbeBatch>(asked, options_);
    batchFd_ = batch_->Fd();
    if (epoll_.Valid() && batchFd_ >= 0) Watch(epoll_.Get(), batchFd_);
}

bool ArpFirstProbe::Listening() const {
    return anySilent_ && epoll_.Valid() && std::chrono::steady_clock::now() < SweepsEnded() + kLateListen;
}

// The target must have an address. The indexes come from the sweeps, which were given addresses
// only for such targets. The socket is opened at the first late machine of its family and kept for
// the others; if opening fails, the next late machine tries again.
void ArpFirstProbe::Nudge(std::size_t target) {
    const NetAddress& address = *targets_[target].address;
    const int f = address.IsV6() ? 1 : 0;
    std::optional<EchoSocket>& nudge = nudge_[f];
    if (!nudge) {
        int error = 0;
        nudge = EchoSocket::Open(&error, nullptr, options_.rawSockets, address.family);
        if (!nudge) return;
        // A raw socket would queue every echo reply of the machine: it reads none.
        if (nudge->GetKind() == EchoSocket::Kind::Raw && address.IsV6()) {
            icmp6_filter none{};
            ICMP6_FILTER_SETBLOCKALL(&none);
            ::setsockopt(nudge->Fd(), IPPROTO_ICMPV6, ICMP6_FILTER, &none, sizeof none);
        } else if (nudge->GetKind() == EchoSocket::Kind::Raw) {
            // A set bit blocks its ICMP type, so all ones let none through.
            icmp_filter none{};
            none.data = ~0u;
            ::setsockopt(nudge->Fd(), SOL_RAW, ICMP_FILTER, &none, sizeof none);
        }
        // A target is nudged at most once, so one sequence number for each is enough, up to the
        // 65536 that 16 bits can tell apart.
        const EchoTags tags = AllocateEchoTags(static_cast<std::uint32_t>(std::min<std::size_t>(targets_.size(), 65536)));
        nudge->SetIdentifier(tags.rawIdentifier);
        nudgeSequence_[f] = tags.firstSequence;
    }
    int error = 0;
    nudge->Send(address, nudgeSequence_[f]++, &error);
}

std::chrono::steady_clock::time_point ArpFirstProbe::NextDeadline() const {
    if (!batch_) {
        auto next = std::chrono::steady_clock::time_point::max();
        if (sweep_) next = std::min(next, sweep_->NextDeadline());
        if (sweep6_) next = std::min(next, sweep6_->NextDeadline());
        return next;
    }
    auto next = batch_->NextDeadline();
    // The end of listening is reached by the clock alone, so the owner has to be woken for it even
    // if no packet comes.
    if (Listening()) next = std::min(next, SweepsEnded() + kLateListen);
    return next;
}

void ArpFirstProbe::Advance() {
    if (batch_) {
        // Read whatever comes, late or not: the sockets stay watched.
        std::vector<std::size_t> heard;
        if (sweep_) {
            sweep_->Listen();
            heard.insert(heard.end(), sweep_->Late().begin(), sweep_->Late().end());
        }
        if (sweep6_) {
            sweep6_->Listen();
            heard.insert(heard.end(), sweep6_->Late().begin(), sweep6_->Late().end());
        }
        for (const std::size_t target : heard) {
            // A sweep's Late() list keeps its earlier entries, so without this check a machine
            // would be nudged again at every call.
            if (std::find(late_.begin(), late_.end(), target) != late_.end()) continue;
            late_.push_back(target);
            Nudge(target);
        }
        batch_->Advance();
        // A finished batch reads no more: its replies must not keep waking
        // the owner while it listens for late answers.
        if (batchFd_ >= 0 && batch_->Done()) {
            if (epoll_.Valid()) ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, batchFd_, nullptr);
            batchFd_ = -1;
        }
        return;
    }
    if (sweep_) sweep_->Advance();
    if (sweep6_) sweep6_->Advance();
    if (SweepsDone()) StartBatch();
}

bool ArpFirstProbe::Done() const { return batch_ && batch_->Done() && !Listening(); }

std::vector<ProbeAnswer> ArpFirstProbe::Answers() const {
    // Silent to ARP is silent; the rest as the echo found them.
    std::vector<ProbeAnswer> answers(targets_.size(), ProbeAnswer::Silent);
    // Until the batch exists every target reads as Silent, which is no finding yet; AnswersReady
    // tells when the answers are final.
    if (!batch_) return answers;
    const std::vector<ProbeAnswer> echoed = batch_->Answers();
    for (std::size_t k = 0; k < echoed_.size() && k < echoed.size(); ++k) answers[echoed_[k]] = echoed[k];
    return answers;
}

std::vector<std::size_t> ArpFirstProbe::TableRefused() const {
    std::vector<std::size_t> refused;
    // The batch reports its own positions, which echoed_ turns back into indexes of targets_.
    if (batch_)
        for (const std::size_t k : batch_->TableRefused()) refused.push_back(echoed_[k]);
    return refused;
}

TableWait ArpFirstProbe::WaitedForTable() const { return batch_ ? batch_->WaitedForTable() : TableWait{}; }

TableWait ArpFirstProbe::WaitedForTable6() const { return batch_ ? batch_->WaitedForTable6() : TableWait{}; }

EchoAccess ArpFirstProbe::Echo() const { return batch_ ? batch_->Echo() : EchoAccess{}; }
