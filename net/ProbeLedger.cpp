#include "net/ProbeLedger.h"

#include "net/Diagnostics.h"
#include "net/EchoSocket.h"  // kReplyTimeout

ProbeLedger::ProbeLedger(const std::vector<ProbeTarget>& targets) : hosts_(targets.size()) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i].address) {
            ReportUsage(targets[i].ip);  // once: the rule never probes such a host twice
            continue;
        }
        hosts_[i].address = targets[i].address->NetworkOrder();
        hosts_[i].tcpPort = targets[i].tcpPort;
        hosts_[i].phase = Phase::NeedFirst;
        ++valid_;
    }
    unfinished_ = valid_;
}

void ProbeLedger::Deal(std::size_t channels) {
    channels_.resize(channels);
    std::size_t dealt = 0;
    for (std::uint32_t i = 0; i < hosts_.size(); ++i) {
        if (hosts_[i].phase != Phase::NeedFirst) continue;
        hosts_[i].channel = static_cast<std::uint32_t>(dealt++ % channels);
        channels_[hosts_[i].channel].hosts.push_back(i);
    }
}

std::uint32_t ProbeLedger::Capacity(std::size_t channel) const {
    return static_cast<std::uint32_t>(2 * channels_[channel].hosts.size());
}

void ProbeLedger::NumberChannel(std::size_t channel, std::uint16_t firstSequence) {
    channels_[channel].firstRequest = sequences_.Capacity();
    sequences_.AddChannel(firstSequence, Capacity(channel));
    requests_.resize(sequences_.Capacity());
}

void ProbeLedger::Abandon() {
    channels_.clear();
    sequences_ = SequenceMap();
    for (std::uint32_t i = 0; i < hosts_.size(); ++i)
        if (hosts_[i].phase == Phase::NeedFirst) Finish(i, ProbeAnswer::Unknown);
}

void ProbeLedger::WithoutEcho() {
    for (std::uint32_t i = 0; i < hosts_.size(); ++i)
        if (hosts_[i].phase == Phase::NeedFirst && hosts_[i].tcpPort == 0) Finish(i, ProbeAnswer::Unknown);
}

void ProbeLedger::GiveUpQueued() {
    givenUp_ = true;
    for (Channel& c : channels_) {
        c.seconds.clear();
        c.nextFirst = c.hosts.size();
    }
    for (std::uint32_t i = 0; i < hosts_.size(); ++i)
        if (hosts_[i].phase == Phase::NeedFirst || hosts_[i].phase == Phase::NeedSecond)
            Finish(i, ProbeAnswer::Unknown);
}

bool ProbeLedger::Queued() const {
    for (std::size_t i = 0; i < channels_.size(); ++i)
        if (HasWork(i)) return true;
    return false;
}

std::optional<std::uint32_t> ProbeLedger::DueSecond(std::size_t channel) const {
    const Channel& c = channels_[channel];
    if (c.seconds.empty()) return std::nullopt;
    return c.seconds.front();
}

std::optional<std::uint32_t> ProbeLedger::NextFirst(std::size_t channel) {
    Channel& c = channels_[channel];
    while (c.nextFirst < c.hosts.size() && hosts_[c.hosts[c.nextFirst]].phase != Phase::NeedFirst) ++c.nextFirst;
    if (c.nextFirst == c.hosts.size()) return std::nullopt;
    return c.hosts[c.nextFirst];
}

std::optional<std::uint32_t> ProbeLedger::PeekFirst(std::size_t channel) const {
    const Channel& c = channels_[channel];
    for (std::size_t i = c.nextFirst; i < c.hosts.size(); ++i)
        if (hosts_[c.hosts[i]].phase == Phase::NeedFirst) return c.hosts[i];
    return std::nullopt;
}

ProbeLedger::Outgoing ProbeLedger::Next(std::uint32_t host) const {
    const Host& h = hosts_[host];
    const Channel& c = channels_[h.channel];
    return {h.channel, h.address, h.tcpPort, sequences_.SequenceOf(c.firstRequest + c.used)};
}

