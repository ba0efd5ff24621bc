/*
 * Builds ICMP echo requests for IPv4 and IPv6 and picks the identifier and sequence number out of
 * replies. Nothing here does I/O or keeps state; callers pass in the bytes and their length. For
 * IPv4, DecodeEchoReply runs the whole path: the packet is parsed first, then matched against the
 * expected sender, identifier and, if given, sequence. Malformed or foreign packets yield an empty
 * optional, not an error.
 */
#include "net/EchoPacket.h"

#include <cstring>

namespace {

constexpr std::uint8_t kTypeEchoReply = 0;
constexpr std::uint8_t kTypeEchoRequest = 8;
constexpr std::uint8_t kType6EchoRequest = 128;
constexpr std::uint8_t kType6EchoReply = 129;
constexpr std::uint8_t kNextHeaderIcmp6 = 58;

// Assembles the high byte first, so the result is the same on any host and the pointer needs no
// alignment.
std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

// Carries gather in the upper half and are folded back in: a sum of 0x10001 becomes 0x0002, and
// the result is 0xFFFD. Run over a message that already holds its correct checksum, it returns 0.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t len) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < len; i += 2) sum += Read16(data + i);
    if (i < len) sum += static_cast<std::uint32_t>(data[i]) << 8;  // RFC 1071: pad with zero
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::array<std::uint8_t, kEchoRequestSize> BuildEchoRequest(std::uint16_t identifier,
                                                            std::uint16_t sequence) {
    std::array<std::uint8_t, kEchoRequestSize> packet{};
    packet[0] = kTypeEchoRequest;
    packet[1] = 0;
    packet[4] = static_cast<std::uint8_t>(identifier >> 8);
    packet[5] = static_cast<std::uint8_t>(identifier);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence);
    std::memcpy(packet.data() + 8, kEchoData.data(), kEchoData.size());
    // The checksum bytes must still be zero here, and everything else already filled in.
    const std::uint16_t sum = InternetChecksum(packet.data(), packet.size());
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);
    return packet;
}

// The checksum stays zero: it also covers the IP addresses, which are not known here.
std::array<std::uint8_t, kEchoRequestSize> BuildEcho6Request(std::uint16_t identifier, std::uint16_t sequence) {
    std::array<std::uint8_t, kEchoRequestSize> packet{};
    packet[0] = kType6EchoRequest;
    packet[4] = static_cast<std::uint8_t>(identifier >> 8);
    packet[5] = static_cast<std::uint8_t>(identifier);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence);
    std::memcpy(packet.data() + 8, kEchoData.data(), kEchoData.size());
    return packet;
}

std::optional<EchoReplyFields> ParseEcho6Reply(const std::uint8_t* data, std::size_t len) {
    if (len < 8) return std::nullopt;
    if (data[0] != kType6EchoReply || data[1] != 0) return std::nullopt;
    return EchoReplyFields{Read16(data + 4), Read16(data + 6)};
}

// Both addresses are 16 bytes in network order. To compute a checksum, the message's own checksum
// field must be zero.
std::uint16_t Icmp6Checksum(const std::uint8_t* source, const std::uint8_t* destination, const std::uint8_t* message,
                            std::size_t len) {
    // The pseudo-header's words, then the message's, summed as RFC 1071 sums.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 16; i += 2) sum += Read16(source + i) + Read16(destination + i);
    // The 32-bit length is added as two 16-bit words.
    sum += (len >> 16) + (len & 0xFFFFu) + kNextHeaderIcmp6;
    std::size_t i = 0;
    for (; i + 1 < len; i += 2) sum += Read16(message + i);
    if (i < len) sum += static_cast<std::uint32_t>(message[i]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::optional<EchoReplyFields> ParseEchoReply(const std::uint8_t* data, std::size_t len,
                                              bool hasIpHeader) {
    if (hasIpHeader) {
        if (len < 20) return std::nullopt;
        if ((data[0] >> 4) != 4) return std::nullopt;
        // The low nibble counts 4-byte words: 0x45 means 20 bytes, 0x46 means 24 with options.
        const std::size_t headerLen = static_cast<std::size_t>(data[0] & 0x0F) * 4;
        if (headerLen < 20 || headerLen > len) return std::nullopt;
        data += headerLen;
        len -= headerLen;
    }
    if (len < 8) return std::nullopt;
    // This also drops echo requests, which a raw socket sees when a machine pings itself.
    if (data[0] != kTypeEchoReply || data[1] != 0) return std::nullopt;
    // A ping socket's data was checked by the kernel before it was queued.
    if (hasIpHeader && InternetChecksum(data, len) != 0) return std::nullopt;
    return EchoReplyFields{Read16(data + 4), Read16(data + 6)};
}

bool IsExpectedReply(const EchoReplyFields& fields, std::uint32_t source, const EchoExpect& expect) {
    if (source != expect.source) return false;
    if (fields.identifier != expect.identifier) return false;
    // Without an expected sequence, any sequence matches.
    return !expect.sequence || fields.sequence == *expect.sequence;
}

std::optional<std::uint16_t> DecodeEchoReply(const std::uint8_t* data, std::size_t len,
                                             bool hasIpHeader, std::uint32_t source,
                                             const EchoExpect& expect) {
    // The sender is the caller's `source`; the address inside the IP header is not read.
    const auto fields = ParseEchoReply(data, len, hasIpHeader);
    if (!fields || !IsExpectedReply(*fields, source, expect)) return std::nullopt;
    return fields->sequence;
}
