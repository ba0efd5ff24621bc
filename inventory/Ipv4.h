#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// IPv4 address as four bytes in network order: the first number of the
// dotted text is byte 0.
using Ipv4Bytes = std::array<std::uint8_t, 4>;

// An IPv4 address as one number: the first number of the dotted text is the
// top byte (10.0.0.1 is 0x0A000001), whatever the system's byte order.
struct Ipv4Number {
    std::uint32_t value = 0;

    constexpr Ipv4Bytes Bytes() const {
        return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    }
    static constexpr Ipv4Number Of(const Ipv4Bytes& b) {
        return {std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]};
    }
    // The number as a socket address holds it (s_addr, the neighbour
    // tables): the bytes in network order, in memory.
    std::uint32_t NetworkOrder() const;
    static Ipv4Number OfNetworkOrder(std::uint32_t inMemory);

    auto operator<=>(const Ipv4Number&) const = default;
};

// The dotted decimal text every message writes ("10.0.0.1").
std::string Ipv4Text(Ipv4Number address);
std::string Ipv4Text(const Ipv4Bytes& address);

// The masks of a prefix length, as numbers: the network's part (24 gives
// 255.255.255.0) and the host's part (24 gives 0.0.0.255). A prefix of 0 or
// less is all host, one of 32 or more all network.
std::uint32_t NetworkMask(int prefix);
std::uint32_t HostMask(int prefix);

// The list's texts are read by three grammars, each kept as lists and
// scripts have always written it; none guesses at a text it does not take.

// A machine's address, the one probed and looked up in the neighbour table:
// the forms of the C library's inet_addr. One to four parts separated by
// dots, the last filling the bytes left (1.2.3 is 1.2.0.3, 127.1 is
// 127.0.0.1, one number is the whole address); each part starts with a
// digit, 0x or 0X makes it hexadecimal; a blank ends the text; the text ends
// at its first NUL; 255.255.255.255 is refused, since inet_addr cannot tell
// it from its own failure. One rule differs: a part with leading zeros is
// decimal, not octal, so that 10.88.0.010 is 10.88.0.10 (and 10.88.0.08 is
// read at all).
std::optional<Ipv4Number> ReadMachineAddress(std::string_view text);

// Whether a machine's address text, read as above, is 255.255.255.255 in any
// of its forms ("0xffffffff", "255.255.65535"): an IPv4 address, but every
// network's broadcast address and no machine's.
bool NamesLimitedBroadcast(std::string_view text);

// The broadcast line and a machine's wake: field: four decimal parts of at
// most 255 (leading zeros allowed, and decimal), blanks around the address
// and before a part skipped, as the scan that once read the line skipped
// them; 255.255.255.255 is taken. Any other text gives nothing rather than
// a guess that could reach another network.
std::optional<Ipv4Number> ReadBroadcastAddress(std::string_view text);

// The address of a discovery range ("192.168.1.0" of "192.168.1.0/24"): four
// decimal parts of one to three digits, at most 255, and nothing else, not
// even a blank.
std::optional<Ipv4Number> ReadRangeAddress(std::string_view text);
