#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "core/Network.h"

// The network as the Qt window uses it: the core's, plus a probe driven by
// Qt's event loop. The real one probes and sends; tests answer from a script
// and decide when a probe finishes.
class NetActions : public Network {
public:
    // The two-probe rule without blocking: `done` runs from the event loop
    // with one answer per address. Dropped unanswered if `context` is destroyed first.
    virtual void ProbeAll(const std::vector<ProbeTarget>& targets, QObject* context,
                          std::function<void(std::vector<bool>)> done) = 0;

    using WakeSettled = std::function<void(std::size_t index, const WakeOutcome& outcome)>;
    // A magic packet for every MAC text, in order: `settled` tells each
    // outcome as it is known, then `done` runs. Both are dropped if `context`
    // is destroyed first. This one sends them all at once; the real one paces.
    virtual void WakeAll(const std::vector<std::string>& macs, const Ipv4Bytes& to, QObject* context,
                         WakeSettled settled, std::function<void()> done);
};

// Sockets, the ICMP batch probe and Wake-on-LAN packets for real.
class RealNetActions : public NetActions {
public:
    bool Start() override;
    std::vector<bool> ProbeAllNow(const std::vector<ProbeTarget>& targets) override;
    void ProbeAll(const std::vector<ProbeTarget>& targets, QObject* context,
                  std::function<void(std::vector<bool>)> done) override;
    WakeOutcome Wake(const std::string& mac, const Ipv4Bytes& to) override;
    std::vector<WakeOutcome> WakeAllNow(const std::vector<std::string>& macs, const Ipv4Bytes& to) override;
    void WakeAll(const std::vector<std::string>& macs, const Ipv4Bytes& to, QObject* context, WakeSettled settled,
                 std::function<void()> done) override;
};
