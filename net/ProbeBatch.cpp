#include "net/ProbeBatch.h"

#include <linux/icmp.h>  // ICMP_FILTER
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <utility>

#include "base/UniqueFd.h"
#include "net/Diagnostics.h"
#include "net/EchoPacket.h"
#include "net/EchoSocket.h"
#include "net/ProbeAddress.h"
#include "net/SequenceMap.h"
#include "net/TcpKnock.h"

namespace {

using Clock = std::chrono::steady_clock;
using ArrivalClock = std::chrono::system_clock;  // the kernel stamps arrivals on it

// The epoll tag of the TCP knocks, beside the sockets' channel numbers.
constexpr std::uint32_t kKnocksTag = 0xFFFFFFFFu;

}  // namespace

struct ProbeBatch::State {
    enum class Phase { Invalid, NeedFirst, AwaitFirst, NeedSecond, AwaitSecond, Finished };

    struct Host {
        std::uint32_t address = 0;
        std::uint16_t tcpPort = 0;
        std::uint32_t channel = 0;  // both requests go over this socket
        Phase phase = Phase::Invalid;
        bool answered = false;
    };

    struct Request {
        std::uint32_t host = 0;
        Clock::time_point deadline;
        ArrivalClock::time_point lastArrival;  // the same deadline, for the kernel's stamps
    };

    // One socket with its share of the hosts.
    struct Channel {
        std::vector<std::uint32_t> hosts;   // in list order
        std::size_t nextFirst = 0;          // into `hosts`
        std::deque<std::uint32_t> seconds;  // hosts whose second request is due
        std::uint32_t firstRequest = 0;     // its run of request numbers
        std::uint32_t used = 0;
        bool receives = true;  // raw sockets: only the first one reads
        bool blocked = false;  // send buffer full
        bool watched = false;  // waiting for it to become writable
        bool sentSinceWake = true;
        bool wokeWritable = false;
        Clock::time_point retryAt{};

        bool HasWork() const { return !seconds.empty() || nextFirst < hosts.size(); }
    };

