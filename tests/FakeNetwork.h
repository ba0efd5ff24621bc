#pragma once

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/Network.h"

// The network as a script: which hosts answer, which MACs fail to send or
// are malformed; every probe and packet is recorded. `Interface` is the
// core's Network or a window's extension of it.
template <class Interface>
class ScriptedNetwork : public Interface {
public:
    bool startOk = true;
    std::set<std::string> answering;
    std::set<std::string> failingMacs;
    std::set<std::string> malformedMacs;
    std::vector<std::string> probedAtStart;
    std::vector<std::string> wakes;
    std::vector<Ipv4Bytes> destinations;
    std::function<void()> onProbeAllNow;

    bool Start() override { return startOk; }
    std::vector<bool> ProbeAllNow(const std::vector<std::string>& ips) override {
        if (onProbeAllNow) onProbeAllNow();
        probedAtStart.insert(probedAtStart.end(), ips.begin(), ips.end());
        return Answers(ips);
    }
    WakeOutcome Wake(const std::string& mac, const Ipv4Bytes& to) override {
        wakes.push_back(mac);
        destinations.push_back(to);
        if (malformedMacs.count(mac)) return {WakeOutcome::Result::MalformedMac, 0};
        if (failingMacs.count(mac)) return {WakeOutcome::Result::SendFailed, EACCES};
        return {};
    }
    // The two-probe rule's answers as the hosts stand now.
    std::vector<bool> Answers(const std::vector<std::string>& ips) const {
        std::vector<bool> out;
        for (const auto& ip : ips) out.push_back(answering.count(ip) > 0);
        return out;
    }
};

using FakeNetwork = ScriptedNetwork<Network>;
