/*
 * Carries out the core's network calls with Linux sockets. Probes and the all-nodes echo run in
 * the helper process when helper_ is set and in this process otherwise; Ethernet frames go through
 * the helper or fall back to the base class. Blocking calls return their results, while the others
 * create a run parented to runs_ that steps from Qt's event loop. Both ways of probing pass their
 * answers through WithUnknownZones and share the flags that keep a notice from being repeated.
 */
#include "app/LinuxNetwork.h"

#include <net/if.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>

#include <memory>
#include <system_error>

#include "app/EventLoopRuns.h"
#include "net/AllNodesEcho.h"
#include "net/ArpFirstProbe.h"
#include "net/EchoAccess.h"
#include "base/Diagnostics.h"
#include "base/ErrorText.h"
#include "net/HostRoutes.h"
#include "net/NameLookups.h"
#include "net/NeighbourRoom.h"
#include "net/Neighbours.h"
#include "net/ProbeBatch.h"
#include "net/ProbeHelper.h"
#include "net/ProbeHosts.h"
#include "net/ReverseName.h"
#include "net/Wake.h"
#include "net/WakeBatch.h"
#include "net/Wake6.h"

namespace {

// This program's own file, for the setcap line; its name when /proc cannot tell.
std::string ProgramPath() {
    char path[4096];
    // readlink writes no terminating zero, so the returned length ends the string. Zero or -1
    // leads to the plain name.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("rousefleet");
}

// A probe (in this process, or in the helper) that hands how long the table
// held it up, and whether echo requests could be sent, to `note` when its
// answers are taken.
template <class Probe>
class Noting : public Probe {
public:
    using Note = std::function<void(const TableWait&, const TableWait&, const EchoAccess&)>;
    template <class... ProbeArgs>
    explicit Noting(Note note, ProbeArgs&&... args) : Probe(std::forward<ProbeArgs>(args)...), note_(std::move(note)) {}
    // ProbeRun holds its batch by this exact type, so its call lands here and not on Probe's own
    // Answers. It asks once, when the batch is done, so the note is made before the run's callback
    // gets the answers.
    std::vector<ProbeAnswer> Answers() const {
        note_(Probe::WaitedForTable(), Probe::WaitedForTable6(), Probe::Echo());
        return Probe::Answers();
    }

private:
    Note note_;
};

// Why machines are unknown when echo requests could not be sent, and what
// would let the probe ask.
std::string EchoReason(const EchoAccess& access) {
    switch (access.refusal) {
    case EchoAccess::Refusal::None: return {};
    case EchoAccess::Refusal::NotPermitted:
        return "Machines cannot be pinged here: this program may open neither a ping socket (its group is "
               "outside net.ipv4.ping_group_range) nor a raw socket (it lacks CAP_NET_RAW). Machines without a "
               "tcp: port show as unknown. To allow pinging, run once as root either\n"
               "  sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
               "or\n"
               "  setcap cap_net_raw+ep " + ProgramPath() + "\n"
               "(see the README's \"Probing without root\").";
    // Here pingError carries the helper's fate: EPROTO means it refused a request, any other value
    // is told simply as an end.
    case EchoAccess::Refusal::HelperFailed:
        return std::string("Machines could not be probed: the probe helper ") +
               (access.pingError == EPROTO ? "refused a request and has ended" : "has ended") +
               ". Machines show as unknown until Rousefleet is started again.";
    case EchoAccess::Refusal::NoResources:
    case EchoAccess::Refusal::Failed: break;
    }
    // The raw socket's error is preferred; the ping socket's is used when rawError is 0.
    return NotPingedMessage("the probe's sockets", SystemErrorText(access.rawError ? access.rawError : access.pingError));
}

}  // namespace

LinuxNetwork::LinuxNetwork(std::shared_ptr<ProbeHelper> helper) : helper_(std::move(helper)) {}

// runs_ is the last member and so is destroyed first: runs under way go while helper_ and the
// flags their notes write to still exist.
LinuxNetwork::~LinuxNetwork() = default;

bool LinuxNetwork::Start() {
    return StartNetwork();
}

namespace {

// An IPv6 machine whose zone names no card here could not be asked: it is
// unknown, never asleep.
std::vector<ProbeAnswer> WithUnknownZones(const std::vector<ProbeTarget>& targets, std::vector<ProbeAnswer> answers) {
    // Answers match targets by index, and the double bound allows for a shorter answer list. A
    // target with an IPv6 address that NetTargetOf cannot resolve is overwritten whatever the
    // probe said; other targets keep their answer.
    for (std::size_t i = 0; i < targets.size() && i < answers.size(); ++i)
        if (targets[i].address6 && !NetTargetOf(targets[i]).address) answers[i] = ProbeAnswer::Unknown;
    return answers;
}

}  // namespace

