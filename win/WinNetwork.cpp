/*
 * Answers the program's network questions on Windows, either at once on the caller's thread or
 * later through a message-only window. ProbeAll gives the blocking probe to a worker thread, while
 * a wake run advances in steps from the message loop; each posts its id when it ends. OnMessage
 * looks the id up in the matching map, takes the entry out and only then calls the owner's
 * callback. The maps have no lock, so the calls that start work must come from the thread whose
 * loop serves the window. Start has to precede whatever needs WinSock.
 */
#include "win/WinNetwork.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/Diagnostics.h"
#include "base/ErrorText.h"
#include "net/HostRoutes.h"
#include "net/NameLookups.h"
#include "net/ReverseName.h"
#include "net/Wake.h"
#include "net/win/Adapters.h"
#include "net/win/Neighbours.h"
#include "net/win/ProbeBatch.h"
#include "win/MessageWindow.h"

namespace {

constexpr const wchar_t* kClassName = L"RousefleetNetwork";
constexpr UINT kAnsweredMessage = WM_APP + 1;  // lParam: the job
constexpr UINT kWakeRunEndedMessage = WM_APP + 2;  // lParam: the run

// Why machines are unknown when the ICMP helper would not open.
std::string UnknownReason(const EchoAccess& echo) {
    if (echo.Available()) return {};
    const int error = echo.pingError;
    return NotPingedMessage("Windows' ICMP helper", SystemErrorText(error) + ", error " + std::to_string(error));
}

}  // namespace

WinNetwork::WinNetwork()
    : WinNetwork(StoppableProbe([](const std::vector<ProbeTarget>& targets, std::stop_token stop) {
          return ProbeTargets(targets, stop);
      })) {}

WinNetwork::WinNetwork(StoppableProbe probe) : probe_(std::move(probe)) {}

// Fits a probe that knows nothing of stopping to the common form. The token is dropped, so
// destroying the adapter waits until such a probe returns by itself.
WinNetwork::WinNetwork(BlockingProbe probe)
    : probe_([probe = std::move(probe)](const std::vector<ProbeTarget>& targets, std::stop_token) {
          ProbeReport report;
          report.answers = probe(targets);
          return report;
      }) {}

// The members go in the right order: every wake run ends and every worker is
// stopped and joined before the message window (and anything posted to it)
// goes.
WinNetwork::~WinNetwork() = default;

LinkEchoes AllNodesEchoOn(const std::vector<AdapterRecord>& adapters, const std::string& card) {
    // Folds ASCII letters only: "ETHERNET" matches "Ethernet", but any other letter must match
    // byte for byte.
    const auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    // Nine digits at most, since 999999999 still fits an unsigned long and std::stoul cannot
    // throw. A longer number is compared as a name, and a shorter one only as an index, even if an
    // adapter bears it as its name.
    const bool index = !card.empty() && card.size() <= 9 && card.find_first_not_of("0123456789") == std::string::npos;
    const bool found = std::any_of(adapters.begin(), adapters.end(), [&](const AdapterRecord& adapter) {
        return index ? adapter.index == std::stoul(card) : lower(adapter.name) == lower(card);
    });
    if (!found) return {LinkEchoes::Outcome::NoSuchCard, {}, {}};
    return {LinkEchoes::Outcome::Unsupported,
            "Windows sends an echo to the group ff02::1 only from a raw ICMPv6 socket, which needs administrator "
            "rights, and Rousefleet runs without them (Icmp6SendEcho2, which it pings with, sends to one machine's "
            "address only). Discover by an IPv4 range, or write the IPv6 machines into the list by hand.",
            {}};
}

LinkEchoes WinNetwork::EchoAllNodes6(const std::string& card) {
    return AllNodesEchoOn(ReadAdapters(), card);
}

bool WinNetwork::Start() {
    winsock_.emplace();
    return winsock_->Started();
}

ProbeResults WinNetwork::ProbeAllNow(const std::vector<ProbeTarget>& targets) {
    // A default stop token can never be signalled, so this blocks until the probe returns.
    ProbeReport report = probe_(targets, {});
    return {std::move(report.answers), UnknownReason(report.echo)};
}

std::optional<MacBytes> WinNetwork::AnsweredFrom(Ipv4Number address) { return NeighbourMacs({address}).front(); }

