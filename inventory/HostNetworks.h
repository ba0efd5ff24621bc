#pragma once

#include <optional>
#include <string>
#include <vector>

#include "inventory/Machines.h"

// This computer's networks as the list check sees them, whatever the system:
// each system's network layer fills these in, a rule that knows no system
// reads them.

// What kind of address a card's is: a card with both has one CardAddress of
// each (and one for each further address).
enum class AddressFamily { Ipv4, Ipv6 };

// One address of one network card, and the network it makes:
// what every part of the program knows of this computer's cards (the list
// check, discovery's broadcast line and own addresses).
struct CardAddress {
    std::string card;           // the system's name for the card ("eth0")
    unsigned index = 0;         // the system's interface index
    Ipv4Bytes address{};        // an IPv4 card's; zeros for an IPv6 one
    unsigned prefixLength = 0;  // of the on-link network
    bool broadcast = false;     // a limited broadcast leaves by this card
    // false: the system says the card is down (Linux: not up; Windows: its
    // OperStatus). Nothing leaves by it; it is listed so that a machine on
    // its network is told to bring it up rather than sent elsewhere.
    bool up = true;
    bool carrier = true;        // false: up, but nothing reaches the wire (no cable, the far end down)
    bool pointToPoint = false;  // one machine at the far end, no neighbours asked (PPP, tun, a tunnel)
    // The far end of a point-to-point link where the system names one: the
    // on-link network is then this address's, with prefixLength.
    std::optional<Ipv4Bytes> peer{};
    AddressFamily family = AddressFamily::Ipv4;  // of address and peer
    Ipv6Bytes address6{};  // an IPv6 card's address (family Ipv6); zeros for an IPv4 one
    bool Ipv6() const { return family == AddressFamily::Ipv6; }
    bool operator==(const CardAddress&) const = default;
};

// The cards' addresses of one family, in their order: the rules written for
// IPv4's networks and broadcasts read IPv4 ones alone.
std::vector<CardAddress> CardsOf(const std::vector<CardAddress>& cards, AddressFamily family);

// What the routes say of one destination, as the system would choose for a
// packet sent there now.
struct RouteFound {
    bool found = false;           // false: the system sends it nowhere
    bool onlyDefault = false;     // the route that matches is the default one (prefix 0)
    std::vector<unsigned> cards;  // the interface indexes it leaves by
    std::optional<Ipv4Bytes> gateway;  // the router it is handed to; nothing when on-link
    bool local = false;  // an address of this computer's own: the packet goes to loopback, never out
    bool broadcast = false;  // the system sends it as a broadcast (or multicast) on the link
    std::optional<Ipv6Bytes> gateway6{};  // the router an IPv6 packet is handed to
    bool unknown = false;  // the system has no lookup to ask (for this family): nothing is known either way
};