ProbeResults LinuxNetwork::ProbeAllNow(const std::vector<ProbeTarget>& targets) {
    ProbeReport report = helper_ ? ProbeHelper::Probe(helper_, targets) : ProbeTargets(targets, ProbeBatchOptions());
    NoteTableWait(report.waited, AF_INET);
    NoteTableWait(report.waited6, AF_INET6);
    // The reason goes back to the caller here, whereas ProbeAll has no place for it in its
    // callback and diagnoses it.
    return {WithUnknownZones(targets, std::move(report.answers)), UnknownReason(report.echo)};
}

void LinuxNetwork::ProbeAll(const std::vector<ProbeTarget>& targets, ProbeDone done) {
    // Owned by runs_; deletes itself when done. A poll's answers have no box
    // of their own, so what keeps machines unknown is said as a diagnostic.
    auto note = [this](const TableWait& waited, const TableWait& waited6, const EchoAccess& echo) {
        // The captured this stays valid because the run is a child of runs_ and cannot outlive
        // this object.
        NoteTableWait(waited, AF_INET);
        NoteTableWait(waited6, AF_INET6);
        // Other refusals pass in silence here, or they would be repeated at each poll.
        if (echo.refusal == EchoAccess::Refusal::HelperFailed)
            if (const std::string reason = UnknownReason(echo); !reason.empty()) Diagnose(reason);
    };
    // Only a list with IPv6 machines keeps its targets for the answers.
    if (std::any_of(targets.begin(), targets.end(), [](const ProbeTarget& t) { return t.address6.has_value(); }))
        done = [targets, done = std::move(done)](std::vector<ProbeAnswer> answers) {
            // The lambda has its own copy of targets, since the caller's vector may be gone by the
            // time the probe ends.
            done(WithUnknownZones(targets, std::move(answers)));
        };
    if (helper_)
        new ProbeRun<Noting<ProbeHelper::Request>>(&runs_, std::move(done), note, helper_, targets);
    else
        new ProbeRun<Noting<ArpFirstProbe>>(&runs_, std::move(done), note, targets, ProbeBatchOptions());
}

std::string LinuxNetwork::UnknownReason(const EchoAccess& access) {
    if (access.refusal == EchoAccess::Refusal::HelperFailed) {
        // The flag serves both ways of probing, so whichever meets the failure first gets the text
        // and later calls get an empty string. Other refusals are worded afresh each time.
        if (helperFailureSaid_) return {};
        helperFailureSaid_ = true;
    }
    return EchoReason(access);
}

void LinuxNetwork::NoteTableWait(const TableWait& waited, int family) {
    // A reference, so that setting it below marks the array's entry for this family.
    bool& said = tableWaitSaid_[family == AF_INET6 ? 1 : 0];
    // A probe in which no machine waited leaves the flag alone, so a later wait is still told.
    if (waited.machines == 0 || said) return;
    said = true;
    for (const std::string& line : TableLimitNote(waited.machines, waited.first, NeighbourTableSize(family), family))
        Diagnose(line);
}

std::optional<MacBytes> LinuxNetwork::AnsweredFrom(Ipv4Number address) {
    return NeighbourMac(address);
}

std::vector<std::optional<MacBytes>> LinuxNetwork::AnsweredFromEach(
    const std::vector<std::optional<Ipv4Number>>& addresses) {
    return NeighbourMacs(addresses);
}

std::vector<std::optional<MacBytes>> LinuxNetwork::AnsweredFromEach6(
    const std::vector<std::optional<Ipv6Host>>& addresses) {
    std::vector<std::optional<NetAddress>> at;
    at.reserve(addresses.size());
    // An absent address, or one whose text cannot be read back, still takes its place as nullopt;
    // skipping it would shift the later entries against the caller's list.
    for (const auto& address : addresses)
        at.push_back(address ? ReadNetAddress(Ipv6Text(*address)) : std::nullopt);
    return NeighbourMacs(at);
}