    ProbeBatchOptions options;
    std::vector<Host> hosts;
    std::vector<EchoSocket> sockets;  // socket i is channel i of `sequences`
    std::vector<Channel> channels;
    SequenceMap sequences;
    std::vector<Request> requests;  // indexed by request number
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReceiveSize);
    UniqueFd epoll;
    TcpKnocks knocks;  // tagged with request numbers
    bool raw = false;

    std::size_t nextChannel = 0;         // round robin for first requests
    std::deque<std::uint32_t> expiries;  // requests in sending order = deadline order
    Clock::time_point nextSendAt{};
    std::size_t unfinished = 0;
    // Reading goes socket by socket and may stop half way for the budget;
    // every reply that arrived before `drained` has been read.
    std::size_t drainCursor = 0;
    Clock::time_point passStart{};
    Clock::time_point drained{};
    bool unfinishedWork = false;  // the last Advance ran out of budget

    void Finish(std::uint32_t host, bool answered) {
        hosts[host].phase = Phase::Finished;
        hosts[host].answered = answered;
        --unfinished;
    }

    void Accept(std::size_t channel, std::uint16_t sequence, const EchoReplyFields& fields,
                const EchoSocket::Received& got) {
        // Late, repeated and strangers' numbers name no open request.
        const auto index = sequences.Find(channel, sequence);
        if (!index) return;
        const Request& request = requests[*index];
        const EchoExpect expect{hosts[request.host].address, sockets[channel].Identifier(), sequence};
        if (!IsExpectedReply(fields, got.source, expect)) return;
        // Replies are read before requests expire, so one read late
        // counts; its arrival decides whether it was in time.
        if (got.arrived && *got.arrived > request.lastArrival) return;
        Answered(*index);
    }

    // The request `index` was answered, by an echo reply or on its TCP port.
    void Answered(std::uint32_t index) {
        sequences.Close(index);
        knocks.Cancel(index);
        const Request& request = requests[index];
        Host& host = hosts[request.host];
        if (host.phase == Phase::AwaitFirst) {
            host.phase = Phase::NeedSecond;
            channels[host.channel].seconds.push_back(request.host);
        } else {
            Finish(request.host, true);
        }
    }

    // False when the budget ran out before every socket was read empty.
    bool Drain(Clock::time_point budgetEnd) {
        if (drainCursor == 0) passStart = Clock::now();
        for (; drainCursor < sockets.size(); ++drainCursor) {
            if (!channels[drainCursor].receives) continue;
            const EchoSocket& sock = sockets[drainCursor];
            for (unsigned n = 0;; ++n) {
                if (n % 16 == 15 && Clock::now() >= budgetEnd) return false;
                const auto got = sock.Receive(buffer.data(), buffer.size());
                if (!got) break;
                const auto fields = ParseEchoReply(buffer.data(), got->length, raw);
                if (!fields) continue;
                if (!raw) {
                    if (fields->identifier == sock.Identifier())
                        Accept(drainCursor, fields->sequence, *fields, *got);
                    continue;
                }
                // A raw socket sees every reply: the identifier and sequence
                // number tell whose it is.
                for (std::size_t c = 0; c < sockets.size(); ++c)
                    if (sockets[c].Identifier() == fields->identifier)
                        Accept(c, fields->sequence, *fields, *got);
            }
        }
        for (const std::uint32_t index : knocks.Collect())
            if (sequences.IsOpen(index)) Answered(index);
        drainCursor = 0;
        drained = passStart;
        return true;
    }

    void Expire() {
        while (!expiries.empty()) {
            const std::uint32_t index = expiries.front();
            if (sequences.IsOpen(index)) {
                if (requests[index].deadline >= drained) break;
                sequences.Close(index);
                knocks.Cancel(index);
                Finish(requests[index].host, false);
            }
            expiries.pop_front();
        }
    }

    void Watch(std::size_t channel, bool writable) {
        Channel& c = channels[channel];
        if (c.watched == writable) return;
        epoll_event event{};
        event.events = (c.receives ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
        event.data.u32 = static_cast<std::uint32_t>(channel);
        ::epoll_ctl(epoll.Get(), EPOLL_CTL_MOD, sockets[channel].Fd(), &event);
        c.watched = writable;
    }

    // A full send buffer empties as the kernel sends or drops what it holds
    // (a request waiting for a neighbour entry stays up to seconds). The
    // socket waits until it is writable, with a timer behind it. When it
    // reported writable and still refused, the buffer was not the cause and
    // watching would wake us at once again: the timer alone retries then.
    void Block(std::size_t channel, Clock::time_point now) {
        Channel& c = channels[channel];
        const bool spurious = c.wokeWritable && !c.sentSinceWake;
        c.blocked = true;
        c.retryAt = now + std::chrono::milliseconds(spurious ? 5 : 100);
        Watch(channel, !spurious);
        c.sentSinceWake = false;
        c.wokeWritable = false;
    }

    void Unblock(Clock::time_point now) {
        if (std::none_of(channels.begin(), channels.end(), [](const Channel& c) { return c.blocked; })) return;
        epoll_event events[256];
        const int n = ::epoll_wait(epoll.Get(), events, 256, 0);
        for (int i = 0; i < n; ++i) {
            const std::uint32_t channel = events[i].data.u32;
            if (channel < channels.size() && (events[i].events & EPOLLOUT) && channels[channel].blocked) {
                channels[channel].blocked = false;
                channels[channel].wokeWritable = true;
            }
        }
        for (std::size_t i = 0; i < channels.size(); ++i) {
            if (channels[i].blocked && channels[i].retryAt <= now) channels[i].blocked = false;
            if (!channels[i].blocked) Watch(i, false);
        }
    }

    enum class SendResult { Sent, Refused, Busy };

    SendResult SendTo(std::uint32_t hostIndex, bool second) {
        Host& host = hosts[hostIndex];
        Channel& channel = channels[host.channel];
        const std::uint32_t index = channel.firstRequest + channel.used;
        const EchoSocket& sock = sockets[host.channel];
        const Clock::time_point sentAt = Clock::now();
        const ArrivalClock::time_point stampedAt = ArrivalClock::now();
        int error = 0;
        bool sent = sock.Send(host.address, sequences.SequenceOf(index), &error);
        // A ping socket reports a full buffer as EAGAIN; its ENOBUFS means
        // the kernel dropped the request on the way out (a full neighbour
        // table, a full device queue), which a raw socket does silently. As
        // there, the host stays silent unless a reply comes.
        if (!sent && error == ENOBUFS && sock.GetKind() == EchoSocket::Kind::Ping) sent = true;
        if (!sent) {
            if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
                Block(host.channel, sentAt);
                return SendResult::Busy;
            }
            // Anything else (no route, ...) means no answer can come, as for
            // a single probe.
            Finish(hostIndex, false);
            return SendResult::Refused;
        }
        ++channel.used;
        channel.sentSinceWake = true;
        requests[index] = {hostIndex, sentAt + kReplyTimeout, stampedAt + kReplyTimeout};
        sequences.Open(index);
        if (host.tcpPort != 0) knocks.Start(index, host.address, host.tcpPort);
        expiries.push_back(index);
        host.phase = second ? Phase::AwaitSecond : Phase::AwaitFirst;
        return SendResult::Sent;
    }

    // Second requests leave as soon as their reply has been read; their rate
    // is bounded by the paced first requests that caused them. First requests
    // take one pace slot each; all whose slot has passed go now, round robin
    // over the sockets that have room. False when the budget ran out.
    bool SendDue(Clock::time_point budgetEnd) {
        Clock::time_point now = Clock::now();
        Unblock(now);
        for (std::size_t i = 0; i < channels.size(); ++i) {
            Channel& c = channels[i];
            while (!c.blocked && !c.seconds.empty()) {
                if (SendTo(c.seconds.front(), true) == SendResult::Busy) break;
                c.seconds.pop_front();
                if (Clock::now() >= budgetEnd) return false;
            }
        }
        // A pause of the caller (a busy event loop) does not bunch up more
        // than a few milliseconds' worth of first requests.
        nextSendAt = std::max(nextSendAt, now - std::chrono::milliseconds(10));
        while (nextSendAt <= now) {
            std::size_t tried = 0;
            for (; tried < channels.size(); ++tried) {
                Channel& c = channels[nextChannel];
                nextChannel = (nextChannel + 1) % channels.size();
                if (c.blocked) continue;
                while (c.nextFirst < c.hosts.size() && hosts[c.hosts[c.nextFirst]].phase != Phase::NeedFirst)
                    ++c.nextFirst;
                if (c.nextFirst < c.hosts.size()) {
                    if (SendTo(c.hosts[c.nextFirst], false) == SendResult::Busy) continue;
                    ++c.nextFirst;
                    break;
                }
            }
            if (tried == channels.size()) break;  // nothing sendable now
            nextSendAt += options.pace;
            now = Clock::now();
            if (now >= budgetEnd) return nextSendAt > now;
        }
        return true;
    }

    // Hosts are dealt out over the sockets in turn, so that a run of
    // sleeping machines shares its burden; each socket has room for two
    // requests per host, so no socket repeats a sequence number. False when
    // a socket does not open (reported).
    bool OpenSockets(std::size_t valid) {
        const std::size_t perSocketHosts = std::max<std::size_t>(1, options.requestsPerSocket / 2);
        std::size_t count = (valid + perSocketHosts - 1) / perSocketHosts;
        const std::size_t spread = std::min<std::size_t>(
            options.maxSockets, (valid + options.hostsPerSocket - 1) / options.hostsPerSocket);
        count = std::max({count, spread, std::size_t{1}});
        channels.resize(count);
        std::size_t dealt = 0;
        for (std::uint32_t i = 0; i < hosts.size(); ++i) {
            if (hosts[i].phase != Phase::NeedFirst) continue;
            hosts[i].channel = static_cast<std::uint32_t>(dealt++ % count);
            channels[hosts[i].channel].hosts.push_back(i);
        }

        epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
        if (!epoll.Valid()) {
            ReportOpenFailure(errno);
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            int error = 0;
            std::optional<EchoSocket> sock = EchoSocket::Open(&error);
            if (!sock) {
                ReportOpenFailure(error);
                return false;
            }
            raw = sock->GetKind() == EchoSocket::Kind::Raw;
            Channel& channel = channels[i];
            // A raw socket gets a copy of every reply, so one reads for all;
            // the others only send and keep nothing.
            channel.receives = !raw || i == 0;
            if (!channel.receives) {
                icmp_filter none{};
                none.data = ~0u;
                ::setsockopt(sock->Fd(), SOL_RAW, ICMP_FILTER, &none, sizeof none);
            }
            // Many replies can arrive between two reads; the default queue
            // holds only a few hundred. Requests to machines being resolved
            // stay in the send buffer. Forcing past the limits needs
            // CAP_NET_ADMIN.
            const int want = 4 << 20;
            if (channel.receives &&
                ::setsockopt(sock->Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
                ::setsockopt(sock->Fd(), SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
            const int send = options.sendBuffer;
            if (send > 0 && ::setsockopt(sock->Fd(), SOL_SOCKET, SO_SNDBUFFORCE, &send, sizeof send) != 0)
                ::setsockopt(sock->Fd(), SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
            const auto capacity = static_cast<std::uint32_t>(2 * channel.hosts.size());
            const EchoTags tags = AllocateEchoTags(capacity);
            sock->SetIdentifier(tags.rawIdentifier);
            channel.firstRequest = sequences.Capacity();
            sequences.AddChannel(tags.firstSequence, capacity);
            epoll_event event{};
            event.events = channel.receives ? EPOLLIN : 0u;
            event.data.u32 = static_cast<std::uint32_t>(i);
            if (::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, sock->Fd(), &event) != 0) {
                ReportOpenFailure(errno);
                return false;
            }
            sockets.push_back(std::move(*sock));
        }
        if (knocks.Fd() >= 0) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u32 = kKnocksTag;
            ::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, knocks.Fd(), &event);
        }
        requests.resize(sequences.Capacity());
        return true;
    }
};

