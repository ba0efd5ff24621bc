#pragma once

#include <functional>
#include <string>
#include <vector>

#include "inventory/Machines.h"

// One echo exchange with one host: true when it answered in time.
using ProbeOne = std::function<bool(const std::string& ip)>;

// The two-probe rule for one host: a silent host costs one probe, not two.
// Not on the live path (the window probes in batches); kept as the reference
// that batches are held against in tests and benchmarks.
inline bool AnswersTwice(const ProbeOne& probe, const std::string& ip) {
    return probe(ip) && probe(ip);
}

// The rule host after host, in order. Reference only, as above.
inline std::vector<bool> ProbeEachTwice(const ProbeOne& probe, const std::vector<std::string>& ips) {
    std::vector<bool> answered;
    answered.reserve(ips.size());
    for (const auto& ip : ips) answered.push_back(AnswersTwice(probe, ip));
    return answered;
}