// Works in three stages: find the card's index, gather its own IPv6 addresses as sources, then ask
// and convert what was heard. Each stage that fails returns early with the outcome set so far.
LinkEchoes LinuxNetwork::EchoAllNodes6(const std::string& card) {
    LinkEchoes echoes;
    const unsigned index = ::if_nametoindex(card.c_str());
    if (index == 0) {
        echoes.outcome = LinkEchoes::Outcome::NoSuchCard;
        return echoes;
    }
    std::vector<NetAddress> from;
    bool up = false;
    for (const CardAddress& address : ReadCardAddresses()) {
        if (address.index != index) continue;
        // Taken from IPv4 entries too, so a card that is up with IPv4 alone is reported as having
        // no IPv6 address rather than as down.
        up = up || address.up;
        if (!address.Ipv6() || !address.up) continue;
        in6_addr bytes{};
        std::copy(address.address6.begin(), address.address6.end(), bytes.s6_addr);
        const NetAddress ours = NetAddress::V6(bytes, index);
        // Sources beyond the limit are dropped, but the loop goes on.
        if (!ours.IsMulticast() && from.size() < kMostAllNodesSources) from.push_back(ours);
    }
    // Set before the two early returns below, which add the reason; it becomes Asked only once the
    // echo has got through.
    echoes.outcome = LinkEchoes::Outcome::NotAsked;
    if (from.empty()) {
        echoes.reason = card + (up ? " has no IPv6 address to ask from" : " is down");
        return echoes;
    }
    const AllNodesAnswers heard = helper_ ? ProbeHelper::EchoAllNodes(helper_, index, from)
                                          : EchoAllNodes(index, from, nullptr);
    // Replies already heard outweigh a refusal: with even one source the card counts as asked.
    if (!heard.echo.Available() && heard.sources.empty()) {
        echoes.reason = EchoReason(heard.echo);
        return echoes;
    }
    echoes.outcome = LinkEchoes::Outcome::Asked;
    for (const NetAddress& source : heard.sources) {
        Ipv6Host host;
        std::copy(source.bytes.begin(), source.bytes.end(), host.bytes.begin());
        // A link-local address means something only on its own link, so fe80::1 heard on eth0 is
        // given the zone eth0; an address of wider scope keeps its zone empty.
        if (host.LinkLocal()) host.zone = card;
        echoes.answered.push_back(host);
    }
    return echoes;
}

std::vector<std::optional<std::string>> LinuxNetwork::NamesOf(const std::vector<std::string>& ips,
                                                              std::chrono::milliseconds budget) {
    return LookUpNames(ips, budget, ReverseName);
}

std::vector<CardAddress> LinuxNetwork::CardAddresses() {
    return ReadCardAddresses();
}

RouteFound LinuxNetwork::RouteTo(const Ipv4Bytes& to) {
    return LookUpRoute(to);
}

RouteFound LinuxNetwork::RouteTo6(const Ipv6Host& to) {
    return LookUpRoute6(to);
}

WakeOutcome LinuxNetwork::Wake(const WakePacket& packet, const Ipv4Bytes& to) {
    return WakeMachine(packet, to);
}

std::vector<WakeOutcome> LinuxNetwork::WakeAllNow(const std::vector<WakePacket>& packets, const Ipv4Bytes& to) {
    return WakeMachines(packets, to);
}

std::vector<WakeOutcome> LinuxNetwork::WakeAllNow6(const std::vector<WakePacket>& packets, const Ipv6Host& to) {
    return WakeMachines6(packets, to);
}

void LinuxNetwork::WakeAll(const std::vector<WakePacket>& packets, const Ipv4Bytes& to, WakeSettled settled,
                           std::function<void()> done) {
    // Owned by runs_; deletes itself when done.
    new WakeRun<WakeBatch>(&runs_, std::move(settled), std::move(done), packets, to);
}

void LinuxNetwork::WakeAll6(const std::vector<WakePacket>& packets, const Ipv6Host& to, WakeSettled settled,
                            std::function<void()> done) {
    // Owned by runs_; deletes itself when done.
    new WakeRun<WakeBatch6>(&runs_, std::move(settled), std::move(done), packets, to);
}

std::string LinuxNetwork::FrameRefusal() {
    // An empty text means no objection. It is judged by whether a helper was given, not by whether
    // that helper is still running.
    if (helper_) return {};
    return "Machines with via:ether will not be woken: an Ethernet frame needs raw rights (CAP_NET_RAW), which "
           "this program was not started with, and no datagram is sent in its place. Start it as root, or give it "
           "the right once as root:\n  setcap cap_net_raw+ep " + ProgramPath() +
           "\n(see the README's \"Probing without root\").";
}

std::vector<WakeOutcome> LinuxNetwork::WakeFramesNow(const std::vector<WakePacket>& packets,
                                                     const std::optional<Ipv4Bytes>& to, const WakeVia& via) {
    if (!helper_) return Network::WakeFramesNow(packets, to, via);
    return ProbeHelper::SendFrames(helper_, packets, to, via);
}

void LinuxNetwork::WakeFrames(const std::vector<WakePacket>& packets, const std::optional<Ipv4Bytes>& to,
                              const WakeVia& via, WakeSettled settled, std::function<void()> done) {
    // Both callbacks are moved away here, so this branch must return before the run below would
    // take them.
    if (!helper_) return Network::WakeFrames(packets, to, via, std::move(settled), std::move(done));
    // Owned by runs_; deletes itself when done.
    new WakeRun<ProbeHelper::Frames>(&runs_, std::move(settled), std::move(done), helper_, packets, to, via);
}