std::vector<std::optional<MacBytes>> WinNetwork::AnsweredFromEach(
    const std::vector<std::optional<Ipv4Number>>& addresses) {
    return NeighbourMacs(addresses);
}

std::vector<std::optional<MacBytes>> WinNetwork::AnsweredFromEach6(
    const std::vector<std::optional<Ipv6Host>>& addresses) {
    std::vector<std::optional<HostAddress>> at;
    at.reserve(addresses.size());
    // Each address keeps its slot, so that the results line up with the question by index; an
    // empty address and one that cannot be converted both go in as nullopt.
    for (const auto& address : addresses) at.push_back(address ? HostAddress::Of(*address) : std::nullopt);
    return HostNeighbourMacs(at);
}

std::vector<std::optional<std::string>> WinNetwork::NamesOf(const std::vector<std::string>& ips,
                                                            std::chrono::milliseconds budget) {
    return LookUpNames(ips, budget, ReverseName);
}

std::vector<CardAddress> WinNetwork::CardAddresses() { return ReadCardAddresses(); }

RouteFound WinNetwork::RouteTo(const Ipv4Bytes& to) { return LookUpRoute(to); }

RouteFound WinNetwork::RouteTo6(const Ipv6Host& to) { return LookUpRoute6(to); }

WakeOutcome WinNetwork::Wake(const WakePacket& packet, const Ipv4Bytes& to) { return WakeMachine(packet, to); }

std::vector<WakeOutcome> WinNetwork::WakeAllNow(const std::vector<WakePacket>& packets, const Ipv4Bytes& to) {
    return WakeMachines(packets, to);
}

std::string WinNetwork::FrameRefusal() {
    return "Machines with via:ether will not be woken: Windows sends no Ethernet frame without a driver, and no "
           "datagram is sent in its place. Leave out via:ether to send them a datagram, or wake them from Linux.";
}

void WinNetwork::WakeAll(const std::vector<WakePacket>& packets, const Ipv4Bytes& to, WakeSettled settled,
                         std::function<void()> done) {
    StartWakeRun(packets, to, std::move(settled), std::move(done));
}

namespace {

// Every packet of a run whose zone names no adapter: nothing sent.
std::vector<WakeOutcome> NoAdapterOutcomes(const std::vector<WakePacket>& packets) {
    std::vector<WakeOutcome> outcomes;
    // A malformed MAC is still told as such, since it would fail on any adapter: a good packet
    // followed by a malformed one gives ERROR_NOT_FOUND, then MalformedMac with 0.
    for (const WakePacket& packet : packets)
        outcomes.push_back(ParseMac(packet.mac) ? WakeOutcome{WakeOutcome::Result::SendFailed, ERROR_NOT_FOUND}
                                                : WakeOutcome{WakeOutcome::Result::MalformedMac, 0});
    return outcomes;
}

}  // namespace

std::vector<WakeOutcome> WinNetwork::WakeAllNow6(const std::vector<WakePacket>& packets, const Ipv6Host& to) {
    const std::optional<HostAddress> host = HostAddress::Of(to);
    if (!host) return NoAdapterOutcomes(packets);
    return WakeMachines(packets, *host);
}

void WinNetwork::WakeAll6(const std::vector<WakePacket>& packets, const Ipv6Host& to, WakeSettled settled,
                          std::function<void()> done) {
    const std::optional<HostAddress> host = HostAddress::Of(to);
    // There is no address for a run to send to, so the callbacks go to the base class and no run
    // is started here.
    if (!host) return Network::WakeAll6(packets, to, std::move(settled), std::move(done));
    StartWakeRun(packets, *host, std::move(settled), std::move(done));
}