namespace {

std::vector<ProbeTarget> EchoOnly(std::vector<std::string> ips) {
    std::vector<ProbeTarget> targets;
    targets.reserve(ips.size());
    for (auto& ip : ips) targets.push_back({std::move(ip), 0});
    return targets;
}

}  // namespace

ProbeBatch::ProbeBatch(std::vector<std::string> ips) : ProbeBatch(EchoOnly(std::move(ips)), {}) {}

ProbeBatch::ProbeBatch(std::vector<std::string> ips, const ProbeBatchOptions& options)
    : ProbeBatch(EchoOnly(std::move(ips)), options) {}

ProbeBatch::ProbeBatch(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = options;
    if (s.options.requestsPerSocket == 0 || s.options.requestsPerSocket > SequenceMap::kMaxPerChannel)
        s.options.requestsPerSocket = SequenceMap::kMaxPerChannel;
    s.options.hostsPerSocket = std::max<std::uint32_t>(1, s.options.hostsPerSocket);
    s.hosts.resize(targets.size());

    std::size_t valid = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::optional<std::uint32_t> address = ProbeAddress(targets[i].ip);
        if (!address) {
            ReportUsage(targets[i].ip);  // once: the rule never probes such a host twice
            continue;
        }
        s.hosts[i].address = *address;
        s.hosts[i].tcpPort = targets[i].tcpPort;
        s.hosts[i].phase = State::Phase::NeedFirst;
        ++valid;
    }
    s.unfinished = valid;
    if (valid == 0) return;

    if (!s.OpenSockets(valid)) {
        s.sockets.clear();
        s.channels.clear();
        s.epoll.Reset();
        s.sequences = SequenceMap();
        for (std::size_t i = 0; i < s.hosts.size(); ++i)
            if (s.hosts[i].phase == State::Phase::NeedFirst) s.Finish(static_cast<std::uint32_t>(i), false);
        return;
    }
    s.nextSendAt = Clock::now();
    s.drained = s.nextSendAt;
    Advance();
}

