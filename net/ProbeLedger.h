#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "inventory/Machines.h"
#include "net/NetAddress.h"
#include "net/NetTarget.h"
#include "net/SequenceMap.h"
#include "net/TwoProbeBook.h"

// The books of a batch: its hosts, where each stands in the two-probe rule
// (a TwoProbeBook), the requests out and their deadlines. No socket and no clock of its own:
// the batch tells it what it sent and read and when, so every rule here can
// be driven in a test with made-up times.
//
// Hosts are dealt over channels (one socket each), those of each address
// family over channels of their own: the IPv4 ones first, then the IPv6
// ones. A channel's requests are numbered in sending order; both requests
// of a host go over its channel.
//
// A host ends Answered, Silent or Unknown. Unknown: the probe could not ask
// as the rule asks (no echo socket, no TCP socket for its port, no room to
// send before the batch gave up), so silence says nothing about it.
class ProbeLedger {
public:
    using Clock = std::chrono::steady_clock;  // replies' arrivals too

    // Reads every address; one that names no host is reported and finished
    // at once, silent.
    explicit ProbeLedger(const std::vector<ProbeTarget>& targets);
    explicit ProbeLedger(const std::vector<NetTarget>& targets);

    // Hosts to probe: those with a valid address, of both families or one.
    std::size_t Valid() const { return book_.Valid(); }
    std::size_t Valid(NetAddress::Family family) const {
        if (dropped_[family == NetAddress::Family::V6 ? 1 : 0]) return 0;
        return family == NetAddress::Family::V6 ? valid6_ : book_.Valid() - valid6_;
    }
    // No echo socket of `family` can be had (a kernel without IPv6): its
    // hosts not asked yet are unknown, and no channel is dealt for them.
    // Before Deal, or before dealing again.
    void Drop(NetAddress::Family family);

    // Deals the hosts to probe over channels in turn, so that a run of
    // sleeping machines shares its burden: the IPv4 ones over `channels`,
    // the IPv6 ones over `channels6` more (each at least one where the
    // family has hosts). Dealing again starts afresh.
    void Deal(std::size_t channels, std::size_t channels6 = 0);
    std::size_t Channels() const { return channels_.size(); }
    NetAddress::Family FamilyOf(std::size_t channel) const { return channels_[channel].family; }
    // Requests a channel carries at most: two per host.
    std::uint32_t Capacity(std::size_t channel) const;
    // Gives channel after channel, from 0, its run of sequence numbers.
    void NumberChannel(std::size_t channel, std::uint16_t firstSequence);
    // No channel could be had: every host not yet asked finishes unknown.
    void Abandon();
    // No echo request can be sent: hosts without a TCP port, not yet asked,
    // finish unknown; the others are asked on their port alone.
    void WithoutEcho();
    // The batch's time is up: every host still waiting to be asked (first or
    // second request) finishes unknown, as does one whose first request is
    // answered from now on; second requests out run to their end.
    void GiveUpQueued();
    // Hosts waiting for a request to be sent.
    bool Queued() const;
    // Hosts not asked at all yet.
    std::size_t FirstsQueued() const;

    // Hosts waiting on a channel: the front of those whose second request is
    // due, and the next one still to be asked first (hosts no longer waiting
    // for their first request are passed over). Pop once the send was tried
    // and did not have to wait.
    std::optional<std::uint32_t> DueSecond(std::size_t channel) const;
    void PopSecond(std::size_t channel) { channels_[channel].seconds.pop_front(); }
    std::optional<std::uint32_t> NextFirst(std::size_t channel);
    // The same without passing anything over.
    std::optional<std::uint32_t> PeekFirst(std::size_t channel) const;
    void PopFirst(std::size_t channel) { ++channels_[channel].nextFirst; }
    bool SecondsDue(std::size_t channel) const { return !channels_[channel].seconds.empty(); }
    bool HasWork(std::size_t channel) const {
        const Channel& c = channels_[channel];
        return !c.seconds.empty() || c.nextFirst < c.hosts.size();
    }

    // What a host's next request is: its channel, address, port to knock at
    // and sequence number.
    struct Outgoing {
        std::size_t channel = 0;
        NetAddress address;
        std::uint16_t tcpPort = 0;
        std::uint16_t sequence = 0;
    };
    Outgoing Next(std::uint32_t host) const;
    // The request Next described left at `sentAt`; gives its number.
    // Awaited for kReplyTimeout. Partial: only part of it could be sent (the
    // knock without the echo request, or the other way round), so that its
    // going unanswered says nothing.
    std::uint32_t Sent(std::uint32_t host, Clock::time_point sentAt, bool partial = false);
    // Part of the request `request` could not be sent after all.
    void Partial(std::uint32_t request) { book_.Partial(requests_[request].host); }
    // The send failed for good: no answer can come.
    void Refused(std::uint32_t host);

    // An echo reply read on `channel`: the request it answers, closed now;
    // nothing when it answers none (late, repeated, a stranger's, from
    // another sender (a group's member for a group asked), or arrived after
    // its deadline). An unstamped reply counts by when it was read.
    std::optional<std::uint32_t> Reply(std::size_t channel, std::uint16_t sequence, const NetAddress& source,
                                       std::optional<Clock::time_point> arrived);
    // The request answered on its TCP port; false when it was no longer open.
    bool Answer(std::uint32_t request);

    // With every reply that arrived before `drained` read: the next open
    // request whose deadline lies before it, closed now and its host
    // finished silent (unknown for a partial request); nothing when there
    // is none.
    std::optional<std::uint32_t> ExpireNext(Clock::time_point drained);
    // The request ExpireNext would close next, left open; nothing when none.
    std::optional<std::uint32_t> NextToExpire(Clock::time_point drained) const;
    // The host a request asked.
    std::uint32_t HostOf(std::uint32_t request) const { return requests_[request].host; }
    const NetAddress& AddressOf(std::uint32_t host) const { return addresses_[host]; }
    // The earliest deadline of an open request; time_point::max() for none.
    Clock::time_point NextExpiry() const;

    bool Done() const { return book_.Done(); }
    // Element i: what became of host i.
    std::vector<ProbeAnswer> Answers() const;

private:
    using Step = TwoProbeBook::Step;

    struct Request {
        std::uint32_t host = 0;
        Clock::time_point deadline;
    };

    struct Channel {
        std::vector<std::uint32_t> hosts;   // in list order
        std::size_t nextFirst = 0;          // into `hosts`
        std::deque<std::uint32_t> seconds;  // hosts whose second request is due
        std::uint32_t firstRequest = 0;     // its run of request numbers
        std::uint32_t used = 0;
        NetAddress::Family family = NetAddress::Family::V4;
    };

    void Answered(std::uint32_t request);

    TwoProbeBook book_;
    std::vector<NetAddress> addresses_;  // by host
    std::size_t valid6_ = 0;
    bool dropped_[2] = {false, false};  // by family
    std::vector<std::uint32_t> channelOf_;  // by host: both its requests go over this socket
    std::vector<Channel> channels_;
    SequenceMap sequences_;
    std::vector<Request> requests_;       // indexed by request number
    std::deque<std::uint32_t> expiries_;  // requests in sending order = deadline order
};
