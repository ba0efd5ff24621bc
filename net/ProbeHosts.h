#pragma once

#include <string>
#include <vector>

#include "inventory/Machines.h"

// A ProbeBatch with the default options run to the end on the calling
// thread: element i tells whether target i answered.
std::vector<bool> ProbeHosts(const std::vector<ProbeTarget>& targets);
std::vector<bool> ProbeHosts(const std::vector<std::string>& ips);
