#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/Network.h"
#include "inventory/Machines.h"
#include "inventory/HostNetworks.h"
#include "inventory/MacAddress.h"

// The list held against this computer's networks: where each packet would
// go, and every reason found that it may not arrive. Nothing is sent.

// This computer's networks as far as the list needs them.
struct HostNetworks {
    std::vector<CardAddress> cards;  // those that are down too
    // What the routes say of each destination the list sends to, but the
    // limited broadcast (it leaves by every card that can broadcast).
    std::map<Ipv4Bytes, RouteFound> routes;
    // The same of each IPv6 machine's address a packet goes to (a wake:
    // field's), by its text: groups leave by the cards, not by routes.
    std::map<std::string, RouteFound> routes6;
    // Why no Ethernet frame can be sent here (Network::FrameRefusal); empty
    // when one can.
    std::string frameRefusal;
};

enum class FindingKind {
    NoDestination,     // the broadcast line or wake: field names no address
    MalformedMac,      // the MAC text is no MAC
    ImpossibleMac,     // all zeros, all ones or a group address
    OffNetwork,        // the packet stays on this computer's links, the machine is on none of them
    NoRoute,           // the system sends it nowhere
    ThroughRouter,     // a router must forward it (the default route's or a route's of its own)
    OtherCard,         // sent to one card's network, the machine is on another's
    SameMac,
    SameAddress,
    SameName,
    OtherAnsweringMac,  // the neighbour table holds another MAC for its address
    MachineLikeBroadcastLine,  // the list's first line is a machine's: its broadcast line was forgotten
    ThisComputer,       // the destination is this computer's own address: it goes to loopback
    OneMachineAddress,  // the destination is one machine's address on a link, not a broadcast
    OwnAddressOnLink,   // the destination is the sleeping machine's own address on a link
    NetworkAddress,     // the destination is a network's own address (host part all zeros)
    NoCarrier,          // the card it leaves by has no carrier
    NotBroadcastLink,   // a limited broadcast, the machine on a link no limited broadcast leaves by
    NoProbeAddress,     // the address names none: the machine cannot be probed
    NoTcpPort,          // the tcp: field names no port: ping alone asks
    CardDown,           // the card of its network is down
    BadWakeField,       // a password:, port: or via: field names nothing: no packet is sent
    NoFrames,           // it asks for an Ethernet frame, which cannot be sent here
    NoSuchCard,         // via:ether:IFACE names no card that is up here
    FrameThroughRouter, // the frame's card is the way to a router: a frame crosses none
    NoZone,             // a link-local address without its zone: every card's link is asked
    ZoneNamesNoCard,    // the zone of a link-local address (or group) names no card here
    NoIpv6Card,         // the card the IPv6 packet would leave by has no IPv6 (or none has)
    OtherGroup,         // wake: to an IPv6 group other than all-nodes, which a sleeping card has not joined
};

struct Finding {
    FindingKind kind;
    std::string words;  // what was found
    std::string hint;   // what to change
    // The packet cannot arrive (not merely may not).
    bool Blocks() const;
};

// Where one machine's packet would go and what may keep it from arriving.
struct MachineCheck {
    std::optional<Ipv4Bytes> to;
    std::optional<Ipv6Host> to6{};  // where it goes by IPv6 instead (leavesBy: one IPv6 address per card)
    bool sent = true;     // false: no packet goes out at all (a field that names nothing, no destination)
    bool frame = false;   // an Ethernet frame out of leavesBy, not a datagram to `to`
    std::uint16_t port = 0;  // the datagram's UDP port
    bool password = false;   // it carries a password (never shown)
    bool loopback = false;  // `to` is this computer's own: the packet never leaves it
    std::vector<CardAddress> leavesBy;  // one address of each card it leaves by
    std::optional<Ipv4Bytes> gateway;
    std::optional<Ipv6Bytes> gateway6;  // the router an IPv6 packet is handed to
    bool byDefaultRoute = false;
    bool routeUnknown = false;  // the system would not say where its IPv6 packet goes
    std::vector<Finding> findings;
};

// The list's first line when it reads as a machine's line (NAME,MAC,ADDRESS):
// a list whose broadcast line was forgotten, so that the first machine's
// address became the broadcast line and the machine is not in the list.
// Kept as read for old lists; told at load and by --check.
std::optional<Finding> MachineLikeBroadcastLine(const MachineTable& table);

// The rule itself, over a description of this computer's networks and the
// MACs its neighbour table holds for the machines' addresses (in the
// machines' order; nothing where it holds none). One check per machine.
std::vector<MachineCheck> CheckMachines(const MachineTable& table, const HostNetworks& host,
                                        const std::vector<std::optional<MacBytes>>& answeredFrom);

// Asks `net` for its cards, for the routes to every destination of the list
// and for the MACs its neighbour table holds (read, nothing probed), then
// checks: the same as CheckMachines on what the system says now.
std::vector<MachineCheck> CheckAgainst(const MachineTable& table, Network& net);

// --check: a broadcast line that looks like a machine's first, then per
// machine its name, address and MAC, where its packet goes and by which
// cards, each finding with its hint; then a summary line. kExitOk when
// nothing was found, kExitNotAllAwake when something was.
int PrintCheck(const MachineTable& table, const std::vector<MachineCheck>& checks, std::ostream& out);

// The findings that mean a packet cannot arrive, for one message when a
// window loads its list (but a destination that is no address, told on its
// own then): at most `lines` of them ("NAME: words"), then "and N
// more", naming `checkCommand` (Platform::CheckCommand) as where to see
// them all. Empty when there are none.
std::string BlockingFindingsMessage(const MachineTable& table, const std::vector<MachineCheck>& checks,
                                    const std::string& checkCommand, std::size_t lines = 5);
