#pragma once

// Helpers shared by the net tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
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
#include <vector>

#include "base/UniqueFd.h"
#include "net/Diagnostics.h"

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

}  // namespace nettest
