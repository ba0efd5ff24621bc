#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "inventory/Machines.h"
#include "inventory/WakeOutcome.h"

// Where one machine's packet goes: its own wake address when the list gives
// it one, else the list's broadcast line; nothing when the text it would go
// to names no address (then nothing is sent anywhere), or when it goes to an
// IPv6 address (Ipv6DestinationOf).
std::optional<Ipv4Bytes> DestinationOf(const MachineTable& table, const Machine& machine);

// Where the packet goes when it goes by IPv6: to an IPv6 wake: address, or,
// for an IPv6 machine without a wake: field, to the all-nodes group ff02::1
// (with a link-local address's zone, so that only its card sends it).
// Nothing for a packet that goes by IPv4 or nowhere.
std::optional<Ipv6Host> Ipv6DestinationOf(const Machine& machine);

// Why a wake: field's text names no address, in words that follow "is "
// ("not an IPv4 address").
std::string WakeAddressRefusal(const std::string& wakeText);

// What became of a packet that had no destination, for its reason: the
// machine's own wake: field or the list's broadcast line named no address.
WakeOutcome UnsentOutcome(const Machine& machine);

// Where and how one machine's packet goes: a datagram to `to`, or a frame
// out of `via.card` or, with none, out of each card a broadcast to `to`
// leaves by. With `refused`, nothing is sent, for that reason (a field that
// names nothing, or no destination where one is needed).
struct WakeRoute {
    std::optional<Ipv4Bytes> to;
    WakeVia via{};
    std::optional<WakeOutcome> refused{};
    // An IPv6 destination instead of `to`: a machine's address, or a group
    // (ff02::1 out of each card with IPv6 that is up, or out of its zone's).
    std::optional<Ipv6Host> to6{};
    bool operator==(const WakeRoute& other) const {
        return to == other.to && to6 == other.to6 && via == other.via &&
               refused.has_value() == other.refused.has_value() &&
               (!refused || refused->result == other.refused->result);
    }
};
WakeRoute RouteOf(const MachineTable& table, const Machine& machine);

// Packets cut into runs of one route each, in list order: each run is one
// paced pass over one socket (datagrams) or one request (frames). A run goes
// on past packets of another kind (a frame among datagrams, an IPv6
// datagram among IPv4 ones), so a list that mixes them is not cut into a
// run per line; runs are in the order of their first packets.
struct DestinationRun {
    std::optional<Ipv4Bytes> to;
    std::vector<std::size_t> items;  // indices into the routes given
    WakeVia via{};
    std::optional<WakeOutcome> refused{};
    std::optional<Ipv6Host> to6{};
};
std::vector<DestinationRun> RunsByDestination(const std::vector<WakeRoute>& routes);

// What is wrong with where the list sends packets, for one message at load:
// a broadcast line that is no address (when a machine relies on it) and
// every wake: field that names none. Empty when all is well.
std::string DestinationProblems(const MachineTable& table);

// Whether any machine asks for an Ethernet frame.
bool AsksForFrames(const MachineTable& table);
