#include "net/Probe.h"

#include <arpa/inet.h>
#include <linux/icmp.h>  // ICMP_FILTER; the packet itself is read byte by byte
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <utility>

#include "base/UniqueFd.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kTypeEchoReply = 0;
constexpr std::uint8_t kTypeEchoRequest = 8;
constexpr auto kReplyTimeout = std::chrono::milliseconds(500);
// A raw socket hands over the IPv4 header too: up to 60 bytes (IHL 15).
constexpr std::size_t kMaxIpHeader = 60;
constexpr std::size_t kReceiveSize = kReplyBufferSize + kMaxIpHeader;

std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

void PrintUsage(const std::string& ip) { std::printf("usage: %s IP address\n", ip.c_str()); }

void PrintOpenFailure(int error) {
    std::printf("\tUnable to open handle.\n");
    std::printf("IcmpCreatefile returned error: %ld\n", static_cast<long>(error));
}

// Identifier and sequence numbers handed out process-wide, so that probers
// running at once in this process never send the same pair. A block never
// straddles two identifiers. Another process starts from its own pid.
struct EchoTags {
    std::uint16_t rawIdentifier = 0;
    std::uint16_t firstSequence = 0;
};

EchoTags AllocateEchoTags(std::uint32_t count) {
    static std::atomic<std::uint32_t> next{0};
    std::uint32_t current = next.load(std::memory_order_relaxed);
    std::uint32_t start = 0;
    do {
        const std::uint32_t room = 0x10000u - (current & 0xFFFFu);
        start = room >= count ? current : (current | 0xFFFFu) + 1;
    } while (!next.compare_exchange_weak(current, start + count, std::memory_order_relaxed));
    return {static_cast<std::uint16_t>(static_cast<std::uint32_t>(::getpid()) + (start >> 16)),
            static_cast<std::uint16_t>(start & 0xFFFFu)};
}

struct Received {
    ssize_t length = -1;  // bytes in the buffer, -1 when the queue is empty
    std::uint32_t source = 0;
};

// One datagram without waiting; EINTR is retried, any other error means
// "nothing more to read now" (a pending socket error is consumed by it).
Received ReceiveOne(int fd, std::uint8_t* buffer, std::size_t size) {
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, size, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        return {n, from.sin_addr.s_addr};
    }
}

bool SendRequest(int fd, std::uint32_t address, std::uint16_t identifier, std::uint16_t sequence,
                 int* error) {
    const auto request = BuildEchoRequest(identifier, sequence);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    for (;;) {
        const ssize_t n = ::sendto(fd, request.data(), request.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n == static_cast<ssize_t>(request.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        *error = n < 0 ? errno : EMSGSIZE;
        return false;
    }
}

timespec ToTimespec(Clock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

// ---- Packet bytes ----

std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t len) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < len; i += 2) sum += Read16(data + i);
    if (i < len) sum += static_cast<std::uint32_t>(data[i]) << 8;  // RFC 1071: pad with zero
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, kEchoRequestSize> BuildEchoRequest(std::uint16_t identifier,
                                                            std::uint16_t sequence) {
    std::array<std::uint8_t, kEchoRequestSize> packet{};
    packet[0] = kTypeEchoRequest;
    packet[1] = 0;
    packet[4] = static_cast<std::uint8_t>(identifier >> 8);
    packet[5] = static_cast<std::uint8_t>(identifier);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence);
    static constexpr char kData[] = "Data Buffer";
    std::memcpy(packet.data() + 8, kData, sizeof kData - 1);  // the rest stays zero
    const std::uint16_t sum = InternetChecksum(packet.data(), packet.size());
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);
    return packet;
}

