#pragma once

#include <string>

// One ICMP echo request with 32 data bytes to an IPv4 address in dotted text;
// true only when a matching echo reply arrived within 500 ms. Never throws.
//
// The window's live path is the batch (net/ProbeBatch.h). This one-by-one
// probe, with AnswersTwice and ProbeEachTwice (net/TwoProbeRule.h), is kept as the
// reference that the tests and the probe benchmark compare the batch against.
bool ProbeHost(const std::string& ip);
