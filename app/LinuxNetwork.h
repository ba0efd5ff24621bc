#pragma once

#include <QObject>

#include "core/Network.h"

// Sockets, the ICMP batch probe and Wake-on-LAN packets for real. The
// window's probes and wake passes run from Qt's event loop; the blocking
// forms serve start-up and the script commands.
class LinuxNetwork : public Network {
public:
    bool Start() override;
    std::vector<ProbeAnswer> ProbeAllNow(const std::vector<ProbeTarget>& targets) override;
    void ProbeAll(const std::vector<ProbeTarget>& targets, ProbeDone done) override;
    std::string UnknownReason() override;
    std::optional<MacBytes> AnsweredFrom(const std::string& ip) override;
    std::vector<std::optional<MacBytes>> AnsweredFromEach(const std::vector<std::string>& ips) override;
    std::vector<std::optional<std::string>> NamesOf(const std::vector<std::string>& ips,
                                                    std::chrono::milliseconds budget) override;
    // From netlink: the links and their addresses, the route the kernel would choose.
    std::vector<CardAddress> CardAddresses() override;
    RouteFound RouteTo(const Ipv4Bytes& to) override;
    WakeOutcome Wake(const std::string& mac, const Ipv4Bytes& to) override;
    std::vector<WakeOutcome> WakeAllNow(const std::vector<std::string>& macs, const Ipv4Bytes& to) override;
    void WakeAll(const std::vector<std::string>& macs, const Ipv4Bytes& to, WakeSettled settled,
                 std::function<void()> done) override;

private:
    // The runs under way; they end with the network.
    QObject runs_;
};
