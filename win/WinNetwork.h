#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/Network.h"
#include "net/ProbeReport.h"
#include "net/win/WakeBatch.h"
#include "net/win/WinSock.h"
#include "win/WakeRun.h"
#include "win/WindowProc.h"

// WinSock and the ICMP helper for real. A window's probe runs as one batch
// on a worker thread of its own (every request out at once, in alertable
// waits); its answers come back through a message-only window of the
// adapter, so they are handed over on the thread that asked, from its
// message loop. A window's wake runs go in steps from that loop.
struct AdapterRecord;

// Discovery on a card as Windows can do it, given the adapters: the card
// (an adapter's index, or its name or alias, in any case) found among them
// or not, and then the reason it cannot be asked. Icmp6SendEcho2 sends to
// one machine's address only, never to a group; a raw ICMPv6 socket would,
// but needs administrator rights, and the program runs without them and
// holds no raw socket (Linux keeps its raw sockets in a separate helper;
// Windows has no such split), so ff02::1 is never asked here.
LinkEchoes AllNodesEchoOn(const std::vector<AdapterRecord>& adapters, const std::string& card);

class WinNetwork : public Network {
public:
    // The two-probe rule over many hosts, blocking its thread; the stop
    // token is set when the adapter goes and the answers are no longer wanted.
    using StoppableProbe =
        std::function<ProbeReport(const std::vector<ProbeTarget>& targets, std::stop_token stop)>;
    using BlockingProbe = std::function<std::vector<ProbeAnswer>(const std::vector<ProbeTarget>& targets)>;

    WinNetwork();
    // With another probe (tests).
    explicit WinNetwork(StoppableProbe probe);
    explicit WinNetwork(BlockingProbe probe);
    // Stops and waits for probes still running, ends wake runs where they
    // stand; their answers and outcomes are dropped.
    ~WinNetwork() override;
    WinNetwork(const WinNetwork&) = delete;
    WinNetwork& operator=(const WinNetwork&) = delete;

    // Starts the program's use of WinSock, held until the adapter goes.
    bool Start() override;
    // Tells why machines are unknown when the ICMP helper would not open.
    ProbeResults ProbeAllNow(const std::vector<ProbeTarget>& targets) override;
    // A probe that throws gives every target as unknown. Throws when the
    // worker or the message window cannot be made.
    void ProbeAll(const std::vector<ProbeTarget>& targets, ProbeDone done) override;
    // From the system's neighbour table, read once per call.
    std::optional<MacBytes> AnsweredFrom(Ipv4Number address) override;
    std::vector<std::optional<MacBytes>> AnsweredFromEach(
        const std::vector<std::optional<Ipv4Number>>& addresses) override;
    std::vector<std::optional<MacBytes>> AnsweredFromEach6(const std::vector<std::optional<Ipv6Host>>& addresses) override;
    // Up to kNameWorkers lookups at once; one still blocked at the budget
    // ends on its own thread later.
    std::vector<std::optional<std::string>> NamesOf(const std::vector<std::string>& ips,
                                                    std::chrono::milliseconds budget) override;
    // AllNodesEchoOn the adapters.
    LinkEchoes EchoAllNodes6(const std::string& card) override;
    // From GetAdaptersAddresses and GetBestRoute2.
    std::vector<CardAddress> CardAddresses() override;
    RouteFound RouteTo(const Ipv4Bytes& to) override;
    RouteFound RouteTo6(const Ipv6Host& to) override;
    WakeOutcome Wake(const WakePacket& packet, const Ipv4Bytes& to) override;
    // The paced pass over one socket, blocking (the command line).
    std::vector<WakeOutcome> WakeAllNow(const std::vector<WakePacket>& packets, const Ipv4Bytes& to) override;
    // The same packets as a wake run (WakeRun.h), in steps from this
    // thread's message loop; `done` runs from the loop once the run is gone.
    // Throws when its message window cannot be made.
    void WakeAll(const std::vector<WakePacket>& packets, const Ipv4Bytes& to, WakeSettled settled,
                 std::function<void()> done) override;
    // By IPv6, the same passes (net/win/WakeBatch.h: ff02::1 out of each
    // adapter with IPv6, or its zone's); a zone that names no adapter fails
    // each packet with ERROR_NOT_FOUND.
    std::vector<WakeOutcome> WakeAllNow6(const std::vector<WakePacket>& packets, const Ipv6Host& to) override;
    void WakeAll6(const std::vector<WakePacket>& packets, const Ipv6Host& to, WakeSettled settled,
                  std::function<void()> done) override;
    // Windows sends no link-layer frame without a driver: each is refused.
    std::string FrameRefusal() override;

private:
    struct Job {
        ProbeDone done;
        std::vector<ProbeAnswer> answered;  // written by the worker before it posts
        std::jthread worker;
    };
    struct WakeRunUnderWay {
        std::unique_ptr<WakeRun<WakeBatch>> run;
        std::function<void()> done;
    };

    friend struct WindowProcedure<WinNetwork>;
    // A probe's answers, a wake run's end.
    static bool Takes(UINT message);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Failed(UINT message, WPARAM wParam, LPARAM lParam, const char* what);
    HWND Messages();
    void Deliver(std::uint64_t id);
    // Lets a finished wake run go, then tells its end.
    void EndWakeRun(std::uint64_t id);
    // A wake run to `to` of either family, started from the message loop.
    template <class Destination>
    void StartWakeRun(const std::vector<WakePacket>& packets, const Destination& to, WakeSettled settled,
                      std::function<void()> done);

    StoppableProbe probe_;
    std::optional<WinSockUse> winsock_;
    // Declared before the jobs and wake runs: destroyed after every worker has
    // ended, and with it any answer still queued.
    OwnedWindow messages_;
    std::map<std::uint64_t, Job> jobs_;
    std::uint64_t nextJob_ = 0;
    std::map<std::uint64_t, WakeRunUnderWay> wakeRuns_;
    std::uint64_t nextWakeRun_ = 0;
};