std::optional<EchoReplyFields> ParseEchoReply(const std::uint8_t* data, std::size_t len,
                                              bool hasIpHeader) {
    if (hasIpHeader) {
        if (len < 20) return std::nullopt;
        if ((data[0] >> 4) != 4) return std::nullopt;
        const std::size_t headerLen = static_cast<std::size_t>(data[0] & 0x0F) * 4;
        if (headerLen < 20 || headerLen > len) return std::nullopt;
        data += headerLen;
        len -= headerLen;
    }
    if (len < 8) return std::nullopt;
    if (data[0] != kTypeEchoReply || data[1] != 0) return std::nullopt;
    // A ping socket's data was checked by the kernel before it was queued.
    if (hasIpHeader && InternetChecksum(data, len) != 0) return std::nullopt;
    return EchoReplyFields{Read16(data + 4), Read16(data + 6)};
}

std::optional<std::uint16_t> DecodeEchoReply(const std::uint8_t* data, std::size_t len,
                                             bool hasIpHeader, std::uint32_t source,
                                             const EchoExpect& expect) {
    const auto fields = ParseEchoReply(data, len, hasIpHeader);
    if (!fields) return std::nullopt;
    // A ping socket sorts replies by identifier only, never by sender.
    if (source != expect.source) return std::nullopt;
    if (fields->identifier != expect.identifier) return std::nullopt;
    if (expect.sequence && fields->sequence != *expect.sequence) return std::nullopt;
    return fields->sequence;
}

// ---- EchoSocket ----

EchoSocket::EchoSocket(int fd, Kind kind, std::uint16_t identifier)
    : fd_(fd), kind_(kind), identifier_(identifier) {}

EchoSocket::EchoSocket(EchoSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), kind_(other.kind_), identifier_(other.identifier_) {}

EchoSocket& EchoSocket::operator=(EchoSocket&& other) noexcept {
    if (this != &other) {
        UniqueFd old(fd_);
        fd_ = std::exchange(other.fd_, -1);
        kind_ = other.kind_;
        identifier_ = other.identifier_;
    }
    return *this;
}

EchoSocket::~EchoSocket() { UniqueFd closing(fd_); }

void EchoSocket::SetIdentifier(std::uint16_t id) {
    // On a ping socket the kernel writes the local port over the identifier.
    if (kind_ == Kind::Raw) identifier_ = id;
}

