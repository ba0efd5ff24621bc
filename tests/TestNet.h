#pragma once

// A private network for the probe and wake tests (and the benchmark): the
// process moves itself into a new network namespace and builds veth links to
// two more namespaces that only it holds. Nothing sent there can reach a real
// network, and the namespaces vanish with the process, even when it crashes.
// Below the lab: LabTest, the fixture of every test that sends anything, a
// change to the lab for one test, and the helpers the network tests share
// (forked children, capabilities, listeners, among them the magic packet's).
//
//   this process                       "peer" namespace
//   lo 127.0.0.1/8
//   rfA 10.213.7.1/24  <--veth-->  rfB 10.213.7.2/24    kernel answers echo
//       10.213.7.50: permanent neighbour to a MAC nobody owns (silent)
//                                      "script" namespace
//   rfC 10.213.8.1/24  <--veth-->  rfD 10.213.8.2/24 .. 10.213.8.29/24
//                                      kernel echo off; EchoResponder answers
//   rfE 10.214.0.1/22  <--veth-->  rfF 10.214.3.250-253/22 ("peer")
//       a sleeping subnet: nobody else answers ARP, so every request to it
//       waits in the neighbour queue until resolution gives up
//       10.220.0.1/20              rfF 10.220.15.248-253/20
//       a wide one, with room for more sleepers than the neighbour table
//   10.221.0.0/16 via 10.213.7.50: silent machines behind a router that
//       cost no neighbour entry each
//   no default route: 10.99.0.1 fails at once with ENETUNREACH
//
// IPv6 on the same links (Lab6.h): every address added `nodad`, and no
// address of the kernel's own making, so nothing waits for duplicate
// detection:
//   rfA fd00:213:7::1/64 fe80::a  <-->  rfB fd00:213:7::2/64 fe80::b (peer)
//       fd00:213:7::50: permanent neighbour to the MAC nobody owns
//       fd00:99::/64 via fd00:213:7::2: the peer's fd00:99::2 on its lo
//   rfC fd00:213:8::1/64          <-->  rfD fd00:213:8::2 .. ::29 (script)
//                                       kernel echo off; Echo6Responder
//   rfE fd00:214::1/64            <-->  rfF fd00:214::ff00-ff03 (peer)
//       the rest of the /64 sleeps
//   fd00:221::/64 via fd00:213:7::50: silent machines behind a router

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "MagicListener.h"
#include "base/UniqueFd.h"
#include "inventory/MacAddress.h"
#include "inventory/Machines.h"
#include "base/Diagnostics.h"
#include "net/MagicPacket.h"
#include "net/WakeBatch.h"

namespace testnet {

inline constexpr const char* kOwnAddress = "10.213.7.1";
inline constexpr const char* kPeerAddress = "10.213.7.2";
inline constexpr const char* kSilentAddress = "10.213.7.50";
inline constexpr const char* kPeerBroadcast = "10.213.7.255";
inline constexpr const char* kScriptSide = "10.213.8.1";
inline constexpr const char* kScriptAddress = "10.213.8.2";
inline constexpr const char* kScriptOther = "10.213.8.3";  // a wrong sender for faults
inline constexpr const char* kUnroutable = "10.99.0.1";

// "10.213.8.<n>", n in 10..29: addresses the responder answers as scripted.
std::string ScriptHost(int n);

// The n-th address of the sleeping /22, n in 2..1022 (1 is ours); from
// kFirstAwakeInSubnet on, the peer namespace answers (ARP and echo).
inline constexpr int kFirstAwakeInSubnet = 1018;
inline constexpr int kLastInSubnet = 1021;
std::string SubnetHost(int n);

// The n-th address of the wide sleeping /20, n in 2..4094; from
// kFirstAwakeInWide to kLastAwakeInWide the peer answers.
inline constexpr int kFirstAwakeInWide = 4088;
inline constexpr int kLastAwakeInWide = 4093;
std::string WideHost(int n);

// The n-th silent machine behind the router nobody owns, n in 1..65534.
std::string SilentRoutedHost(int n);

// Runs a program (no shell) with `input` on its standard input and gives its
// exit status; -1 when it could not run.
int Run(const std::vector<std::string>& argv, bool quiet = false, const std::string& input = "");

// The lab's link rfA slowed by tc's token bucket to `rate`, with `latency`
// of queue, for one test; the link is put back as it was at its end.
class SlowLink {
public:
    SlowLink(const std::string& rate, const std::string& latency)
        : ok_(Run({"tc", "qdisc", "replace", "dev", "rfA", "root", "tbf", "rate", rate, "burst", "32kbit", "latency",
                   latency}) == 0) {}
    ~SlowLink() { Run({"tc", "qdisc", "del", "dev", "rfA", "root"}, true); }
    SlowLink(const SlowLink&) = delete;
    SlowLink& operator=(const SlowLink&) = delete;
    bool Ok() const { return ok_; }

private:
    bool ok_;
};

// A program (no shell) running beside the test, its output discarded. When
// this goes it is ended with SIGTERM and waited for.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool Started() const { return pid_ > 0; }
    // Started and not exited yet.
    bool Running();

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

class Lab {
public:
    // Built on first use; later calls give the same lab.
    static Lab& Get();

