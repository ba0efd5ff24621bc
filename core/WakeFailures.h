#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/Platform.h"
#include "inventory/WakeOutcome.h"

// Why a packet was not sent, in words: the system's text for a failed send
// (strerror on Linux, the WinSock message on Windows).
std::string FailureReason(const WakeOutcome& outcome);

// One packet of a pass that was not sent: the machine's MAC text and name,
// and why.
struct WakeFailure {
    std::string mac;
    std::string name;
    std::string reason;
    bool malformedMac = false;
};

// A pass's failures as a window tells them, once every packet is out: the
// first in a box of its own (after "MAC format error" for a malformed MAC),
// the others gathered into one; each name's direction isolated.
std::vector<Notice> FailureNotices(const std::vector<WakeFailure>& failures);
// The same words for a script, a line each in the pass's order:
// "MP failed to MAC (name: reason)", after "MAC format error MAC" for a
// malformed MAC.
std::vector<std::string> FailureLines(const std::vector<WakeFailure>& failures);

// The failures of one Wake pass after the first, which was shown on its
// own: one box at the end of the pass instead of one per machine, so that a
// lab whose every send fails alike does not take a click per machine.
class GatheredFailures {
public:
    void Add(const std::string& mac, const std::string& name, const std::string& reason);
    bool Empty() const { return groups_.empty(); }
    // "MP failed to 39 more machines (Network is unreachable): A, B, C and 36
    // more", one line per reason, in the order the reasons came up.
    std::string Text() const;
    // What goes beneath it: the same machines by name, with their reason
    // ("nas, pc1, pc2 and 36 more: Network is unreachable"), line for line.
    std::string Informative() const;

private:
    struct Group {
        std::string reason;
        std::vector<std::string> macs;  // the first few only
        std::vector<std::string> names;  // theirs
        std::size_t count = 0;
    };
    std::vector<Group> groups_;
};

// The message for a broadcast line that is no address.
std::string BroadcastLineMessage(const std::string& broadcastText);
