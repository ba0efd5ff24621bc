#pragma once

#include <vector>

#include "inventory/Machines.h"
#include "net/NetTarget.h"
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

// The probe of machines of either family, as the wiring of a list with IPv6
// addresses calls it: target i is asked by ICMP echo (IPv4) or ICMPv6 echo
// (IPv6, a link-local one on its zone's card) under the one two-probe rule,
// in the same batches; where the options hold the packet sockets, on-link
// IPv4 machines are asked by ARP and on-link IPv6 ones by neighbour
// solicitation first. A target without an address is told (its usage line)
// and silent. Answer i is target i's; `waited` counts those that waited for
// IPv4's neighbour table, `waited6` for IPv6's.
ProbeReport ProbeTargets(const std::vector<NetTarget>& targets, const ProbeBatchOptions& options);
