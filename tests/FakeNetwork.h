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
    std::vector<bool> ProbeAllNow(const std::vector<ProbeTarget>& targets) override {
        if (onProbeAllNow) onProbeAllNow();
        for (const auto& target : targets) probedAtStart.push_back(target.ip);
        return Answers(targets);
    }
    WakeOutcome Wake(const std::string& mac, const Ipv4Bytes& to) override {
        wakes.push_back(mac);
        destinations.push_back(to);
        if (malformedMacs.count(mac)) return {WakeOutcome::Result::MalformedMac, 0};
        if (failingMacs.count(mac)) return {WakeOutcome::Result::SendFailed, EACCES};
        return {};
    }
    // The two-probe rule's answers as the hosts stand now.
    std::vector<bool> Answers(const std::vector<ProbeTarget>& targets) const {
        std::vector<bool> out;
        for (const auto& target : targets) out.push_back(answering.count(target.ip) > 0);
        return out;
    }
};

using FakeNetwork = ScriptedNetwork<Network>;
