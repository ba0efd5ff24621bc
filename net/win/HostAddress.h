#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <ws2ipdef.h>

#include <cstdint>
#include <optional>
#include <string>

#include "inventory/Ipv4.h"
#include "inventory/Ipv6.h"

// Where a probe, a knock or a wake packet goes, in either family: the
// system's own union, so that it is handed to WinSock and the IP Helper as
// it is. An IPv6 address outside the global scope carries its zone, the
// interface index, in sin6_scope_id; the port fields are not used (each
// sender adds its own).
class HostAddress {
public:
    HostAddress() = default;
    static HostAddress Ipv4(std::uint32_t networkOrder);
    static HostAddress Ipv4(const Ipv4Bytes& bytes);
    static HostAddress Ipv6(const in6_addr& address, unsigned long zone = 0);
    // A numeric text of either family, an IPv6 one with its zone as an
    // interface index ("fe80::1%12"), for tests and diagnostics; nothing for
    // any other text. The list's own reader is elsewhere.
    static std::optional<HostAddress> FromText(const std::string& text);

    // The list's IPv6 address, its zone an interface index ("12") or an
    // adapter's alias or name ("Ethernet"), made the index here; nothing
    // when the zone names no adapter.
    static std::optional<HostAddress> Of(const Ipv6Host& address);

    ADDRESS_FAMILY Family() const { return inet_.si_family; }
    bool IsIpv6() const { return inet_.si_family == AF_INET6; }
    std::uint32_t Ipv4NetworkOrder() const { return inet_.Ipv4.sin_addr.s_addr; }
    const in6_addr& Ipv6Address() const { return inet_.Ipv6.sin6_addr; }
    unsigned long Zone() const { return IsIpv6() ? inet_.Ipv6.sin6_scope_id : 0; }
    // ff00::/8, or the IPv4 multicast range.
    bool IsMulticast() const;
    // Nothing names no host: 0.0.0.0 or ::.
    bool IsUnspecified() const;

    // The address with `port` as WinSock takes it, and its length.
    SOCKADDR_INET WithPort(std::uint16_t port) const;
    int Length() const { return IsIpv6() ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

    // "192.0.2.1", "2001:db8::1", "fe80::1%12".
    std::string Text() const;

    // Same family, address and zone.
    bool operator==(const HostAddress& other) const;

private:
    SOCKADDR_INET inet_{};
};
