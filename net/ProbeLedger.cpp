/*
 * Follows each host of a batch from its first request to its final answer. The caller deals the
 * hosts, numbers the channels, then repeats one round: take a waiting host, read its request from
 * Next, record it with Sent, and feed in replies and expiries. The request number ties the books
 * together: requests_ gives its host and deadline, sequences_ whether it is open, expiries_ its
 * turn to expire. An answer that calls for a second request queues the host on its channel again.
 */
#include "net/ProbeLedger.h"

#include "base/Diagnostics.h"
#include "net/ProbeRule.h"

namespace {

// A target without an address keeps its default entry instead of being left out, so that host i is
// the same machine in the book, in addresses_ and in channelOf_.
std::vector<TwoProbeBook::Entry> EntriesOf(const std::vector<NetTarget>& targets) {
    std::vector<TwoProbeBook::Entry> entries(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i].address) {
            ReportUsage(targets[i].text);  // once: the rule never probes such a host twice
            continue;
        }
        entries[i] = {true, targets[i].tcpPort, targets[i].address->V4NetworkOrder()};
    }
    return entries;
}

}  // namespace

ProbeLedger::ProbeLedger(const std::vector<ProbeTarget>& targets) : ProbeLedger(NetTargetsOf(targets)) {}

ProbeLedger::ProbeLedger(const std::vector<NetTarget>& targets)
    : book_(EntriesOf(targets)), addresses_(targets.size()), channelOf_(targets.size()) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!targets[i].address) continue;
        addresses_[i] = *targets[i].address;
        valid6_ += addresses_[i].IsV6();
    }
}

void ProbeLedger::Drop(NetAddress::Family family) {
    dropped_[family == NetAddress::Family::V6 ? 1 : 0] = true;
    for (std::uint32_t i = 0; i < book_.Hosts(); ++i)
        if (addresses_[i].family == family) book_.Abandon(i);
}

void ProbeLedger::Deal(std::size_t channels, std::size_t channels6) {
    channels_.assign(channels + channels6, Channel{});
    for (std::size_t c = channels; c < channels_.size(); ++c) channels_[c].family = NetAddress::Family::V6;
    std::size_t dealt = 0;
    std::size_t dealt6 = 0;
    for (std::uint32_t i = 0; i < book_.Hosts(); ++i) {
        if (book_.StepOf(i) != Step::NeedFirst) continue;
        // Each family counts on its own: with 2 IPv4 channels and 1 IPv6 one, hosts IPv4, IPv4,
        // IPv6, IPv4 go to channels 0, 1, 2, 0. A family with no channel must have no host left at
        // NeedFirst, or the remainder divides by zero.
        channelOf_[i] = addresses_[i].IsV6() ? static_cast<std::uint32_t>(channels + dealt6++ % channels6)
                                             : static_cast<std::uint32_t>(dealt++ % channels);
        channels_[channelOf_[i]].hosts.push_back(i);
    }
}

std::uint32_t ProbeLedger::Capacity(std::size_t channel) const {
    return static_cast<std::uint32_t>(2 * channels_[channel].hosts.size());
}

void ProbeLedger::NumberChannel(std::size_t channel, std::uint16_t firstSequence) {
    // Read before AddChannel enlarges the map: channels of 3 and 2 hosts get requests 0 to 5 and 6
    // to 9. The map numbers its channels in calling order and Reply searches it by this ledger's
    // index, so skipping a channel would mix them up.
    channels_[channel].firstRequest = sequences_.Capacity();
    sequences_.AddChannel(firstSequence, Capacity(channel));
    requests_.resize(sequences_.Capacity());
}

void ProbeLedger::Abandon() {
    channels_.clear();
    // An empty map counts no request as open, so numbers left in expiries_ are later dropped
    // without touching the book.
    sequences_ = SequenceMap();
    book_.Abandon();
}

void ProbeLedger::WithoutEcho() { book_.WithoutEcho(); }

