/*
 * Reads, checks and writes the IPv6 addresses of the machine list. Both public readers share one
 * routine: it splits off the zone, lets inet_pton parse the rest, then refuses addresses that
 * parse but cannot serve. They differ only in whether a group passes. An address is handed back
 * only with the refusal None.
 */
#include "inventory/Ipv6.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <cstring>

#include "base/ScanSpace.h"

// Only the bytes are compared, so ff02::1 and ff02::1%eth0 both count.
bool Ipv6Host::AllNodes() const { return bytes == kAllNodes; }

bool LooksIpv6(std::string_view text) {
    // "10.0.0.1:80" is an IPv4 text with a slip, as it always was; an IPv6
    // one holds its dots, if any, after a colon ("::ffff:10.0.0.1").
    const auto colon = text.find(':');
    // Only the first colon matters: a dot in a zone, as in "fe80::1%eth0.5", comes after it and
    // does no harm.
    return colon != std::string_view::npos && text.substr(0, colon).find('.') == std::string_view::npos;
}

namespace {

// A reading starts as NotIpv6 without an address, so the bare returns below report just that.
Ipv6Reading ReadIpv6(std::string_view text, bool groups) {
    const auto percent = text.find('%');
    const std::string address(text.substr(0, percent));
    Ipv6Reading reading;
    // inet_pton stops at nothing: a NUL inside would cut the text short.
    if (address.find('\0') != std::string::npos) return reading;
    in6_addr read{};
    if (::inet_pton(AF_INET6, address.c_str(), &read) != 1) return reading;
    Ipv6Host found;
    std::memcpy(found.bytes.data(), &read, found.bytes.size());
    if (percent != std::string_view::npos) {
        const std::string_view zone = text.substr(percent + 1);
        // A card's name or index, as getaddrinfo takes one after '%'.
        if (zone.empty() || std::any_of(zone.begin(), zone.end(), [](char c) {
                // Without the cast, bytes from 0x80 up would be negative where char is signed, and
                // a UTF-8 name would be refused as control characters.
                return IsScanSpace(c) || c == '%' || static_cast<unsigned char>(c) < 0x20;
            }))
            return reading;
        found.zone = std::string(zone);
    }
    const auto& b = found.bytes;
    const bool firstTenZero = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; });
    const bool firstTwelveZero = firstTenZero && b[10] == 0 && b[11] == 0;
    if (firstTenZero && b[10] == 0xff && b[11] == 0xff) {
        reading.refusal = Ipv6Refusal::Ipv4Mapped;
        return reading;
    }
    // ::a.b.c.d, but :: and ::1 are themselves.
    const std::uint32_t low = std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 | std::uint32_t{b[14]} << 8 | b[15];
    if (firstTwelveZero && low > 1) {
        reading.refusal = Ipv6Refusal::Ipv4Compatible;
        return reading;
    }
    // Tested before the zone, so "ff05::1%eth0" is NoMachine for a machine, but ZoneOnGlobal for a
    // wake address.
    if ((firstTwelveZero && low == 0) || (found.Multicast() && !groups)) {
        reading.refusal = Ipv6Refusal::NoMachine;
        return reading;
    }
    // The reverse is let through: fe80::1 without a zone is accepted.
    if (!found.zone.empty() && !found.LinkLocal() && !found.LinkScopeMulticast()) {
        reading.refusal = Ipv6Refusal::ZoneOnGlobal;
        return reading;
    }
    reading.address = std::move(found);
    reading.refusal = Ipv6Refusal::None;
    return reading;
}

}  // namespace

Ipv6Reading ReadIpv6MachineAddress(std::string_view text) { return ReadIpv6(text, false); }

Ipv6Reading ReadIpv6WakeAddress(std::string_view text) { return ReadIpv6(text, true); }

std::string Ipv6Text(const Ipv6Bytes& bytes) {
    in6_addr address{};
    std::memcpy(&address, bytes.data(), bytes.size());
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET6, &address, text, sizeof text)) return {};
    return text;
}

std::string Ipv6Text(const Ipv6Host& address) {
    std::string text = Ipv6Text(address.bytes);
    if (!address.zone.empty()) text += '%' + address.zone;
    return text;
}

std::string Ipv6RefusalWords(Ipv6Refusal refusal) {
    switch (refusal) {
    case Ipv6Refusal::None: return {};
    case Ipv6Refusal::Ipv4Mapped: return "an IPv4 address written as IPv6 (write the IPv4 address itself)";
    case Ipv6Refusal::Ipv4Compatible: return "an IPv4-compatible IPv6 address, which programs read either way";
    case Ipv6Refusal::ZoneOnGlobal: return "an IPv6 address with a zone it does not need (only fe80:: ones take one)";
    case Ipv6Refusal::NoMachine: return "no machine's IPv6 address (a group, or ::)";
    case Ipv6Refusal::NotIpv6: break;
    }
    // NotIpv6 ends here. With no default case, compilers can warn when a new enumerator lacks its
    // words.
    return "not an IPv6 address";
}
