#pragma once

#include <string>
#include <vector>

#include "inventory/Machines.h"

// The blocking batch probe (ProbeTargets) as tests and benchmarks ask it.

// Element i: whether answers[i] is Answered.
inline std::vector<bool> AnsweredOf(const std::vector<ProbeAnswer>& answers) {
    std::vector<bool> answered;
    answered.reserve(answers.size());
    for (const ProbeAnswer answer : answers) answered.push_back(answer == ProbeAnswer::Answered);
    return answered;
}

// The two-probe rule for many hosts at once: element i is
// AnswersTwice(ProbeHost, ips[i]); a host that could not be asked is false.
std::vector<bool> ProbeHosts(const std::vector<std::string>& ips);
// The same where a machine may name a TCP port: a probe also counts as
// answered when a connection to it is accepted or refused within 500 ms.
std::vector<bool> ProbeHosts(const std::vector<ProbeTarget>& targets);

#ifndef _WIN32
struct ProbeBatchOptions;
struct TableWait;
// ProbeTargets' answers alone, with the default options or those given; the
// machines that waited for room in the neighbour table are added to *waited
// when given.
std::vector<ProbeAnswer> ProbeHostAnswers(const std::vector<ProbeTarget>& targets);
std::vector<ProbeAnswer> ProbeHostAnswers(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options,
                                          TableWait* waited = nullptr);
#endif
