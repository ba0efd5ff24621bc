#pragma once

#include <string>

// One ICMP echo request with 32 data bytes to an IPv4 address in dotted text;
// true only when a matching echo reply arrived within 500 ms. Never throws.
// Blocks the calling thread for that long at most. Linux: an echo socket of
// its own; Windows: the ICMP helper (IcmpSendEcho).
//
// The programs probe in batches (ProbeTargets). This one-by-one probe, with
// AnswersTwice and ProbeEachTwice (TwoProbeRule.h), is kept as the reference
// that the tests and the probe benchmark compare the batch against.
bool ProbeHost(const std::string& ip);

#ifndef _WIN32
// Its line when it cannot have room for a reply.
void ReportNoMemory();
#endif
