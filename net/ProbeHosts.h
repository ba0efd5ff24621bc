#pragma once

#include <vector>

#include "inventory/Machines.h"
#include "net/ProbeReport.h"

struct ProbeBatchOptions;

// The probe as the program runs it, to the end on the calling thread: an
// ArpFirstProbe with `options`, and the machines the full neighbour table
// made unknown asked again while time allows, as are, once the kernel has
// resolved them, those that answered the sweep's ARP late. Answer i is what became of
// target i (Unknown: it could not be asked as the rule wants; see
// ProbeBatch); the report also says whether echo requests could be sent and
// which machines waited for room in the table.
ProbeReport ProbeTargets(const std::vector<ProbeTarget>& targets, const ProbeBatchOptions& options);
