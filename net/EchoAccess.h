#pragma once

#include <cstdint>

// Whether echo requests could be sent, and if not, why. Without them a
// machine with no TCP port cannot be told asleep from awake: the probe
// answers Unknown for it, and the window can tell the user once what to
// change (the probe itself prints only its two old lines, see
// ReportOpenFailure). Both systems: on Windows the ICMP helper that would
// not open is Failed, with Windows' code as pingError.
struct EchoAccess {
    enum class Refusal : std::uint8_t {
        None,          // a ping socket or a raw socket opened
        NotPermitted,  // the ping socket was refused (our group is outside
                       // net.ipv4.ping_group_range, or a security module said no,
                       // or the kernel has none) and so was the raw socket (no
                       // CAP_NET_RAW: `setcap cap_net_raw+p` on the binary, or
                       // widen the range)
        NoResources,   // out of descriptors or memory
        Failed,        // any other error
        HelperFailed,  // Linux: the probe helper refused the request or is
                       // gone (pingError: EPROTO or EPIPE); nothing was asked
    };
    Refusal refusal = Refusal::None;
    int pingError = 0;  // errno the ping socket (Windows: the ICMP helper) was refused with; 0 when it opened
    int rawError = 0;   // errno the raw socket was refused with; 0 when it opened or was not tried
    bool Available() const { return refusal == Refusal::None; }
    bool operator==(const EchoAccess&) const = default;
};
