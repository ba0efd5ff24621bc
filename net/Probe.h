#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// One ICMP echo request with 32 data bytes to an IPv4 address in dotted text;
// true only when a matching echo reply arrived within 500 ms. Never throws.
bool ProbeHost(const std::string& ip);

// Probes many hosts at once over one socket with the two-probe rule: a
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
