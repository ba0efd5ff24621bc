#pragma once

#include <string>
#include <vector>

#include "inventory/Machines.h"
#include "net/TwoProbeRule.h"
#include "net/win/ProbeBatch.h"

// The Windows probe: the ICMP helper of the IP Helper library.

// One ICMP echo request with 32 data bytes ("Data Buffer" and 21 zero bytes)
// to an IPv4 address in dotted text; true only when an echo reply came back
// within 500 ms. Blocks the calling thread for that long at most.
bool ProbeHost(const std::string& ip);

// The two-probe rule for many hosts at once (a ProbeBatch): element i is
// AnswersTwice(ProbeHost, ips[i]); a host that could not be asked is false.
std::vector<bool> ProbeHosts(const std::vector<std::string>& ips);
// The same where a machine may name a TCP port: a probe also counts as
// answered when a connection to it is accepted or refused within 500 ms.
std::vector<bool> ProbeHosts(const std::vector<ProbeTarget>& targets);
