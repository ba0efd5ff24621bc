#pragma once

#include "core/Network.h"
#include "net/Wake.h"
#include "net/win/Probe.h"

// WinSock and the ICMP helper for real.
class WinNetwork : public Network {
public:
    bool Start() override { return StartNetwork(); }
    std::vector<bool> ProbeAllNow(const std::vector<ProbeTarget>& targets) override { return ProbeHosts(targets); }
    WakeOutcome Wake(const std::string& mac, const Ipv4Bytes& to) override { return WakeMachine(mac, to); }
};