std::optional<EchoSocket> EchoSocket::Open(int* error) {
    UniqueFd ping(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (ping.Valid()) {
        // Binding to port 0 makes the kernel pick the identifier now, so that
        // it can be read back and matched against replies.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        socklen_t localLen = sizeof local;
        if (::bind(ping.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(ping.Get(), reinterpret_cast<sockaddr*>(&local), &localLen) != 0) {
            *error = errno;
            return std::nullopt;
        }
        return EchoSocket(ping.Release(), Kind::Ping, ntohs(local.sin_port));
    }
    const int pingError = errno;
    switch (pingError) {
    case EACCES:  // our group is outside net.ipv4.ping_group_range ("1 0" admits nobody)
    case EPERM:  // a security module turned the ping socket down
    case EPROTONOSUPPORT:  // kernel built without ping sockets
    case ESOCKTNOSUPPORT:
        break;
    default:  // out of descriptors or memory: a raw socket would fail the same way
        *error = pingError;
        return std::nullopt;
    }

    UniqueFd raw(::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!raw.Valid()) {
        *error = errno;
        return std::nullopt;
    }
    // A raw socket gets a copy of every ICMP packet the host receives; let
    // the kernel drop all but echo replies. Only a saving: the decoder checks
    // the type anyway.
    icmp_filter filter{};
    filter.data = ~(1u << ICMP_ECHOREPLY);
    ::setsockopt(raw.Get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    return EchoSocket(raw.Release(), Kind::Raw, 0);
}

// ---- One host ----

bool ProbeHost(const std::string& ip) {
    const in_addr_t address = ::inet_addr(ip.c_str());
    if (address == INADDR_NONE) {
        PrintUsage(ip);
        return false;
    }

    int openError = 0;
    std::optional<EchoSocket> sock = EchoSocket::Open(&openError);
    if (!sock) {
        PrintOpenFailure(openError);
        return false;
    }

    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(kReceiveSize);
    } catch (const std::bad_alloc&) {
        std::printf("\tUnable to allocate memory\n");
        return false;
    }

    const EchoTags tags = AllocateEchoTags(1);
    sock->SetIdentifier(tags.rawIdentifier);
    const bool raw = sock->GetKind() == EchoSocket::Kind::Raw;
    const EchoExpect expect{address, sock->Identifier(), tags.firstSequence};

    const Clock::time_point deadline = Clock::now() + kReplyTimeout;
    int sendError = 0;
    if (!SendRequest(sock->Fd(), address, sock->Identifier(), tags.firstSequence, &sendError))
        return false;

    for (;;) {
        // Read what is queued before looking at the clock: a reply that was
        // queued in time counts even when this thread woke up late.
        for (;;) {
            const Received got = ReceiveOne(sock->Fd(), buffer.data(), buffer.size());
            if (got.length < 0) break;
            const auto len = std::min(static_cast<std::size_t>(got.length), buffer.size());
            if (DecodeEchoReply(buffer.data(), len, raw, got.source, expect)) return true;
        }
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        pollfd pfd{sock->Fd(), POLLIN, 0};
        const timespec wait = ToTimespec(left);
        ::ppoll(&pfd, 1, &wait, nullptr);  // EINTR: the loop measures the time left again
    }
}

// ---- Many hosts ----

struct ProbeBatch::State {
    enum class Phase { Invalid, NeedFirst, AwaitFirst, NeedSecond, AwaitSecond, Finished };

    struct Host {
        std::uint32_t address = 0;
        Phase phase = Phase::Invalid;
        bool answered = false;
    };

    struct Channel {
        EchoSocket sock;
        std::uint16_t firstSequence = 0;
        std::uint32_t capacity = 0;
        std::uint32_t firstRequest = 0;  // requests [firstRequest, +capacity) go here
    };

    struct Request {
        std::uint32_t host = 0;
        Clock::time_point deadline;
        bool open = false;  // sent and neither answered nor expired
    };

    ProbeBatchOptions options;
    std::vector<Host> hosts;
    std::vector<Channel> channels;
    std::vector<Request> requests;  // grows by one per request sent
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReceiveSize);
    UniqueFd epoll;  // only when there is more than one channel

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
        for (Channel& channel : channels) {
            const bool raw = channel.sock.GetKind() == EchoSocket::Kind::Raw;
            for (;;) {
                const Received got = ReceiveOne(channel.sock.Fd(), buffer.data(), buffer.size());
                if (got.length < 0) break;
                const auto len = std::min(static_cast<std::size_t>(got.length), buffer.size());
                const auto fields = ParseEchoReply(buffer.data(), len, raw);
                if (!fields || fields->identifier != channel.sock.Identifier()) continue;
                // Sequence numbers of one channel never repeat, so the
                // distance from its first number names the request.
                const std::uint32_t offset =
                    static_cast<std::uint16_t>(fields->sequence - channel.firstSequence);
                if (offset >= channel.capacity) continue;
                const std::uint32_t index = channel.firstRequest + offset;
                if (index >= requests.size() || !requests[index].open) continue;  // late or duplicate
                Request& request = requests[index];
                const EchoExpect expect{hosts[request.host].address, channel.sock.Identifier(),
                                        fields->sequence};
                if (!DecodeEchoReply(buffer.data(), len, raw, got.source, expect)) continue;
                request.open = false;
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
            Request& request = requests[expiries.front()];
            if (request.open) {
                if (request.deadline > now) break;
                request.open = false;
                Finish(request.host, false);
            }
            expiries.pop_front();
        }
    }

    enum class SendResult { Sent, Refused, Busy };

    SendResult SendTo(std::uint32_t hostIndex, bool second) {
        Host& host = hosts[hostIndex];
        const auto index = static_cast<std::uint32_t>(requests.size());
        const Channel& channel = channels[index / options.requestsPerSocket];
        const auto sequence =
            static_cast<std::uint16_t>(channel.firstSequence + (index - channel.firstRequest));
        const Clock::time_point sentAt = Clock::now();
        int error = 0;
        if (!SendRequest(channel.sock.Fd(), host.address, channel.sock.Identifier(), sequence,
                         &error)) {
            // A full queue clears by itself; anything else (no route, ...)
            // means no answer can come, as for a single probe.
            if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) return SendResult::Busy;
            Finish(hostIndex, false);
            return SendResult::Refused;
        }
        requests.push_back({hostIndex, sentAt + kReplyTimeout, true});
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
};

ProbeBatch::ProbeBatch(std::vector<std::string> ips) : ProbeBatch(std::move(ips), {}) {}

ProbeBatch::ProbeBatch(std::vector<std::string> ips, const ProbeBatchOptions& options)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.options = options;
    if (s.options.requestsPerSocket == 0 || s.options.requestsPerSocket > 0x10000u)
        s.options.requestsPerSocket = 0x10000u;
    s.hosts.resize(ips.size());

    std::size_t valid = 0;
    for (std::size_t i = 0; i < ips.size(); ++i) {
        const in_addr_t address = ::inet_addr(ips[i].c_str());
        if (address == INADDR_NONE) {
            PrintUsage(ips[i]);  // once: the rule never probes such a host twice
            continue;
        }
        s.hosts[i].address = address;
        s.hosts[i].phase = State::Phase::NeedFirst;
        ++valid;
    }
    s.unfinished = valid;
    if (valid == 0) return;

    // Room for two requests per host, split so that no channel repeats a
    // sequence number.
    const std::size_t needed = 2 * valid;
    const std::size_t perChannel = s.options.requestsPerSocket;
    for (std::size_t first = 0; first < needed; first += perChannel) {
        int error = 0;
        std::optional<EchoSocket> sock = EchoSocket::Open(&error);
        if (!sock) {
            PrintOpenFailure(error);
            s.channels.clear();
            for (std::size_t i = 0; i < s.hosts.size(); ++i)
                if (s.hosts[i].phase == State::Phase::NeedFirst)
                    s.Finish(static_cast<std::uint32_t>(i), false);
            return;
        }
        // Many replies can arrive between two reads; the default queue holds
        // only a few hundred. Forcing past rmem_max needs CAP_NET_ADMIN.
        const int want = 4 << 20;
        if (::setsockopt(sock->Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
            ::setsockopt(sock->Fd(), SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
        const auto capacity = static_cast<std::uint32_t>(std::min(perChannel, needed - first));
        const EchoTags tags = AllocateEchoTags(capacity);
        sock->SetIdentifier(tags.rawIdentifier);
        s.channels.push_back({std::move(*sock), tags.firstSequence, capacity,
                              static_cast<std::uint32_t>(first)});
    }
    s.requests.reserve(needed);

    if (s.channels.size() > 1) {
        s.epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
        for (const State::Channel& channel : s.channels) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = channel.sock.Fd();
            if (s.epoll.Valid()) ::epoll_ctl(s.epoll.Get(), EPOLL_CTL_ADD, channel.sock.Fd(), &event);
        }
    }
    s.nextSendAt = Clock::now();
    Advance();
}

ProbeBatch::~ProbeBatch() = default;

int ProbeBatch::Fd() const {
    const State& s = *state_;
    if (Done() || s.channels.empty()) return -1;
    if (s.channels.size() == 1) return s.channels.front().sock.Fd();
    return s.epoll.Get();
}

std::chrono::steady_clock::time_point ProbeBatch::NextDeadline() const {
    const State& s = *state_;
    Clock::time_point next = Clock::time_point::max();
    if (Done()) return next;
    if (!s.seconds.empty() || s.nextFirst < s.hosts.size()) next = s.nextSendAt;
    for (const std::uint32_t index : s.expiries) {
        if (s.requests[index].open) {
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
        const Clock::time_point next = batch.NextDeadline();
        const Clock::time_point now = Clock::now();
        if (next > now) {
            pollfd pfd{batch.Fd(), POLLIN, 0};
            const timespec wait = ToTimespec(next - now);
            const bool forever = next == Clock::time_point::max();
            ::ppoll(&pfd, pfd.fd >= 0 ? 1 : 0, forever ? nullptr : &wait, nullptr);
        }
        batch.Advance();
    }
    return batch.Results();
}
