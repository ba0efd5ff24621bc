#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// An address the probe sends to, of either family: IPv4, or IPv6 with its
// zone (the index of the card a link-local address is reached by; 0 for
// every other address, so that two spellings of one global address are
// equal). What the network layer works with; the list's own reading of a
// text stays with the list.
struct NetAddress {
    enum class Family : std::uint8_t { V4, V6 };
    Family family = Family::V4;
    std::array<std::uint8_t, 16> bytes{};  // IPv4: the first four, network order
    std::uint32_t scope = 0;

    static NetAddress V4(std::uint32_t networkOrder);
    static NetAddress V6(const in6_addr& address, std::uint32_t scope = 0);

    bool IsV6() const { return family == Family::V6; }
    int SocketFamily() const { return IsV6() ? AF_INET6 : AF_INET; }
    std::uint32_t V4NetworkOrder() const;  // 0 for an IPv6 address
    in6_addr V6Address() const;
    // 224.0.0.0/4 or ff00::/8: a group, never one machine.
    bool IsMulticast() const;
    // fe80::/10 (and link-local multicast): only meaningful with its zone.
    bool IsLinkLocal() const;

    auto operator<=>(const NetAddress&) const = default;
};

struct NetAddressHash {
    std::size_t operator()(const NetAddress& a) const;
};

// The socket address for `address` and `port` (network order port given in
// host order here); its length.
socklen_t ToSockaddr(const NetAddress& address, std::uint16_t port, sockaddr_storage* out);
// A received socket address; the zone is kept only where it means
// something (a link-local address). Nothing for any other family.
std::optional<NetAddress> FromSockaddr(const sockaddr* from, socklen_t length);

// Numeric text of either family, strictly: a dotted quad, or an IPv6 address
// with an optional zone (a card's name or index) that a link-local address
// needs. An IPv4-mapped IPv6 address names an IPv4 machine in disguise and
// is refused, as is a zone on anything but a link-local address.
std::optional<NetAddress> ReadNetAddress(const std::string& text);
// The text back: "10.0.0.1", "fd00::1", "fe80::1%rfA" (the card's name, or
// its index when it has none now).
std::string NetAddressText(const NetAddress& address);
