#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/Network.h"
#include "core/Platform.h"

// Writing a list file from the network: every address of a range that
// answers the usual probe, with the MAC this system's neighbour table holds
// for it and its reverse-DNS name.

// The widest range discovery takes: a /16 (65,536 addresses). A wider one
// would take hours of asking for sleeping addresses.
inline constexpr int kWidestDiscoveryPrefix = 16;

struct Ipv4Range {
    std::uint32_t network = 0;  // host order, host bits clear
    int prefix = 32;
};

struct RangeReading {
    std::optional<Ipv4Range> range;
    std::string error;  // why not, in words for the user
};

// Reads "192.168.1.0/24", its address as ReadRangeAddress reads it (host
// bits given are dropped, as in "192.168.1.20/24"). Ranges wider than a /16
// are refused.
RangeReading ReadDiscoveryRange(const std::string& text);

// What --discover was given: an IPv4 range, or a card whose IPv6 link is
// asked through the all-nodes group ("eth0", or "ff02::1%eth0"; on Windows
// an adapter's name, alias or index). Whether the card exists is known only
// when it is used.
struct DiscoveryReading {
    std::optional<Ipv4Range> range;
    std::optional<std::string> card;
    std::string error;  // why neither, in words for the user
};
// A text with '/' is a range (ReadDiscoveryRange); one with ':' or '%' must
// be ff02::1 with a zone (no other group or address); an IPv4 address
// without its prefix is a range missing it; anything else names a card.
DiscoveryReading ReadDiscoveryTarget(const std::string& text);

// The addresses to ask, in order: all of a /31 or /32, else every one but
// the network's and the broadcast address.
std::vector<std::uint32_t> RangeHosts(const Ipv4Range& range);
// The range's directed broadcast ("192.168.1.255"): the list's broadcast line.
std::string DirectedBroadcast(const Ipv4Range& range);

// A reverse-DNS name made fit for a list's first field: without the root's
// trailing dot, commas and control bytes as '-', never starting with '#'
// (which would make the line a comment), nor with blanks. Without a name:
// "host-192-168-1-20" (an IPv6 address's ':' and '%' as '-' too:
// "host-fe80--1-eth0").
std::string ListName(const std::optional<std::string>& dnsName, const std::string& ip);

// Whether `address` is this computer's own: an address of one of its cards
// that are up, or any of 127.0.0.0/8, which is always this computer's. The
// list check holds destinations to the same rule before it asks any route.
bool IsOwnAddress(std::uint32_t address, const std::vector<CardAddress>& cards);

// Where the written list sends the packets of the machines found. The
// broadcast line is the broadcast address of the network the machines are
// on, as this computer's card for it has it (a /28 of a /24 link gets the
// /24's); where they are on several of this computer's networks, the line
// is that of the one with the most, and each machine on another gets a
// wake: field with its own network's broadcast address. A machine on none
// of them gets the range's directed broadcast (the limited broadcast
// 255.255.255.255 for a /31 or /32, which have none of their own). Without
// machines the line is that of the card's network holding the range, or
// the range's directed broadcast.
struct BroadcastChoice {
    std::string line;
    std::vector<std::optional<std::string>> wakeFields;  // per machine: the address for its wake: field
    std::string note;  // what was chosen and why, when it is not the one network's: for standard error
};
BroadcastChoice ChooseBroadcast(const Ipv4Range& range, const std::vector<std::uint32_t>& machines,
                                const std::vector<CardAddress>& cards);

struct DiscoveryRequest {
    Ipv4Range range;
    std::string rangeText;     // as given, for messages
    std::uint16_t tcpPort = 0; // also knock this port (0: echo only)
    std::string card;          // not empty: discovery on this card's IPv6 link instead of the range
};

// Probes the range (in slices, telling progress on `err` for ranges of
// more than one slice), then writes the list on `out`: a comment naming the
// range, the broadcast line (ChooseBroadcast; its note on `err`), one line
// NAME,MAC,IP per answering address with a neighbour entry (and tcp:PORT
// when asked, wake:ADDR where chosen), one comment line for all of this
// computer's own addresses that answered, and a comment line for each other
// that answered without a neighbour entry (behind a router: not wakeable
// from here) or from a MAC that answered for other addresses too (proxy
// ARP: that MAC is not the machine's; said once on `err` too). Gives kExitOk, kExitUnknown when some address could not be
// asked (the reason is said on `err`), or kExitNotAllAwake when nothing
// wakeable answered.
int Discover(const DiscoveryRequest& request, Platform& console, Network& net, std::ostream& out, std::ostream& err);

// The address a machine that answered from several is written with: a
// global one, else a unique-local one, else its link-local one (the
// smallest where there are several of a kind). Nothing for none.
std::optional<Ipv6Host> PreferredAddress(const std::vector<Ipv6Host>& addresses);

// Discovery on a card (request.card): an echo to ff02::1 out of it
// (Network::EchoAllNodes6), a second echo to each address that answered by
// itself (the two-probe rule: its answer settles the neighbour entry), the
// MAC of each from the IPv6 neighbour table and the names by reverse DNS
// (within the names' budget for all). One machine per MAC, with its
// PreferredAddress, written NAME,MAC,IP after a comment naming the card; no
// broadcast line (a list of IPv6 machines needs none); an address with no
// MAC here is a comment line. kExitUsage for a card that is none of this
// computer's, kExitUnknown where the echo could not be sent or this system
// cannot send it (said on `err`), kExitNotAllAwake when nothing wakeable
// answered, else kExitOk. A machine that answers only to its own address,
// not to the group, is not found this way.
int DiscoverOnCard(const DiscoveryRequest& request, Platform& console, Network& net, std::ostream& out,
                   std::ostream& err);

// How many addresses one probe asks at a time.
inline constexpr std::size_t kDiscoverySlice = 1024;