void ProbeLedger::GiveUpQueued() {
    for (Channel& c : channels_) {
        c.seconds.clear();
        // With the cursor at the end and no seconds, HasWork is false; requests already out stay
        // in expiries_.
        c.nextFirst = c.hosts.size();
    }
    book_.GiveUp();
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

// The cursor stays on the host returned, so asking again gives the same one until PopFirst.
std::optional<std::uint32_t> ProbeLedger::NextFirst(std::size_t channel) {
    Channel& c = channels_[channel];
    while (c.nextFirst < c.hosts.size() && book_.StepOf(c.hosts[c.nextFirst]) != Step::NeedFirst) ++c.nextFirst;
    if (c.nextFirst == c.hosts.size()) return std::nullopt;
    return c.hosts[c.nextFirst];
}

std::size_t ProbeLedger::FirstsQueued() const {
    std::size_t count = 0;
    for (const Channel& c : channels_)
        for (std::size_t i = c.nextFirst; i < c.hosts.size(); ++i) count += book_.StepOf(c.hosts[i]) == Step::NeedFirst;
    return count;
}

std::optional<std::uint32_t> ProbeLedger::PeekFirst(std::size_t channel) const {
    const Channel& c = channels_[channel];
    for (std::size_t i = c.nextFirst; i < c.hosts.size(); ++i)
        if (book_.StepOf(c.hosts[i]) == Step::NeedFirst) return c.hosts[i];
    return std::nullopt;
}

ProbeLedger::Outgoing ProbeLedger::Next(std::uint32_t host) const {
    const std::uint32_t channel = channelOf_[host];
    const Channel& c = channels_[channel];
    // The number is not used up here: Sent for this host must come before another send on the
    // channel is recorded, or the number sent and the request recorded differ.
    return {channel, addresses_[host], book_.TcpPort(host), sequences_.SequenceOf(c.firstRequest + c.used)};
}

std::uint32_t ProbeLedger::Sent(std::uint32_t host, Clock::time_point sentAt, bool partial) {
    Channel& c = channels_[channelOf_[host]];
    const std::uint32_t index = c.firstRequest + c.used++;
    requests_[index] = {host, sentAt + kReplyTimeout};
    sequences_.Open(index);
    // ExpireNext relies on this order, so sentAt must not go backwards from one call to the next.
    expiries_.push_back(index);
    book_.Sent(host, partial);
    return index;
}

void ProbeLedger::Refused(std::uint32_t host) { book_.Refused(host); }

// A rejected reply leaves the request open, to be answered properly or to expire.
std::optional<std::uint32_t> ProbeLedger::Reply(std::size_t channel, std::uint16_t sequence, const NetAddress& source,
                                                std::optional<Clock::time_point> arrived) {
    // Late, repeated and strangers' numbers name no open request.
    const auto index = sequences_.Find(channel, sequence);
    if (!index) return std::nullopt;
    const Request& request = requests_[*index];
    // Only the machine asked answers for itself: a reply from another
    // address (a group's member, when a group was asked; a link-local
    // address seen on another card than its zone's) is none. No machine
    // replies from a group address.
    if (source.IsMulticast() || source != addresses_[request.host]) return std::nullopt;
    // Replies are read before requests expire, so one read late
    // counts; its arrival decides whether it was in time.
    if (arrived && *arrived > request.deadline) return std::nullopt;
    Answered(*index);
    return index;
}

bool ProbeLedger::Answer(std::uint32_t request) {
    if (!sequences_.IsOpen(request)) return false;
    Answered(request);
    return true;
}

void ProbeLedger::Answered(std::uint32_t index) {
    // Once closed, a repeated reply cannot queue the host twice. The number stays in expiries_
    // until ExpireNext discards it.
    sequences_.Close(index);
    const std::uint32_t host = requests_[index].host;
    if (book_.Answered(host)) channels_[channelOf_[host]].seconds.push_back(host);
}

std::optional<std::uint32_t> ProbeLedger::ExpireNext(Clock::time_point drained) {
    while (!expiries_.empty()) {
        const std::uint32_t index = expiries_.front();
        if (sequences_.IsOpen(index)) {
            // A request due at 500 ms stays open while drained is 500 ms, as Reply still accepts
            // an arrival exactly on the deadline. Later entries are due no earlier, so the search
            // ends here.
            if (requests_[index].deadline >= drained) return std::nullopt;
            expiries_.pop_front();
            sequences_.Close(index);
            book_.Unanswered(requests_[index].host);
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

std::vector<ProbeAnswer> ProbeLedger::Answers() const { return book_.Answers(); }