template <class Destination>
void WinNetwork::StartWakeRun(const std::vector<WakePacket>& packets, const Destination& to, WakeSettled settled,
                              std::function<void()> done) {
    HWND window = Messages();
    // Ids are counted up and not reused, so a late message cannot reach a newer run.
    const std::uint64_t id = nextWakeRun_++;
    // The run only says, from its last step, that it has ended: it is let go
    // from the loop, and only then is its end told (perhaps in a box, whose
    // loop then finds nothing of the run to wake).
    auto ended = [this, window, id] {
        if (::PostMessageW(window, kWakeRunEndedMessage, 0, static_cast<LPARAM>(id))) return;
        // A queue that full would lose the end: tell it now rather than
        // never (the run, finished, stays until the network goes).
        const auto found = wakeRuns_.find(id);
        if (found == wakeRuns_.end()) return;
        // Moved out, so that the end is told once. The entry must stay: this code runs inside the
        // run's own last step, and erasing it would destroy the run beneath that step.
        const auto done = std::move(found->second.done);
        if (done) done();
    };
    // The run takes no step in its constructor, so `ended` cannot look for its entry before the
    // next line has added it.
    auto run = std::make_unique<WakeRun<WakeBatch>>(std::move(settled), std::move(ended), packets, to);
    wakeRuns_.emplace(id, WakeRunUnderWay{std::move(run), std::move(done)});
}

void WinNetwork::EndWakeRun(std::uint64_t id) {
    const auto found = wakeRuns_.find(id);
    if (found == wakeRuns_.end()) return;
    const std::function<void()> done = std::move(found->second.done);
    // The run goes before its end is told, so `done` may start another pass or throw without
    // leaving a finished run behind.
    wakeRuns_.erase(found);
    if (done) done();
}

HWND WinNetwork::Messages() {
    if (messages_) return messages_.get();
    // Made by the thread that first asks: that thread's loop hands the answers over.
    messages_.reset(MakeMessageWindow(kClassName, &WindowProcedure<WinNetwork>::Run, this));
    // A null window must not get further: PostMessageW would then post to the calling thread's own
    // queue, and a worker's answers would never be delivered.
    if (!messages_) throw std::runtime_error("the probes' message window could not be made");
    return messages_.get();
}

void WinNetwork::ProbeAll(const std::vector<ProbeTarget>& targets, ProbeDone done) {
    HWND window = Messages();
    const std::uint64_t id = nextJob_++;
    // A map's elements do not move when others come or go, so the worker can keep a pointer to
    // `answered` while more jobs are added.
    Job& job = jobs_[id];
    job.done = std::move(done);
    try {
        // The worker gets copies of the probe and the targets, as the caller's list may be gone
        // before it is read. It writes `answered` without a lock, because the loop's thread reads
        // that only after the join.
        job.worker = std::jthread([probe = probe_, targets, answered = &job.answered, window,
                                   id](std::stop_token stop) {
            try {
                *answered = probe(targets, stop).answers;
            } catch (...) {
                // A probe that failed could not ask: no answer is known.
                answered->assign(targets.size(), ProbeAnswer::Unknown);
            }
            // A full message queue empties as the window's loop runs.
            while (!::PostMessageW(window, kAnsweredMessage, 0, static_cast<LPARAM>(id)) && !stop.stop_requested())
                ::Sleep(10);
        });
    } catch (...) {
        // No thread started, so no message will ever name this job. The caller learns of it from
        // the exception, and `done` is not called.
        jobs_.erase(id);
        throw;
    }
}

void WinNetwork::Deliver(std::uint64_t id) {
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) return;
    // The worker has posted, its last step: the join is short.
    found->second.worker.join();
    // Both are moved out and the job erased before the call, so `done` may ask for the next probe
    // at once, and if it throws the job is already gone.
    ProbeDone done = std::move(found->second.done);
    std::vector<ProbeAnswer> answered = std::move(found->second.answered);
    jobs_.erase(found);
    done(std::move(answered));
}

bool WinNetwork::Takes(UINT message) { return message == kAnsweredMessage || message == kWakeRunEndedMessage; }

LRESULT WinNetwork::OnMessage(UINT message, WPARAM, LPARAM lParam) {
    // Jobs and runs are counted separately, both from 0, so the same id can stand for one of each;
    // only the message tells which map to search.
    if (message == kWakeRunEndedMessage)
        EndWakeRun(static_cast<std::uint64_t>(lParam));
    else
        Deliver(static_cast<std::uint64_t>(lParam));
    return 0;
}

LRESULT WinNetwork::Failed(UINT message, WPARAM, LPARAM, const char* what) {
    const std::string about = message == kWakeRunEndedMessage ? "the wake pass's end could not be told"
                                                              : "the poll's answers could not be taken";
    // `what` may be null, and then only the general sentence is written.
    Diagnose(what ? about + ": " + what : about);
    return 0;
}
