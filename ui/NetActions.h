#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "inventory/Machines.h"
#include "net/Wake.h"

// The network as the window uses it. The real one probes and sends; tests
// answer from a script and decide when a probe finishes.
class NetActions {
public:
    virtual ~NetActions() = default;

    // Whether sockets can be used at all.
    virtual bool Start() = 0;
    // The two-probe rule for every address, blocking (start-up, before the
    // window is shown).
    virtual std::vector<bool> ProbeAllNow(const std::vector<std::string>& ips) = 0;
    // The same without blocking: `done` runs from the event loop with one
    // answer per address. Dropped unanswered if `context` is destroyed first.
    virtual void ProbeAll(const std::vector<std::string>& ips, QObject* context,
                          std::function<void(std::vector<bool>)> done) = 0;
    // One magic packet for a MAC text.
    virtual WakeOutcome Wake(const std::string& mac, const Ipv4Bytes& to) = 0;
};

// Sockets, the ICMP batch probe and Wake-on-LAN packets for real.
class RealNetActions : public NetActions {
public:
    bool Start() override;
    std::vector<bool> ProbeAllNow(const std::vector<std::string>& ips) override;
    void ProbeAll(const std::vector<std::string>& ips, QObject* context,
                  std::function<void(std::vector<bool>)> done) override;
    WakeOutcome Wake(const std::string& mac, const Ipv4Bytes& to) override;
};
