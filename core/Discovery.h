#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/Network.h"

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

// Reads "192.168.1.0/24" (host bits given are dropped, as in
// "192.168.1.20/24"). Ranges wider than a /16 are refused.
RangeReading ReadDiscoveryRange(const std::string& text);

// The addresses to ask, in order: all of a /31 or /32, else every one but
// the network's and the broadcast address.
std::vector<std::string> RangeHosts(const Ipv4Range& range);
// The range's directed broadcast ("192.168.1.255"): the list's broadcast line.
std::string DirectedBroadcast(const Ipv4Range& range);
std::string Ipv4Text(std::uint32_t address);

// A reverse-DNS name made fit for a list's first field: without the root's
// trailing dot, commas and control bytes as '-', never starting with '#'
// (which would make the line a comment), nor with blanks. Without a name:
// "host-192-168-1-20".
std::string ListName(const std::optional<std::string>& dnsName, const std::string& ip);

struct DiscoveryRequest {
    Ipv4Range range;
    std::string rangeText;     // as given, for messages
    std::uint16_t tcpPort = 0; // also knock this port (0: echo only)
};

// Probes the range (in slices, telling progress on `err` for ranges of
// more than one slice), then writes the list on `out`: a comment naming the
// range, the broadcast line, one line NAME,MAC,IP per answering address with
// a neighbour entry (and tcp:PORT when asked), and a comment line for each
// that answered without one (itself, or behind a router: not wakeable
// from here). Gives kExitOk, kExitUnknown when some address could not be
// asked (the reason is said on `err`), or kExitNotAllAwake when nothing
// answered.
int Discover(const DiscoveryRequest& request, Network& net, std::ostream& out, std::ostream& err);

// How many addresses one probe asks at a time.
inline constexpr std::size_t kDiscoverySlice = 1024;
