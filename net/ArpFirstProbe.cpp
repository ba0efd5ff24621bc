#include "net/ArpFirstProbe.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>

#include "net/RawSockets.h"

namespace {

void Watch(int epoll, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
}

}  // namespace

ArpFirstProbe::ArpFirstProbe(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options)
    : targets_(targets), options_(options) {
    const int arp = options.rawSockets ? options.rawSockets->Arp() : -1;
    if (arp >= 0) {
        std::vector<std::uint32_t> addresses(targets.size(), 0);
        for (std::size_t i = 0; i < targets.size(); ++i)
            if (targets[i].address) addresses[i] = targets[i].address->NetworkOrder();
        sweep_ = std::make_unique<ArpSweep>(arp, addresses);
        // The owner watches one descriptor for both steps.
        epoll_.Reset(::epoll_create1(EPOLL_CLOEXEC));
        if (epoll_.Valid()) Watch(epoll_.Get(), arp);
        if (!sweep_->Done()) return;
    }
    StartBatch();
}

ArpFirstProbe::~ArpFirstProbe() = default;

void ArpFirstProbe::StartBatch() {
    std::vector<ProbeTarget> asked;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        if (sweep_ && sweep_->Verdicts()[i] == ArpSweep::Verdict::Silent) {
            anySilent_ = true;
            continue;
        }
        echoed_.push_back(i);
        asked.push_back(targets_[i]);
    }
    batch_ = std::make_unique<ProbeBatch>(asked, options_);
    batchFd_ = batch_->Fd();
    if (epoll_.Valid() && batchFd_ >= 0) Watch(epoll_.Get(), batchFd_);
}

bool ArpFirstProbe::Listening() const {
    return anySilent_ && epoll_.Valid() && std::chrono::steady_clock::now() < sweep_->EndedAt() + kLateListen;
}

void ArpFirstProbe::Nudge(std::size_t target) {
    if (!nudge_) {
        int error = 0;
        nudge_ = EchoSocket::Open(&error, nullptr, options_.rawSockets);
        if (!nudge_) return;
        // A raw socket would queue every echo reply of the machine: it reads none.
        if (nudge_->GetKind() == EchoSocket::Kind::Raw) {
            icmp_filter none{};
            none.data = ~0u;
            ::setsockopt(nudge_->Fd(), SOL_RAW, ICMP_FILTER, &none, sizeof none);
        }
        const EchoTags tags = AllocateEchoTags(static_cast<std::uint32_t>(std::min<std::size_t>(targets_.size(), 65536)));
        nudge_->SetIdentifier(tags.rawIdentifier);
        nudgeSequence_ = tags.firstSequence;
    }
    int error = 0;
    nudge_->Send(targets_[target].address->NetworkOrder(), nudgeSequence_++, &error);
}

std::chrono::steady_clock::time_point ArpFirstProbe::NextDeadline() const {
    if (!batch_) return sweep_->NextDeadline();
    auto next = batch_->NextDeadline();
    if (Listening()) next = std::min(next, sweep_->EndedAt() + kLateListen);
    return next;
}

void ArpFirstProbe::Advance() {
    if (batch_) {
        if (sweep_) {
            // Read whatever comes, late or not: the socket stays watched.
            sweep_->Listen();
            for (std::size_t k = late_.size(); k < sweep_->Late().size(); ++k) {
                late_.push_back(sweep_->Late()[k]);
                Nudge(late_.back());
            }
        }
        batch_->Advance();
        // A finished batch reads no more: its replies must not keep waking
        // the owner while it listens for ARP.
        if (batchFd_ >= 0 && batch_->Done()) {
            if (epoll_.Valid()) ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, batchFd_, nullptr);
            batchFd_ = -1;
        }
        return;
    }
    sweep_->Advance();
    if (sweep_->Done()) StartBatch();
}

bool ArpFirstProbe::Done() const { return batch_ && batch_->Done() && !Listening(); }

std::vector<ProbeAnswer> ArpFirstProbe::Answers() const {
    // Silent to ARP is silent; the rest as the echo found them.
    std::vector<ProbeAnswer> answers(targets_.size(), ProbeAnswer::Silent);
    if (!batch_) return answers;
    const std::vector<ProbeAnswer> echoed = batch_->Answers();
    for (std::size_t k = 0; k < echoed_.size() && k < echoed.size(); ++k) answers[echoed_[k]] = echoed[k];
    return answers;
}

std::vector<std::size_t> ArpFirstProbe::TableRefused() const {
    std::vector<std::size_t> refused;
    if (batch_)
        for (const std::size_t k : batch_->TableRefused()) refused.push_back(echoed_[k]);
    return refused;
}

TableWait ArpFirstProbe::WaitedForTable() const { return batch_ ? batch_->WaitedForTable() : TableWait{}; }

EchoAccess ArpFirstProbe::Echo() const { return batch_ ? batch_->Echo() : EchoAccess{}; }
