#pragma once

// fping run beside a benchmark on the same hosts, for the ratio the
// benchmarks print. It runs in the caller's namespace.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

extern char** environ;

namespace bench {

// A program (no shell, looked up in PATH) run to its end with its output
// discarded: its exit status, -1 when a signal ended it, nothing when it
// could not be started.
inline std::optional<int> RunQuietly(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// fping over the list with `options`, its summary read: the time and the
// hosts it found alive; seconds -1 when it cannot be started.
struct FpingRun {
    double seconds = -1;
    std::set<std::string> alive;
};

inline FpingRun FpingAlive(std::vector<std::string> argv, const std::vector<std::string>& ips) {
    FpingRun run;
    argv.insert(argv.begin(), "fping");
    argv.push_back("-q");
    argv.insert(argv.end(), ips.begin(), ips.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 2);  // the summary
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "fping", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.Reset();
    if (rc != 0) return run;
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(readEnd.Get(), chunk, sizeof chunk)) > 0) text.append(chunk, n);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // "10.220.0.2 : xmt/rcv/%loss = 1/0/100%"
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = line.find(" : xmt/rcv/%loss = ");
        if (colon == std::string::npos) continue;
        const std::size_t slash = line.find('/', colon + 19);
        if (slash != std::string::npos && std::atoi(line.c_str() + slash + 1) > 0) run.alive.insert(line.substr(0, colon));
    }
    return run;
}

}  // namespace bench
