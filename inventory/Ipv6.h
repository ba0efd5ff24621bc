#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// An IPv6 address as sixteen bytes in network order.
using Ipv6Bytes = std::array<std::uint8_t, 16>;

// An IPv6 address as the list names it: the address, and the zone written
// after '%' ("eth0" of "fe80::1%eth0"; on Windows an index or an alias), kept
// as written, since the card it names is looked for only when the address is
// used (the list check tells one that names no card).
struct Ipv6Host {
    Ipv6Bytes bytes{};
    std::string zone;

    // fe80::/10: one link's own, meaningful only with its zone.
    bool LinkLocal() const { return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80; }
    // ff00::/8: a group, never one machine.
    bool Multicast() const { return bytes[0] == 0xff; }
    // ff02::/16, the groups of one link, which a zone also names.
    bool LinkScopeMulticast() const { return bytes[0] == 0xff && (bytes[1] & 0x0f) == 0x02; }
    // ff02::1, every node of the link.
    bool AllNodes() const;
    bool operator==(const Ipv6Host&) const = default;
};

// ff02::1: where an IPv6 machine's packet goes when its line names no wake:
// address, as the IPv4 broadcast does for IPv4 machines.
inline constexpr Ipv6Bytes kAllNodes{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// Why a text with a colon is no IPv6 address the list can use.
enum class Ipv6Refusal {
    None,
    NotIpv6,     // the system's reader does not take it, or its zone is empty or holds a blank
    Ipv4Mapped,  // ::ffff:a.b.c.d: an IPv4 machine in disguise
    Ipv4Compatible,  // ::a.b.c.d, long retired, and read as either family by different programs
    ZoneOnGlobal,    // a zone on an address that is the same on every link
    NoMachine,       // :: or a group, where one machine is meant
};

struct Ipv6Reading {
    std::optional<Ipv6Host> address;
    Ipv6Refusal refusal = Ipv6Refusal::NotIpv6;
};

// Whether a machine's address text is meant as IPv6: it holds a colon, which
// none of the IPv4 grammars takes, and no dot before it.
bool LooksIpv6(std::string_view text);

// A machine's address: the text before '%' read by the system's inet_pton
// (strictly: no blank, nothing after), the zone after it kept. Only one
// machine's address is taken: no group, not ::, not an IPv4 address written
// as IPv6, no zone on an address that needs none.
Ipv6Reading ReadIpv6MachineAddress(std::string_view text);
// A wake: field's address: as above, and a group too (ff02::1, ff02::1%eth0).
Ipv6Reading ReadIpv6WakeAddress(std::string_view text);

// The address in the system's short form ("fe80::1"), with "%zone" when it
// has one.
std::string Ipv6Text(const Ipv6Bytes& bytes);
std::string Ipv6Text(const Ipv6Host& address);

// Why the text is refused, in words that follow "is " in a message.
std::string Ipv6RefusalWords(Ipv6Refusal refusal);
