#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inventory/Machines.h"
#include "inventory/HostNetworks.h"
#include "inventory/MacAddress.h"
#include "inventory/WakeOutcome.h"

// What a blocking probe found: one answer per target, and why machines are
// unknown and what would let the probe ask (no right to ping, say), in
// words for the user; empty when there is nothing to say.
struct ProbeResults {
    std::vector<ProbeAnswer> answers;
    std::string unknownReason;
};

// Why machines are unknown when the probe could not even start: `what`
// ("the probe's sockets") did not open, for the reason `why` in the
// system's words. Every system's network says it in these words.
std::string NotPingedMessage(const std::string& what, const std::string& why);

// What an echo to every IPv6 node of one card's link (the group ff02::1)
// found, for discovery on a card.
struct LinkEchoes {
    enum class Outcome {
        Asked,        // the request went out; `answered` holds who answered
        NoSuchCard,   // the card named is none of this computer's
        Unsupported,  // this system cannot send it: `reason` says why
        NotAsked,     // it could not be sent now: `reason` says why
    };
    Outcome outcome = Outcome::Unsupported;
    std::string reason;  // in words for the user
    // Each machine's address that answered, once, in the order heard: a
    // link-local one with the card as its zone, as the user named it.
    std::vector<Ipv6Host> answered;
};

// The network as the wake cycle, start-up and the script commands use it,
// whatever the system underneath. Tests answer from a script.
class Network {
public:
    virtual ~Network() = default;

    // Whether sockets can be used at all.
    virtual bool Start() = 0;

    // The two-probe rule for every target, blocking (start-up before any
    // window is shown, and the script commands).
    virtual ProbeResults ProbeAllNow(const std::vector<ProbeTarget>& targets) = 0;

    using ProbeDone = std::function<void(std::vector<ProbeAnswer> answers)>;
    // The same without blocking the caller's event loop: `done` runs later on
    // the caller's thread with one answer per target, never inside this
    // call. It may throw when the probe cannot even start.
    virtual void ProbeAll(const std::vector<ProbeTarget>& targets, ProbeDone done) = 0;

    // The MAC the machine at `address` answered from, as the system's
    // neighbour table knows it; nothing where it cannot tell (not on this link).
    virtual std::optional<MacBytes> AnsweredFrom(Ipv4Number address) {
        (void)address;
        return std::nullopt;
    }
    // The same for many addresses at once, in their order (discovery asks
    // for a whole range): a real network reads its table once. Nothing for
    // a machine whose address names none.
    virtual std::vector<std::optional<MacBytes>> AnsweredFromEach(
        const std::vector<std::optional<Ipv4Number>>& addresses);

    // The same for IPv6 addresses (the IPv6 neighbour table): nothing where
    // it cannot tell, and for a zone that names no card.
    virtual std::vector<std::optional<MacBytes>> AnsweredFromEach6(const std::vector<std::optional<Ipv6Host>>& addresses) {
        return std::vector<std::optional<MacBytes>>(addresses.size());
    }

    // An echo request to ff02::1 out of `card` (as the user names it: its
    // name; on Windows also its alias or index) from each of this
    // computer's IPv6 addresses on it, and every machine that answers within
    // the probe's reply time. This one cannot send it.
    virtual LinkEchoes EchoAllNodes6(const std::string& card) {
        (void)card;
        return {LinkEchoes::Outcome::Unsupported, "this network sends no echo to a group", {}};
    }

    // The reverse-DNS names of the addresses ("10.0.0.7"), in their order,
    // looked up together and given `budget` for all: an address whose name
    // has not come within it, or that has none, gets nothing.
    virtual std::vector<std::optional<std::string>> NamesOf(const std::vector<std::string>& ips,
                                                            std::chrono::milliseconds budget) {
        (void)budget;
        return std::vector<std::optional<std::string>>(ips.size());
    }

    // Every address of every card, loopback included, each with its network
    // and whether the card is up: the one description of this computer's
    // cards (the list check, discovery's broadcast line and which answers
    // are this computer's own). Empty where the system would not say (the
    // list check then finds every machine off this computer's networks).
    virtual std::vector<CardAddress> CardAddresses() { return {}; }
    // What the routes say of `to`; nothing found where the system would not say.
    virtual RouteFound RouteTo(const Ipv4Bytes& to) {
        (void)to;
        return {};
    }
    // The same of an IPv6 destination (its zone's card alone, when it has
    // one); a router is told in gateway6. Unknown where the system would
    // not say.
    virtual RouteFound RouteTo6(const Ipv6Host& to) {
        (void)to;
        RouteFound route;
        route.unknown = true;
        return route;
    }

    // One magic packet (a MAC text, its password, its port) to the wake
    // destination.
    virtual WakeOutcome Wake(const WakePacket& packet, const Ipv4Bytes& to) = 0;

    // A packet for every MAC text, in order, blocking until all are settled.
    // This one sends them one by one; a real network paces them.
    virtual std::vector<WakeOutcome> WakeAllNow(const std::vector<WakePacket>& packets, const Ipv4Bytes& to);

    using WakeSettled = std::function<void(std::size_t index, const WakeOutcome& outcome)>;
    // A packet for every MAC text, in order, for a window: `settled` tells
    // each outcome as it is known (it opens no box), then `done` runs (it
    // may: the pass's failures are told then). This one sends them all
    // within the call; a real network paces them from the event loop so
    // that the window keeps answering.
    virtual void WakeAll(const std::vector<WakePacket>& packets, const Ipv4Bytes& to, WakeSettled settled,
                         std::function<void()> done);

    // The packets by IPv6 to `to`, one machine's address or a group: a group
    // of the link (ff02::1) goes out of each card with IPv6 that is up, one
    // copy each, or with a zone (ff02::1%eth0) out of that card alone; a
    // packet counts as sent when any copy left. Blocking, and for a window,
    // as above (this one sends them all within the call).
    virtual std::vector<WakeOutcome> WakeAllNow6(const std::vector<WakePacket>& packets, const Ipv6Host& to) = 0;
    virtual void WakeAll6(const std::vector<WakePacket>& packets, const Ipv6Host& to, WakeSettled settled,
                          std::function<void()> done);

    // Why this network sends no Ethernet frame (Linux without raw rights,
    // Windows), in words for the user; empty when it can send them.
    virtual std::string FrameRefusal() { return {}; }
    // The packets as Ethernet frames (EtherType 0x0842, to every machine of
    // the link): out of `via.card`, or with none out of each card a
    // broadcast to `to` leaves by. Blocking, and for a window, as above.
    // These refuse each one (NoFrames): a network that sends frames says so.
    virtual std::vector<WakeOutcome> WakeFramesNow(const std::vector<WakePacket>& packets,
                                                   const std::optional<Ipv4Bytes>& to, const WakeVia& via);
    virtual void WakeFrames(const std::vector<WakePacket>& packets, const std::optional<Ipv4Bytes>& to,
                            const WakeVia& via, WakeSettled settled, std::function<void()> done);
};
