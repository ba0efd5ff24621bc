#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inventory/Machines.h"

// A ProbeBatch with the default options run to the end on the calling
// thread: element i is what became of target i (Unknown: it could not be
// asked as the rule wants; see ProbeBatch).
std::vector<ProbeAnswer> ProbeHostAnswers(const std::vector<ProbeTarget>& targets);
// Machines that had to wait for room in the kernel's neighbour table before
// they could be asked, and the address (network order) of the first.
struct TableWait {
    std::size_t machines = 0;
    std::uint32_t first = 0;
};
// The same with the batch's options given; the machines that waited for room
// are added to *waited when given.
struct ProbeBatchOptions;
std::vector<ProbeAnswer> ProbeHostAnswers(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options,
                                          TableWait* waited = nullptr);
// The same, element i telling only whether target i answered.
std::vector<bool> ProbeHosts(const std::vector<ProbeTarget>& targets);
std::vector<bool> ProbeHosts(const std::vector<std::string>& ips);