ProbeBatch::~ProbeBatch() = default;

int ProbeBatch::Fd() const {
    const State& s = *state_;
    if (Done() || s.sockets.empty()) return -1;
    return s.epoll.Get();
}

std::chrono::steady_clock::time_point ProbeBatch::NextDeadline() const {
    const State& s = *state_;
    Clock::time_point next = Clock::time_point::max();
    if (Done()) return next;
    if (s.unfinishedWork) return Clock::now();
    bool firstsWaiting = false;
    for (const State::Channel& c : s.channels) {
        if (!c.HasWork()) continue;
        if (c.blocked) {
            next = std::min(next, c.retryAt);
        } else if (!c.seconds.empty()) {
            return Clock::now();
        } else {
            firstsWaiting = true;
        }
    }
    if (firstsWaiting) next = std::min(next, s.nextSendAt);
    for (const std::uint32_t index : s.expiries) {
        if (s.sequences.IsOpen(index)) {
            next = std::min(next, s.requests[index].deadline);
            break;
        }
    }
    return next;
}

void ProbeBatch::Advance() {
    State& s = *state_;
    if (Done()) return;
    const Clock::time_point budgetEnd = Clock::now() + s.options.advanceBudget;
    const bool read = s.Drain(budgetEnd);
    s.Expire();
    s.unfinishedWork = !read || !s.SendDue(budgetEnd);
}

bool ProbeBatch::Done() const { return state_->unfinished == 0; }

std::vector<bool> ProbeBatch::Results() const {
    std::vector<bool> results;
    results.reserve(state_->hosts.size());
    for (const State::Host& host : state_->hosts) results.push_back(host.answered);
    return results;
}

std::vector<bool> ProbeHosts(const std::vector<std::string>& ips) {
    return ProbeHosts(EchoOnly(ips));
}

std::vector<bool> ProbeHosts(const std::vector<ProbeTarget>& targets) {
    // The pace is 100 us; the default 50 us timer slack would stretch every
    // wait by half. Only this thread's slack changes, and only meanwhile.
    struct PreciseTimers {
        long saved = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        PreciseTimers() { ::prctl(PR_SET_TIMERSLACK, 1000, 0, 0, 0); }
        ~PreciseTimers() {
            if (saved > 0) ::prctl(PR_SET_TIMERSLACK, saved, 0, 0, 0);
        }
    } precise;
    ProbeBatch batch(targets, {});
    while (!batch.Done()) {
        WaitReadable(batch.Fd(), batch.NextDeadline());
        batch.Advance();
    }
    return batch.Results();
}
