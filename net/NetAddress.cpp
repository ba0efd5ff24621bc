/*
 * Turns text and socket addresses of either family into one comparable value, and back. V4 and V6
 * are the way in: FromSockaddr and ReadNetAddress both end in one of them, so the rule about which
 * addresses keep a scope is applied in V6 alone. Equality, ordering and hashing use the fields as
 * they stand and rely on that. ToSockaddr and NetAddressText lead back out to a socket call or a
 * reader.
 */
#include "net/NetAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include <cstring>
#include <functional>
#include <memory>

NetAddress NetAddress::V4(std::uint32_t networkOrder) {
    NetAddress a;
    // The other twelve bytes stay zero, so two equal IPv4 addresses also compare and hash equal
    // over the whole array.
    std::memcpy(a.bytes.data(), &networkOrder, 4);
    return a;
}

NetAddress NetAddress::V6(const in6_addr& address, std::uint32_t scope) {
    NetAddress a;
    a.family = Family::V6;
    std::memcpy(a.bytes.data(), &address, 16);
    // Family and bytes must be set first, because IsLinkLocal reads both. With scope 3, fe80::1
    // keeps 3 while fd00::1 gets 0.
    a.scope = a.IsLinkLocal() ? scope : 0;
    return a;
}

std::uint32_t NetAddress::V4NetworkOrder() const {
    std::uint32_t value = 0;
    if (!IsV6()) std::memcpy(&value, bytes.data(), 4);
    return value;
}

in6_addr NetAddress::V6Address() const {
    in6_addr value{};
    if (IsV6()) std::memcpy(&value, bytes.data(), 16);
    return value;
}

bool NetAddress::IsMulticast() const { return IsV6() ? bytes[0] == 0xFF : (bytes[0] & 0xF0) == 0xE0; }

bool NetAddress::IsLinkLocal() const {
    if (!IsV6()) return false;
    // fe80::/10, and multicast of link-local or interface-local scope
    // (RFC 4291 2.7), which a zone picks the card of too.
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return true;
    // The low four bits of the second byte are the scope, the high four are flags: ff12::1 gives
    // 0x12 & 0x0F = 2 and counts, ff05::1 gives 5 and does not.
    return bytes[0] == 0xFF && ((bytes[1] & 0x0F) == 0x1 || (bytes[1] & 0x0F) == 0x2);
}

std::size_t NetAddressHash::operator()(const NetAddress& a) const {
    std::size_t h = static_cast<std::size_t>(a.family) * 31 + a.scope;
    for (const std::uint8_t b : a.bytes) h = h * 131 + b;
    return h;
}

socklen_t ToSockaddr(const NetAddress& address, std::uint16_t port, sockaddr_storage* out) {
    *out = {};
    if (address.IsV6()) {
        auto* six = reinterpret_cast<sockaddr_in6*>(out);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(port);
        six->sin6_addr = address.V6Address();
        six->sin6_scope_id = address.scope;
        return sizeof(sockaddr_in6);
    }
    auto* four = reinterpret_cast<sockaddr_in*>(out);
    four->sin_family = AF_INET;
    four->sin_port = htons(port);
    four->sin_addr.s_addr = address.V4NetworkOrder();
    return sizeof(sockaddr_in);
}

std::optional<NetAddress> FromSockaddr(const sockaddr* from, socklen_t length) {
    // The length is tested before sa_family is read, so a short or empty address is never looked
    // into. Copying into a local structure also spares the caller any alignment rule.
    if (length >= static_cast<socklen_t>(sizeof(sockaddr_in6)) && from->sa_family == AF_INET6) {
        sockaddr_in6 six{};
        std::memcpy(&six, from, sizeof six);
        return NetAddress::V6(six.sin6_addr, six.sin6_scope_id);
    }
    if (length >= static_cast<socklen_t>(sizeof(sockaddr_in)) && from->sa_family == AF_INET) {
        sockaddr_in four{};
        std::memcpy(&four, from, sizeof four);
        return NetAddress::V4(four.sin_addr.s_addr);
    }
    return std::nullopt;
}

std::optional<NetAddress> ReadNetAddress(const std::string& text) {
    if (text.find('\0') != std::string::npos) return std::nullopt;
    in_addr four{};
    if (::inet_pton(AF_INET, text.c_str(), &four) == 1) return NetAddress::V4(four.s_addr);
    // getaddrinfo reads the zone (a name or an index) as the system does;
    // AI_NUMERICHOST keeps it from asking any name service.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    // Frees the list on each return below.
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    sockaddr_in6 six{};
    if (found->ai_addrlen < sizeof six) return std::nullopt;
    std::memcpy(&six, found->ai_addr, sizeof six);
    if (IN6_IS_ADDR_V4MAPPED(&six.sin6_addr) || IN6_IS_ADDR_V4COMPAT(&six.sin6_addr)) return std::nullopt;
    const NetAddress address = NetAddress::V6(six.sin6_addr, six.sin6_scope_id);
    // A zone on a global address would be dropped unseen; a link-local
    // address without one names no card.
    const bool zoned = text.find('%') != std::string::npos;
    if (zoned && !address.IsLinkLocal()) return std::nullopt;
    if (address.IsLinkLocal() && address.scope == 0) return std::nullopt;
    return address;
}

std::string NetAddressText(const NetAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (!address.IsV6()) {
        const std::uint32_t value = address.V4NetworkOrder();
        ::inet_ntop(AF_INET, &value, text, sizeof text);
        return text;
    }
    const in6_addr value = address.V6Address();
    ::inet_ntop(AF_INET6, &value, text, sizeof text);
    std::string out = text;
    if (address.scope != 0) {
        char name[IF_NAMESIZE] = {};
        out += '%';
        // A card that is gone has no name, so scope 7 is then written as "%7".
        out += ::if_indextoname(address.scope, name) ? std::string(name) : std::to_string(address.scope);
    }
    return out;
}