std::uint32_t ProbeLedger::Sent(std::uint32_t host, Clock::time_point sentAt, ArrivalClock::time_point stampedAt,
                                bool partial) {
    Host& h = hosts_[host];
    Channel& c = channels_[h.channel];
    const std::uint32_t index = c.firstRequest + c.used++;
    requests_[index] = {host, sentAt + kReplyTimeout, stampedAt + kReplyTimeout, partial};
    sequences_.Open(index);
    expiries_.push_back(index);
    h.phase = h.phase == Phase::NeedSecond ? Phase::AwaitSecond : Phase::AwaitFirst;
    return index;
}

void ProbeLedger::Refused(std::uint32_t host) { Finish(host, ProbeAnswer::Silent); }

std::optional<std::uint32_t> ProbeLedger::Reply(std::size_t channel, std::uint16_t sequence, std::uint32_t source,
                                                std::optional<ArrivalClock::time_point> arrived) {
    // Late, repeated and strangers' numbers name no open request.
    const auto index = sequences_.Find(channel, sequence);
    if (!index) return std::nullopt;
    const Request& request = requests_[*index];
    if (source != hosts_[request.host].address) return std::nullopt;
    // Replies are read before requests expire, so one read late
    // counts; its arrival decides whether it was in time.
    if (arrived && *arrived > request.lastArrival) return std::nullopt;
    Answered(*index);
    return index;
}

bool ProbeLedger::Answer(std::uint32_t request) {
    if (!sequences_.IsOpen(request)) return false;
    Answered(request);
    return true;
}

void ProbeLedger::Answered(std::uint32_t index) {
    sequences_.Close(index);
    const Request& request = requests_[index];
    Host& host = hosts_[request.host];
    if (host.phase == Phase::AwaitFirst && givenUp_) {
        Finish(request.host, ProbeAnswer::Unknown);  // no second request goes out any more
    } else if (host.phase == Phase::AwaitFirst) {
        host.phase = Phase::NeedSecond;
        channels_[host.channel].seconds.push_back(request.host);
    } else {
        Finish(request.host, ProbeAnswer::Answered);
    }
}

std::optional<std::uint32_t> ProbeLedger::ExpireNext(Clock::time_point drained) {
    while (!expiries_.empty()) {
        const std::uint32_t index = expiries_.front();
        if (sequences_.IsOpen(index)) {
            if (requests_[index].deadline >= drained) return std::nullopt;
            expiries_.pop_front();
            sequences_.Close(index);
            Finish(requests_[index].host, requests_[index].partial ? ProbeAnswer::Unknown : ProbeAnswer::Silent);
            return index;
        }
        expiries_.pop_front();
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ProbeLedger::NextToExpire(Clock::time_point drained) const {
    for (const std::uint32_t index : expiries_)
        if (sequences_.IsOpen(index))
            return requests_[index].deadline < drained ? std::optional<std::uint32_t>(index) : std::nullopt;
    return std::nullopt;
}

ProbeLedger::Clock::time_point ProbeLedger::NextExpiry() const {
    for (const std::uint32_t index : expiries_)
        if (sequences_.IsOpen(index)) return requests_[index].deadline;
    return Clock::time_point::max();
}

void ProbeLedger::Finish(std::uint32_t host, ProbeAnswer answer) {
    hosts_[host].phase = Phase::Finished;
    hosts_[host].answer = answer;
    --unfinished_;
}

std::vector<bool> ProbeLedger::Results() const {
    std::vector<bool> results;
    results.reserve(hosts_.size());
    for (const Host& host : hosts_) results.push_back(host.answer == ProbeAnswer::Answered);
    return results;
}

std::vector<ProbeAnswer> ProbeLedger::Answers() const {
    std::vector<ProbeAnswer> answers;
    answers.reserve(hosts_.size());
    for (const Host& host : hosts_) answers.push_back(host.answer);
    return answers;
}
