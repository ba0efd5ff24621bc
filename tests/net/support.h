#pragma once

// Helpers shared by the net tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"
#include "inventory/Machines.h"
#include "net/WakeBatch.h"
#include "base/Diagnostics.h"
#include "net_testnet.h"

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

// Runs a wake batch to the end as a window's event loop would: it sleeps
// until the next send is due, or until the socket has room again. What
// settled, in the order it settled.
inline std::vector<std::pair<std::size_t, WakeOutcome>> RunToEnd(WakeBatch& batch) {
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
