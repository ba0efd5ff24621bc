#pragma once

#include <cstddef>
#include <functional>

#include "inventory/Machines.h"

// "Any copy sent means sent" for one magic packet, whatever sends its copies
// (Linux: one socket, a copy out of each interface; Windows: a socket bound
// to each adapter). Both systems' senders use it with their own codes.

// How far the copies of one packet have gone. Each packet starts with a
// fresh one.
struct CopyProgress {
    std::size_t next = 0;  // the copy to send next
    bool anySent = false;
    int lastError = 0;
};

// Why the system could not take a copy yet. A full queue puts the packet
// off, it does not fail it: the socket says when it has room again. A want
// of buffers puts it off too, but nothing says when they are back, so it is
// tried again a little later.
enum class PutOff { No, QueueFull, NoBuffers };

// The system's codes for those two.
struct PutOffCodes {
    int queueFull = 0;
    int noBuffers = 0;
};

// The one reading of a send's error: put off, or not (sent, or failed).
constexpr PutOff PutOffBy(int error, const PutOffCodes& codes) {
    if (error == 0) return PutOff::No;
    if (error == codes.queueFull) return PutOff::QueueFull;
    if (error == codes.noBuffers) return PutOff::NoBuffers;
    return PutOff::No;
}

// The system's codes the rule answers with and what counts as "not yet".
struct CopyCodes {
    // 0.0.0.0 names no other machine (Linux would take it for this one):
    // refused with this, nothing sent.
    int noDestination = 0;
    // There is no way out to send a copy by (no card can broadcast).
    int noWayOut = 0;
    PutOffCodes putOff;
};

// Sends copy `copy` of the packet: 0 when it left, the system's error otherwise.
using SendOneCopy = std::function<int(std::size_t copy)>;

// Sends the copies of one packet from progress.next on, out of `copies`.
// With mayPutOff, a copy put off stops the run and its error is returned
// with that copy still next. Otherwise the packet is settled: 0 when at
// least one copy left, else the error of the last copy that failed
// (codes.noWayOut when there was none to try, codes.noDestination for
// 0.0.0.0 with nothing sent); progress.next is then `copies`, every copy
// tried, unless nothing could be.
int SendCopies(const Ipv4Bytes& to, std::size_t copies, const SendOneCopy& send, const CopyCodes& codes,
               CopyProgress& progress, bool mayPutOff);
// The same for a destination that is always some machine's or group's (an
// IPv6 one: the list's reader takes no unspecified address).
int SendCopies(std::size_t copies, const SendOneCopy& send, const CopyCodes& codes, CopyProgress& progress,
               bool mayPutOff);
