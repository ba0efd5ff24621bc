#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "inventory/Machines.h"
#include "net/TwoProbeRule.h"

// The Windows probe: IcmpSendEcho from the IP Helper library.

// One ICMP echo request with 32 data bytes ("Data Buffer" and 21 zero bytes)
// to an IPv4 address in dotted text; true only when an echo reply came back
// within 500 ms. Blocks the calling thread for that long at most.
bool ProbeHost(const std::string& ip);

// More requests than this at once gain nothing on a LAN and each one holds a
// thread blocked in IcmpSendEcho.
inline constexpr std::size_t kMaxProbesInFlight = 256;

// The two-probe rule for many hosts at once: element i is
// AnswersTwice(ProbeHost, ips[i]). Hosts are spread over a bounded pool of
// threads, so no more than kMaxProbesInFlight requests are out at a time.
std::vector<bool> ProbeHosts(const std::vector<std::string>& ips);
// The same where a machine may name a TCP port: a probe also counts as
// answered when a connection to it is accepted or refused within 500 ms.
std::vector<bool> ProbeHosts(const std::vector<ProbeTarget>& targets);

// The pool behind ProbeHosts with any one-host probe (which must be safe to
// call from several threads) and any bound on the hosts probed at once.
std::vector<bool> ProbeHostsWith(const ProbeOne& probe, const std::vector<std::string>& ips,
                                 std::size_t inFlight);
