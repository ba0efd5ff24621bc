#pragma once

#include <string>
#include <vector>

#include "inventory/Machines.h"
#include "net/WakeOutcome.h"

// The network as the wake cycle and start-up use it, whatever the system
// underneath. Tests answer from a script.
class Network {
public:
    virtual ~Network() = default;

    // Whether sockets can be used at all.
    virtual bool Start() = 0;
    // The two-probe rule for every address, blocking (start-up, before any
    // window is shown).
    virtual std::vector<bool> ProbeAllNow(const std::vector<ProbeTarget>& targets) = 0;
    // One magic packet for a MAC text to the wake destination.
    virtual WakeOutcome Wake(const std::string& mac, const Ipv4Bytes& to) = 0;
    // A packet for every MAC text, in order, blocking until all are settled.
    // This one sends them one by one; a real network paces them.
    virtual std::vector<WakeOutcome> WakeAllNow(const std::vector<std::string>& macs, const Ipv4Bytes& to) {
        std::vector<WakeOutcome> outcomes;
        outcomes.reserve(macs.size());
        for (const auto& mac : macs) outcomes.push_back(Wake(mac, to));
        return outcomes;
    }
};
