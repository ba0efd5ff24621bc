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

// The addresses to ask, in order: all of a /31 or /32, else every one but
// the network's and the broadcast address.
std::vector<std::uint32_t> RangeHosts(const Ipv4Range& range);
// The range's directed broadcast ("192.168.1.255"): the list's broadcast line.
std::string DirectedBroadcast(const Ipv4Range& range);

// A reverse-DNS name made fit for a list's first field: without the root's
// trailing dot, commas and control bytes as '-', never starting with '#'
// (which would make the line a comment), nor with blanks. Without a name:
// "host-192-168-1-20".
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

// How many addresses one probe asks at a time.
inline constexpr std::size_t kDiscoverySlice = 1024;
