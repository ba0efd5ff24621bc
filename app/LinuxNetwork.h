#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Network.h"
#include "net/EchoAccess.h"
#include "net/ProbeReport.h"  // TableWait

// Sockets, the ICMP batch probe and Wake-on-LAN packets for real. The
// window's probes and wake passes run from Qt's event loop; the blocking
// forms serve start-up and the script commands.
class ProbeHelper;

class LinuxNetwork : public Network {
public:
    // `helper`: the process that holds the raw sockets, forked at start
    // while the program had CAP_NET_RAW; every probe then runs there. None:
    // the probe runs here, with the ping sockets any user may open.
    explicit LinuxNetwork(std::shared_ptr<ProbeHelper> helper = nullptr);
    ~LinuxNetwork() override;
    bool Start() override;
    ProbeResults ProbeAllNow(const std::vector<ProbeTarget>& targets) override;
    void ProbeAll(const std::vector<ProbeTarget>& targets, ProbeDone done) override;
    std::optional<MacBytes> AnsweredFrom(Ipv4Number address) override;
    std::vector<std::optional<MacBytes>> AnsweredFromEach(
        const std::vector<std::optional<Ipv4Number>>& addresses) override;
    std::vector<std::optional<MacBytes>> AnsweredFromEach6(const std::vector<std::optional<Ipv6Host>>& addresses) override;
    // From this computer's own addresses on the card, through the helper
    // where there is one.
    LinkEchoes EchoAllNodes6(const std::string& card) override;
    std::vector<std::optional<std::string>> NamesOf(const std::vector<std::string>& ips,
                                                    std::chrono::milliseconds budget) override;
    // From netlink: the links and their addresses, the route the kernel would choose.
    std::vector<CardAddress> CardAddresses() override;
    RouteFound RouteTo(const Ipv4Bytes& to) override;
    RouteFound RouteTo6(const Ipv6Host& to) override;
    WakeOutcome Wake(const WakePacket& packet, const Ipv4Bytes& to) override;
    std::vector<WakeOutcome> WakeAllNow(const std::vector<WakePacket>& packets, const Ipv4Bytes& to) override;
    void WakeAll(const std::vector<WakePacket>& packets, const Ipv4Bytes& to, WakeSettled settled,
                 std::function<void()> done) override;
    // By IPv6 (Wake6.h): one pass run to its end, or paced from the event
    // loop as WakeAll is.
    std::vector<WakeOutcome> WakeAllNow6(const std::vector<WakePacket>& packets, const Ipv6Host& to) override;
    void WakeAll6(const std::vector<WakePacket>& packets, const Ipv6Host& to, WakeSettled settled,
                  std::function<void()> done) override;
    // Frames go out through the helper's packet socket: none without a helper.
    std::string FrameRefusal() override;
    std::vector<WakeOutcome> WakeFramesNow(const std::vector<WakePacket>& packets, const std::optional<Ipv4Bytes>& to,
                                           const WakeVia& via) override;
    void WakeFrames(const std::vector<WakePacket>& packets, const std::optional<Ipv4Bytes>& to, const WakeVia& via,
                    WakeSettled settled, std::function<void()> done) override;

private:
    // Says once per run that machines waited for the IPv4 or the IPv6
    // neighbour table.
    void NoteTableWait(const TableWait& waited, int family);
    // Why machines are unknown, in words; a failed helper is told once per run.
    std::string UnknownReason(const EchoAccess& access);

    std::shared_ptr<ProbeHelper> helper_;
    bool tableWaitSaid_[2] = {false, false};  // IPv4's table, IPv6's
    bool helperFailureSaid_ = false;
    // The runs under way; they end with the network.
    QObject runs_;
};
