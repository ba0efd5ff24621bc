#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/ProbeRule.h"  // kEchoDataSize

// The bytes of ICMP echo requests and replies. Pure: no socket, no clock.

// RFC 1071 Internet checksum: one's complement of the one's complement sum of
// 16-bit words; an odd last byte is padded with a zero byte.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t len);

inline constexpr std::size_t kEchoRequestSize = 8 + kEchoDataSize;
// Room the original program gave a reply's ICMP message (its header and the
// echoed data).
inline constexpr std::size_t kReplyMessageRoom = 60;
// A raw socket hands over the IPv4 header too: up to 60 bytes (IHL 15).
inline constexpr std::size_t kMaxIpHeader = 60;
inline constexpr std::size_t kReceiveSize = kReplyMessageRoom + kMaxIpHeader;

// An echo request (type 8, code 0) with the checksum filled in.
std::array<std::uint8_t, kEchoRequestSize> BuildEchoRequest(std::uint16_t identifier,
                                                            std::uint16_t sequence);

// What the decoder needs to know about the request it is waiting for.
struct EchoExpect {
    std::uint32_t source = 0;  // network order, as in sockaddr_in
    std::uint16_t identifier = 0;
    // Empty: any sequence number (the batch looks the number up itself).
    std::optional<std::uint16_t> sequence;
};

// An intact echo reply (type 0, code 0; length and, with hasIpHeader, the IP
// header and the ICMP checksum checked) and the two numbers it carries.
struct EchoReplyFields {
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
};
std::optional<EchoReplyFields> ParseEchoReply(const std::uint8_t* data, std::size_t len,
                                              bool hasIpHeader);

// Whether a parsed reply from `source` (network order, from recvfrom) is the
// one `expect` waits for. A ping socket sorts replies by identifier only,
// never by sender, so the sender is always compared.
bool IsExpectedReply(const EchoReplyFields& fields, std::uint32_t source, const EchoExpect& expect);

// ICMPv6 echo (RFC 4443 4.1, 4.2): type 128, its reply 129, the same
// identifier, sequence and data. The checksum covers a pseudo-header with
// both addresses, which only the kernel knows for sure (the source it
// chooses): it fills the checksum in on every ICMPv6 socket, ping or raw
// (RFC 3542 3.1), so the request leaves it zero.
std::array<std::uint8_t, kEchoRequestSize> BuildEcho6Request(std::uint16_t identifier, std::uint16_t sequence);
// An echo reply as either ICMPv6 socket hands it over: the message alone (an
// IPv6 socket never gives the IP header), its checksum already checked by
// the kernel, which drops a bad one.
std::optional<EchoReplyFields> ParseEcho6Reply(const std::uint8_t* data, std::size_t len);

// The ICMPv6 checksum (RFC 8200 8.1): the Internet checksum over the
// pseudo-header (source, destination, length, next header 58) and the
// message, for a packet built whole (a neighbour solicitation sent from the
// packet socket). Addresses as their 16 bytes.
std::uint16_t Icmp6Checksum(const std::uint8_t* source, const std::uint8_t* destination, const std::uint8_t* message,
                            std::size_t len);

// Pure reading of one received packet: ParseEchoReply, then IsExpectedReply.
// With hasIpHeader (raw socket) the bytes start with the IPv4 header, which is
// skipped by its IHL, and the ICMP checksum is verified; a ping socket hands
// over the ICMP message alone, already checked by the kernel. Gives the
// sequence number when the packet is the expected echo reply; nothing
// otherwise.
std::optional<std::uint16_t> DecodeEchoReply(const std::uint8_t* data, std::size_t len,
                                             bool hasIpHeader, std::uint32_t source,
                                             const EchoExpect& expect);