    bool Ready() const { return ready_; }
    const std::string& Why() const { return why_; }

    // True only while this process is in the namespace the lab made and sees
    // no interface but its own: the check every networked test runs first.
    bool Confined(std::string* why) const;

    int PeerNamespace() const { return peerNs_.Get(); }
    int ScriptNamespace() const { return scriptNs_.Get(); }

    // Whether this namespace lets us open ping sockets (the range is kept
    // per namespace); false leaves only the raw fallback.
    bool SetPingSockets(bool allowed) const;

    // Drops every neighbour entry but the permanent ones (those of the
    // sleeping subnets among them), so that the next request to each machine
    // starts resolution afresh.
    bool ForgetSubnetNeighbours() const;

    // gc_thresh3 of the machine's one IPv4 neighbour table, read and written
    // through the namespace the process started in (only there can it be
    // set); nothing when it cannot.
    std::optional<std::size_t> NeighbourTableSize() const;
    bool SetNeighbourTableSize(std::size_t size) const;
    // The same of the IPv6 table, which is one of its own.
    std::optional<std::size_t> NeighbourTableSize6() const;
    bool SetNeighbourTableSize6(std::size_t size) const;
    // How long resolution on this namespace's links tries before it gives up
    // on a machine: `solicitations` requests `apartMs` apart. The lab starts
    // with 2 x 250 ms, so its sleepers are decided fast; a test of what the
    // kernel's own timing does sets the kernel's 3 x 1000 ms back.
    bool SetNeighbourGiveUp(int solicitations, int apartMs) const;
    // Runs a command inside the peer namespace (the benchmark widens the
    // topology with it).
    bool RunInPeer(const std::vector<std::string>& args, const std::string& input = "") const;

private:
    Lab();
    bool Build();

    bool ready_ = false;
    std::string why_;
    ino_t originalNs_ = 0;
    ino_t labNs_ = 0;
    UniqueFd peerNs_;
    UniqueFd scriptNs_;
    UniqueFd tableSize_;  // gc_thresh3, opened before leaving the first namespace
    UniqueFd tableSize6_;  // IPv6's
    std::string peerName_;
    std::string scriptName_;
};

// A socket created inside another namespace (by a helper thread that enters
// it); the socket stays there whatever thread uses it later.
UniqueFd SocketIn(int namespaceFd, int domain, int type, int protocol);

// The MAC of interface `name` inside the peer namespace, read there.
std::optional<MacBytes> PeerMac(const char* name);

// What the responder does with the n-th request (counted from 1) it sees for
// one address.
struct Answer {
    enum class Fault { None, WrongIdentifier, WrongSequence, WrongSource, WrongType, WrongCode,
                       BadChecksum };
    std::chrono::milliseconds delay{0};
    Fault fault = Fault::None;
    int copies = 1;
    std::chrono::milliseconds spacing{0};  // between copies
};
using Script = std::function<std::vector<Answer>(int ordinal)>;

struct SeenRequest {
    std::uint32_t destination = 0;  // network order
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    std::vector<std::uint8_t> message;  // the ICMP message as it arrived
};

// The thread a scripted responder answers from: each round it sends the
// replies that are due (`sendDue`, which gives the milliseconds to the next
// one), then waits that long for requests on `socket`, which `readWaiting`
// reads. Stopped and joined when this goes, so it is its responder's last
// member.
class ResponderThread {
public:
    ResponderThread() = default;
    ~ResponderThread();
    ResponderThread(const ResponderThread&) = delete;
    ResponderThread& operator=(const ResponderThread&) = delete;

    bool Start(int socket, std::function<int()> sendDue, std::function<void()> readWaiting);

private:
    UniqueFd wake_;  // eventfd that stops the thread
    std::thread thread_;
};

// Each reply of `pending` (a time `at` and its bytes) whose time has come,
// to `send`, the others kept; the milliseconds to the next, a second at most.
template <typename Reply, typename Send>
int SendDue(std::vector<Reply>& pending, Send send) {
    int timeoutMs = 1000;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::vector<Reply> later;
    for (Reply& reply : pending) {
        if (reply.at <= now) {
            send(reply);
            continue;
        }
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(reply.at - now).count();
        timeoutMs = std::min<int>(timeoutMs, static_cast<int>(ms));
        later.push_back(std::move(reply));
    }
    pending = std::move(later);
    return timeoutMs;
}

// Answers echo requests in the script namespace from user space, as scripted
// per destination address; addresses without a script stay silent.
class EchoResponder {
public:
    explicit EchoResponder(std::map<std::string, Script> scripts);
    EchoResponder(const EchoResponder&) = delete;
    EchoResponder& operator=(const EchoResponder&) = delete;

