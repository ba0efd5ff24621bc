#include "net/ProbeBatch.h"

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

namespace {

using Clock = std::chrono::steady_clock;
using ArrivalClock = std::chrono::system_clock;  // the kernel stamps arrivals on it

}  // namespace

struct ProbeBatch::State {
    enum class Phase { Invalid, NeedFirst, AwaitFirst, NeedSecond, AwaitSecond, Finished };

    struct Host {
        std::uint32_t address = 0;
        Phase phase = Phase::Invalid;
        bool answered = false;
    };

    struct Request {
        std::uint32_t host = 0;
        Clock::time_point deadline;
        ArrivalClock::time_point lastArrival;  // the same deadline, for the kernel's stamps
    };

    ProbeBatchOptions options;
    std::vector<Host> hosts;
    std::vector<EchoSocket> sockets;  // socket i is channel i of `sequences`
    SequenceMap sequences;
    std::vector<Request> requests;  // grows by one per request sent
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReceiveSize);
    UniqueFd epoll;  // only when there is more than one socket

    std::size_t nextFirst = 0;            // next host whose first request is due
    std::deque<std::uint32_t> seconds;    // hosts whose second request is due
    std::deque<std::uint32_t> expiries;   // requests in sending order = deadline order
    Clock::time_point nextSendAt{};
    std::size_t unfinished = 0;

    void Finish(std::uint32_t host, bool answered) {
        hosts[host].phase = Phase::Finished;
        hosts[host].answered = answered;
        --unfinished;
    }

    void SkipToNextFirst() {
        while (nextFirst < hosts.size() && hosts[nextFirst].phase != Phase::NeedFirst) ++nextFirst;
    }

    void Drain() {
        for (std::size_t channel = 0; channel < sockets.size(); ++channel) {
            const EchoSocket& sock = sockets[channel];
            const bool raw = sock.GetKind() == EchoSocket::Kind::Raw;
            while (const auto got = sock.Receive(buffer.data(), buffer.size())) {
                const auto fields = ParseEchoReply(buffer.data(), got->length, raw);
                if (!fields || fields->identifier != sock.Identifier()) continue;
                // Late, repeated and strangers' numbers name no open request.
                const auto index = sequences.Find(channel, fields->sequence);
                if (!index) continue;
                const Request& request = requests[*index];
                const EchoExpect expect{hosts[request.host].address, sock.Identifier(),
                                        fields->sequence};
                if (!IsExpectedReply(*fields, got->source, expect)) continue;
                // Replies are read before requests expire, so one read late
                // counts; its arrival decides whether it was in time.
                if (got->arrived && *got->arrived > request.lastArrival) continue;
                sequences.Close(*index);
                Host& host = hosts[request.host];
                if (host.phase == Phase::AwaitFirst) {
                    host.phase = Phase::NeedSecond;
                    seconds.push_back(request.host);
                } else {
                    Finish(request.host, true);
                }
            }
        }
    }

    void Expire(Clock::time_point now) {
        while (!expiries.empty()) {
            const std::uint32_t index = expiries.front();
            if (sequences.IsOpen(index)) {
                if (requests[index].deadline > now) break;
                sequences.Close(index);
                Finish(requests[index].host, false);
            }
            expiries.pop_front();
        }
    }

    enum class SendResult { Sent, Refused, Busy };

    SendResult SendTo(std::uint32_t hostIndex, bool second) {
        Host& host = hosts[hostIndex];
        const auto index = static_cast<std::uint32_t>(requests.size());
        const EchoSocket& sock = sockets[sequences.ChannelOf(index)];
        const Clock::time_point sentAt = Clock::now();
        const ArrivalClock::time_point stampedAt = ArrivalClock::now();
        int error = 0;
        if (!sock.Send(host.address, sequences.SequenceOf(index), &error)) {
            // A full queue clears by itself; anything else (no route, ...)
            // means no answer can come, as for a single probe.
            if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) return SendResult::Busy;
            Finish(hostIndex, false);
            return SendResult::Refused;
        }
        requests.push_back({hostIndex, sentAt + kReplyTimeout, stampedAt + kReplyTimeout});
        sequences.Open(index);
        expiries.push_back(index);
        host.phase = second ? Phase::AwaitSecond : Phase::AwaitFirst;
        return SendResult::Sent;
    }

    // Second requests leave as soon as their reply has been read; their rate
    // is bounded by the paced first requests that caused them. First requests
    // go one per pace interval at most.
    void SendDue(Clock::time_point now) {
        while (!seconds.empty()) {
            if (SendTo(seconds.front(), true) == SendResult::Busy) {
                nextSendAt = now + options.pace;
                return;
            }
            seconds.pop_front();
        }
        SkipToNextFirst();
        if (nextFirst >= hosts.size() || now < nextSendAt) return;
        const Clock::time_point sentAt = Clock::now();
        if (SendTo(static_cast<std::uint32_t>(nextFirst), false) != SendResult::Busy) ++nextFirst;
        nextSendAt = sentAt + options.pace;
    }

    // Room for two requests per valid host, split so that no socket repeats
    // a sequence number. False when a socket does not open (reported).
    bool OpenSockets(std::size_t valid) {
        const std::size_t needed = 2 * valid;
        const std::size_t perSocket = options.requestsPerSocket;
        for (std::size_t first = 0; first < needed; first += perSocket) {
            int error = 0;
            std::optional<EchoSocket> sock = EchoSocket::Open(&error);
            if (!sock) {
                ReportOpenFailure(error);
                return false;
            }
            // Many replies can arrive between two reads; the default queue
            // holds only a few hundred. Forcing past rmem_max needs
            // CAP_NET_ADMIN.
            const int want = 4 << 20;
            if (::setsockopt(sock->Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
                ::setsockopt(sock->Fd(), SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
            const auto capacity = static_cast<std::uint32_t>(std::min(perSocket, needed - first));
            const EchoTags tags = AllocateEchoTags(capacity);
            sock->SetIdentifier(tags.rawIdentifier);
            sequences.AddChannel(tags.firstSequence, capacity);
            sockets.push_back(std::move(*sock));
        }
        requests.reserve(needed);
        if (sockets.size() > 1) {
            epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
            for (const EchoSocket& sock : sockets) {
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.fd = sock.Fd();
                if (epoll.Valid()) ::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, sock.Fd(), &event);
            }
        }
        return true;
    }
};

ProbeBatch::ProbeBatch(std::vector<std::string> ips) : ProbeBatch(std::move(ips), {}) {}

ProbeBatch::ProbeBatch(std::vector<std::string> ips, const ProbeBatchOptions& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = options;
    if (s.options.requestsPerSocket == 0 || s.options.requestsPerSocket > SequenceMap::kMaxPerChannel)
        s.options.requestsPerSocket = SequenceMap::kMaxPerChannel;
    s.hosts.resize(ips.size());

    std::size_t valid = 0;
    for (std::size_t i = 0; i < ips.size(); ++i) {
        const std::optional<std::uint32_t> address = ProbeAddress(ips[i]);
        if (!address) {
            ReportUsage(ips[i]);  // once: the rule never probes such a host twice
            continue;
        }
        s.hosts[i].address = *address;
        s.hosts[i].phase = State::Phase::NeedFirst;
        ++valid;
    }
    s.unfinished = valid;
    if (valid == 0) return;

    if (!s.OpenSockets(valid)) {
        s.sockets.clear();
        s.sequences = SequenceMap();
        for (std::size_t i = 0; i < s.hosts.size(); ++i)
            if (s.hosts[i].phase == State::Phase::NeedFirst) s.Finish(static_cast<std::uint32_t>(i), false);
        return;
    }
    s.nextSendAt = Clock::now();
    Advance();
}

ProbeBatch::~ProbeBatch() = default;

int ProbeBatch::Fd() const {
    const State& s = *state_;
    if (Done() || s.sockets.empty()) return -1;
    if (s.sockets.size() == 1) return s.sockets.front().Fd();
    return s.epoll.Get();
}

std::chrono::steady_clock::time_point ProbeBatch::NextDeadline() const {
    const State& s = *state_;
    Clock::time_point next = Clock::time_point::max();
    if (Done()) return next;
    if (!s.seconds.empty() || s.nextFirst < s.hosts.size()) next = s.nextSendAt;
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
    s.Drain();
    s.Expire(Clock::now());
    s.SendDue(Clock::now());
}

bool ProbeBatch::Done() const { return state_->unfinished == 0; }

std::vector<bool> ProbeBatch::Results() const {
    std::vector<bool> results;
    results.reserve(state_->hosts.size());
    for (const State::Host& host : state_->hosts) results.push_back(host.answered);
    return results;
}

std::vector<bool> ProbeHosts(const std::vector<std::string>& ips) {
    // The pace is 100 us; the default 50 us timer slack would stretch every
    // wait by half. Only this thread's slack changes, and only meanwhile.
    struct PreciseTimers {
        long saved = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        PreciseTimers() { ::prctl(PR_SET_TIMERSLACK, 1000, 0, 0, 0); }
        ~PreciseTimers() {
            if (saved > 0) ::prctl(PR_SET_TIMERSLACK, saved, 0, 0, 0);
        }
    } precise;
    ProbeBatch batch(ips);
    while (!batch.Done()) {
        WaitReadable(batch.Fd(), batch.NextDeadline());
        batch.Advance();
    }
    return batch.Results();
}
