#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Tuning of a batch, for tests and benchmarks; the defaults are what
// ProbeHosts and the window use.
struct ProbeBatchOptions {
    // Pace of first requests: one at most per this interval. A second request
    // leaves as soon as the reply to its first has been read.
    std::chrono::microseconds pace{100};
    // Requests per socket before another socket (and identifier) is taken;
    // at most 65536 so that no sequence number is used twice on one.
    std::uint32_t requestsPerSocket = 65536;
};

// Probes many hosts at once over one socket (one more for every 65536
// requests, so that no sequence number repeats) with the two-probe rule: a
// host's second request goes out as soon as its first reply arrives, and the
// host counts as answering only when both were answered, each within 500 ms
// of its own request. Element i of Results() is what AnswersTwice(ProbeHost,
// ips[i]) would give; only the time differs.
//
// Non-blocking: the owner watches Fd() for reading and calls Advance() when it
// is readable or when NextDeadline() has passed, until Done().
class ProbeBatch {
public:
    explicit ProbeBatch(std::vector<std::string> ips);
    ProbeBatch(std::vector<std::string> ips, const ProbeBatchOptions& options);
    ~ProbeBatch();
    ProbeBatch(const ProbeBatch&) = delete;
    ProbeBatch& operator=(const ProbeBatch&) = delete;

    int Fd() const;  // -1 when there is nothing to watch
    std::chrono::steady_clock::time_point NextDeadline() const;
    void Advance();
    bool Done() const;
    std::vector<bool> Results() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ProbeBatch run to the end on the calling thread.
std::vector<bool> ProbeHosts(const std::vector<std::string>& ips);