    bool Ok() const { return ok_; }
    // Forgets the counts and the log (between a batch run and a sequential one).
    void Reset();
    std::vector<SeenRequest> Seen() const;

private:
    struct Pending {
        std::chrono::steady_clock::time_point at;
        std::vector<std::uint8_t> packet;  // IP header and ICMP message
    };
    int SendDueReplies();
    void ReadRequests();
    void Respond(const std::uint8_t* data, std::size_t len);

    bool ok_ = false;
    std::map<std::uint32_t, Script> scripts_;
    UniqueFd listen_;
    UniqueFd send_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, int> counts_;
    std::vector<SeenRequest> seen_;
    std::vector<Pending> pending_;
    ResponderThread thread_;
};

// Number of open descriptors of this process.
int OpenFdCount();

// Whether failing (not skipping) is required when the lab cannot be built.
bool MustNotSkip();

}  // namespace testnet

// Every test that sends anything runs in the lab: it checks first that this
// process is inside the private namespace, so nothing can leave the machine.
class LabTest : public ::testing::Test {
protected:
    void SetUp() override {
        testnet::Lab& lab = testnet::Lab::Get();
        if (!lab.Ready()) {
            if (testnet::MustNotSkip()) FAIL() << "network lab unavailable: " << lab.Why();
            GTEST_SKIP() << "network lab unavailable: " << lab.Why();
        }
        std::string why;
        ASSERT_TRUE(lab.Confined(&why)) << why;
        ASSERT_TRUE(lab.SetPingSockets(true));
    }
    bool Stop() const { return IsSkipped() || HasFatalFailure(); }
};

// A change to the lab's own namespace for one test (a route, a link set
// down), and its undo when the test ends.
class LabChange {
public:
    LabChange(const std::vector<std::string>& change, std::vector<std::string> undo) : undo_(std::move(undo)) {
        std::string why;
        ok_ = testnet::Lab::Get().Confined(&why) && testnet::Run(change) == 0;
    }
    ~LabChange() {
        std::string why;
        if (ok_ && testnet::Lab::Get().Confined(&why)) testnet::Run(undo_);
    }
    LabChange(const LabChange&) = delete;
    LabChange& operator=(const LabChange&) = delete;
    bool Ok() const { return ok_; }

private:
    std::vector<std::string> undo_;
    bool ok_ = false;
};

// A default route by the script namespace's address, which the lab has not.
class LabDefaultRoute : public LabChange {
public:
    LabDefaultRoute()
        : LabChange({"ip", "route", "add", "default", "via", testnet::kScriptAddress},
                    {"ip", "route", "del", "default", "via", testnet::kScriptAddress}) {}
};

// Helpers shared by the network tests.
namespace nettest {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

inline std::uint32_t Addr(const char* text) { return ::inet_addr(text); }

inline double MillisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The probe's diagnostic lines while it lives, each with its line end, from
// whatever thread wrote them.
class DiagnosticLog {
public:
    DiagnosticLog()
        : sink_([this](std::string_view line) {
              std::lock_guard<std::mutex> lock(mutex_);
              text_.append(line).push_back('\n');
          }) {}
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    ScopedDiagnosticSink sink_;  // last: gone before what it writes to
};

struct ChildOutcome {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string diagnostics;
};

// Body run in a forked child whose diagnostic lines come back through a
// pipe: for code that must not change this process (dropped privileges),
// that has to be a second prober in another process, or that is to be
// paused (SIGSTOP) while it probes. A child still running when this goes is
// killed and waited for.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        UniqueFd writeEnd(fds[1]);
        readEnd_.Reset(fds[0]);
        pid_ = ::fork();
        if (pid_ == 0) {
            int code = 0;
            {
                const int out = writeEnd.Get();
                ScopedDiagnosticSink sink([out](std::string_view line) {
                    std::string text(line);
                    text.push_back('\n');
                    for (std::size_t at = 0; at < text.size();) {
                        const ssize_t n = ::write(out, text.data() + at, text.size() - at);
                        if (n <= 0) break;
                        at += static_cast<std::size_t>(n);
                    }
                });
                code = body();
            }
            ::_exit(code);
        }
    }
    ~ChildProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        Reap();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    bool Stop() const { return pid_ > 0 && ::kill(pid_, SIGSTOP) == 0; }
    bool Continue() const { return pid_ > 0 && ::kill(pid_, SIGCONT) == 0; }

    // Waits for the end of the child.
    ChildOutcome Wait() {
        ChildOutcome outcome;
        if (pid_ <= 0) return outcome;
        char chunk[1024];
        ssize_t n = 0;
        while ((n = ::read(readEnd_.Get(), chunk, sizeof chunk)) > 0) outcome.diagnostics.append(chunk, n);
        outcome.status = Reap();
        return outcome;
    }

