#pragma once

#include <string>
#include <vector>

#include "inventory/Machines.h"

// A ProbeBatch with the default options run to the end on the calling
// thread: element i is what became of target i (Unknown: it could not be
// asked as the rule wants; see ProbeBatch).
std::vector<ProbeAnswer> ProbeHostAnswers(const std::vector<ProbeTarget>& targets);
// The same with the batch's options given.
struct ProbeBatchOptions;
std::vector<ProbeAnswer> ProbeHostAnswers(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options);
// The same, element i telling only whether target i answered.
std::vector<bool> ProbeHosts(const std::vector<ProbeTarget>& targets);
std::vector<bool> ProbeHosts(const std::vector<std::string>& ips);
