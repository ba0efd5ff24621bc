/*
 * Keeps a small state machine per host, from NeedFirst through AwaitFirst, NeedSecond and
 * AwaitSecond to Finished. The batch calls Sent as a request goes out, then Answered or Unanswered
 * for what became of it. Verdicts are set in Finish, which also lowers the counters, so asked_ and
 * unfinished_ stay in step with the hosts. Host numbers index hosts_ directly and must be below
 * Hosts().
 */
#include "net/TwoProbeBook.h"

#include "base/Diagnostics.h"

namespace {

std::vector<TwoProbeBook::Entry> EntriesOf(const std::vector<ProbeTarget>& targets) {
    // Sized up front so that host numbers match the targets; an entry skipped below keeps asked
    // false.
    std::vector<TwoProbeBook::Entry> entries(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::optional<Ipv4Number>& address = targets[i].address;
        if (!address) {
            ReportUsage(targets[i].ip);  // once: the rule never probes such a host twice
            continue;
        }
        entries[i] = {true, targets[i].tcpPort, address->NetworkOrder()};
    }
    return entries;
}

}  // namespace

TwoProbeBook::TwoProbeBook(const std::vector<ProbeTarget>& targets) : TwoProbeBook(EntriesOf(targets)) {}

TwoProbeBook::TwoProbeBook(const std::vector<Entry>& hosts) : hosts_(hosts.size()) {
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (!hosts[i].asked) continue;
        hosts_[i].address = hosts[i].address;
        hosts_[i].tcpPort = hosts[i].tcpPort;
        hosts_[i].step = Step::NeedFirst;
        ++valid_;
    }
    // Hosts that are not to be asked are left out: of three targets, one without an address,
    // valid_ and unfinished_ start at 2.
    unfinished_ = valid_;
}

int TwoProbeBook::Request(std::uint32_t host) const {
    switch (hosts_[host].step) {
    case Step::Invalid:
    case Step::NeedFirst: return 0;
    case Step::AwaitFirst:
    case Step::NeedSecond: return 1;
    case Step::AwaitSecond:
    case Step::Finished: return 2;
    }
    return 0;
}

void TwoProbeBook::Sent(std::uint32_t host, bool partial) {
    Host& h = hosts_[host];
    // Counted on the first request only; the host stays in asked_ between its two requests.
    if (h.step == Step::NeedFirst) ++asked_;
    h.step = h.step == Step::NeedSecond ? Step::AwaitSecond : Step::AwaitFirst;
    h.partial = partial;
}

bool TwoProbeBook::Answered(std::uint32_t host) {
    Host& h = hosts_[host];
    if (h.step == Step::AwaitSecond) {
        Finish(host, ProbeAnswer::Answered);
        return false;
    }
    if (givenUp_) {
        Finish(host, ProbeAnswer::Unknown);  // no second request goes out any more
        return false;
    }
    h.step = Step::NeedSecond;
    return true;
}

void TwoProbeBook::Unanswered(std::uint32_t host) {
    Finish(host, hosts_[host].partial ? ProbeAnswer::Unknown : ProbeAnswer::Silent);
}

void TwoProbeBook::WithoutEcho() {
    for (std::uint32_t i = 0; i < hosts_.size(); ++i)
        if (hosts_[i].step == Step::NeedFirst && hosts_[i].tcpPort == 0) Finish(i, ProbeAnswer::Unknown);
}

void TwoProbeBook::Abandon() {
    for (std::uint32_t i = 0; i < hosts_.size(); ++i)
        if (hosts_[i].step == Step::NeedFirst) Finish(i, ProbeAnswer::Unknown);
}

void TwoProbeBook::GiveUp() {
    givenUp_ = true;
    for (std::uint32_t i = 0; i < hosts_.size(); ++i)
        if (hosts_[i].step == Step::NeedFirst || hosts_[i].step == Step::NeedSecond) Finish(i, ProbeAnswer::Unknown);
}

void TwoProbeBook::Finish(std::uint32_t host, ProbeAnswer answer) {
    Host& h = hosts_[host];
    // A second verdict is ignored, so the first one stands and no counter drops twice.
    if (h.step == Step::Finished || h.step == Step::Invalid) return;
    // A host still in NeedFirst was not added to asked_ yet, so giving it up must not lower the
    // count.
    if (h.step != Step::NeedFirst) --asked_;
    h.step = Step::Finished;
    h.answer = answer;
    --unfinished_;
}

// A host not finished yet reads Silent, its default, so the list is final only once Done.
std::vector<ProbeAnswer> TwoProbeBook::Answers() const {
    std::vector<ProbeAnswer> answers;
    answers.reserve(hosts_.size());
    for (const Host& host : hosts_) answers.push_back(host.answer);
    return answers;
}