private:
    int Reap() {
        int status = 0;
        pid_t done = -1;
        while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t pid_ = -1;
    UniqueFd readEnd_;
};

inline ChildOutcome RunInChild(const std::function<int()>& body) { return ChildProcess(body).Wait(); }

inline void WriteAll(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

struct ChildReport {
    int status = -1;
    std::string diagnostics;
    std::string report;  // what the body gave back
};

// Body run in a forked child, as RunInChild, whose text comes back beside its
// diagnostic lines. The text must stay small (a pipe's worth): the child
// writes it before it ends.
inline ChildReport RunReporting(const std::function<std::string()>& body) {
    ChildReport outcome;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return outcome;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    ChildProcess child([&] {
        readEnd.Reset();
        WriteAll(writeEnd.Get(), body());
        return 0;
    });
    writeEnd.Reset();
    const ChildOutcome ended = child.Wait();
    outcome.status = ended.status;
    outcome.diagnostics = ended.diagnostics;
    char chunk[1024];
    ssize_t n = 0;
    while ((n = ::read(readEnd.Get(), chunk, sizeof chunk)) > 0) outcome.report.append(chunk, n);
    return outcome;
}

// One letter per answer: A answered, S silent, U unknown.
inline std::string Letters(const std::vector<ProbeAnswer>& answers) {
    std::string text;
    for (const ProbeAnswer a : answers)
        text.push_back(a == ProbeAnswer::Answered ? 'A' : a == ProbeAnswer::Silent ? 'S' : 'U');
    return text;
}

// A capability set of the calling thread as /proc shows it ("CapEff",
// "CapPrm", ...); ~0 when it cannot be read.
inline std::uint64_t CapabilitySet(const std::string& name) {
    UniqueFd file(::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC));
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while (file.Valid() && (n = ::read(file.Get(), chunk, sizeof chunk)) > 0) text.append(chunk, n);
    const std::size_t at = text.find("\n" + name + ":\t");
    if (at == std::string::npos) return ~std::uint64_t{0};
    return std::stoull(text.substr(at + name.size() + 3, 16), nullptr, 16);
}

// Becomes the user and group "nobody" (65534) for good, without any
// capability (use in a child): the program as an ordinary user runs it.
inline bool BecomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
           ::geteuid() == 65534;
}

// Takes CAP_NET_RAW away from this process for good (use in a child).
inline bool DropNetRaw() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~(1u << CAP_NET_RAW);
    data[0].permitted &= ~(1u << CAP_NET_RAW);
    data[0].inheritable &= ~(1u << CAP_NET_RAW);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Binds a socket to an IPv4 address (dotted text) and port.
inline bool BindTo(int fd, const char* address, std::uint16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = Addr(address);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

// A listening socket at `address`:`port` inside a namespace of the lab (-1:
// this process's own), with room for `backlog` connections nobody accepts.
inline UniqueFd ListenIn(int ns, const char* address, std::uint16_t port, int backlog = 16) {
    UniqueFd sock = ns < 0 ? UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
                           : testnet::SocketIn(ns, AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!sock.Valid()) return sock;
    int on = 1;
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!BindTo(sock.Get(), address, port) || ::listen(sock.Get(), backlog) != 0) return UniqueFd();
    return sock;
}

// A UDP socket that listens for magic packets (MagicListener.h) at
// `address`:`port`; invalid when it cannot. `sock` may be of another
// namespace (testnet::SocketIn).
inline UniqueFd WakeListener(UniqueFd sock, const char* address = "0.0.0.0", std::uint16_t port = kWakePort,
                             int receiveBuffer = 0) {
    if (!sock.Valid() || !magic::Listen(sock.Get(), address, port, receiveBuffer)) return UniqueFd();
    return sock;
}

// Runs a wake batch to the end as a window's event loop would: it sleeps
// until the next send is due, or until the socket has room again. What
// settled, in the order it settled.
template <class Batch>  // WakeBatch, WakeBatch6
std::vector<std::pair<std::size_t, WakeOutcome>> RunToEnd(Batch& batch) {
    std::vector<std::pair<std::size_t, WakeOutcome>> settled;
    while (!batch.Done()) {
        pollfd pfd{batch.Fd(), POLLOUT, 0};
        if (batch.WaitsForWritable()) {
            ::poll(&pfd, 1, 1000);
        } else {
            const auto left = batch.NextDeadline() - Clock::now();
            if (left > Clock::duration::zero()) std::this_thread::sleep_for(left);
        }
        for (auto& s : batch.Advance()) settled.push_back(s);
    }
    return settled;
}

}  // namespace nettest
