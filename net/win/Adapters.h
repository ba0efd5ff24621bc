#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "inventory/Machines.h"
#include "inventory/HostNetworks.h"

// One network adapter as GetAdaptersAddresses describes it, kept to what the
// choice of broadcast adapters looks at.
struct AdapterRecord {
    struct Address {
        Ipv4Bytes ip{};
        unsigned prefixLength = 0;  // of the on-link network
        bool preferred = false;     // usable: not tentative, duplicate or deprecated
    };
    unsigned index = 0;        // IfIndex
    std::string name;          // FriendlyName, in the ANSI code page
    unsigned type = 0;         // IfType, IF_TYPE_*
    bool up = false;           // OperStatus is IfOperStatusUp
    bool receiveOnly = false;  // IP_ADAPTER_RECEIVE_ONLY
    bool tunnel = false;       // TunnelType is not TUNNEL_TYPE_NONE
    std::vector<Address> ipv4;  // unicast, in the system's order

    struct Ipv6Address {
        in6_addr ip{};
        unsigned long zone = 0;     // scope id: the interface index of a link-local one
        unsigned prefixLength = 0;  // of the on-link network
        bool preferred = false;     // usable: not tentative, duplicate or deprecated
    };
    bool noMulticast = false;  // IP_ADAPTER_NO_MULTICAST
    std::vector<Ipv6Address> ipv6;  // unicast, in the system's order
};

// An adapter a limited broadcast (255.255.255.255) leaves by, and the
// address a socket binds to so that its copy leaves by that adapter.
struct BroadcastAdapter {
    unsigned index = 0;
    Ipv4Bytes source{};
    bool operator==(const BroadcastAdapter&) const = default;
};

// Those of `adapters` that are up and can broadcast (not loopback, not a
// point-to-point link such as PPP or a tunnel, not receive-only), each with
// its first usable IPv4 address that has a network beside it (not /32);
// one per adapter, by ascending index.
std::vector<BroadcastAdapter> ChooseBroadcastAdapters(const std::vector<AdapterRecord>& adapters);

// Every IPv4 address of the adapters, then every IPv6 one (family Ipv6,
// never broadcasting), as the list check sees them: an
// adapter broadcasts when ChooseBroadcastAdapters keeps it, so the check and
// the sender agree; a PPP link or a tunnel is point-to-point. An adapter is
// up when its OperStatus says so; one without carrier is down (Windows has
// no "up without carrier", and Wine shows a link that is down the same way),
// and kept with its addresses so that the check can say it is down.
std::vector<CardAddress> CardAddressesOf(const std::vector<AdapterRecord>& adapters);

// The adapters a packet to an IPv6 group with no zone (ff02::1) leaves by,
// one copy each, as the limited broadcast's copies: those that are up and
// have a usable IPv6 address, and whose link has neighbours to reach (not
// loopback, PPP or a tunnel, not receive-only, not marked as without
// multicast); their interface indexes, ascending. With a zone, that
// adapter alone, when it is one of them.
std::vector<unsigned> ChooseMulticastAdapters(const std::vector<AdapterRecord>& adapters, unsigned long zone = 0);

// This machine's adapters with their IPv4 and IPv6 unicast addresses; empty
// when the system would not say. The index is IfIndex, which is also the
// zone of the adapter's link-local addresses.
std::vector<AdapterRecord> ReadAdapters();

// ChooseBroadcastAdapters(ReadAdapters()).
std::vector<BroadcastAdapter> BroadcastAdapters();
// ChooseMulticastAdapters(ReadAdapters(), zone).
std::vector<unsigned> MulticastAdapters(unsigned long zone = 0);
