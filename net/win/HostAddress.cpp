/*
 * Turns IPv4 and IPv6 addresses, given as bytes, numeric text or the list's own form, into the one
 * socket address union that the network calls take, and answers questions about it. The text and
 * list readers end in the plain Ipv4 and Ipv6 builders, which set the family and leave the port
 * zero; WithPort puts a port into a copy. Whatever is not IPv6 is read as IPv4, a default value
 * with its unset family included.
 */
#include "net/win/HostAddress.h"

#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <string>

HostAddress HostAddress::Ipv4(std::uint32_t networkOrder) {
    HostAddress host;
    host.inet_.Ipv4.sin_family = AF_INET;
    host.inet_.Ipv4.sin_addr.s_addr = networkOrder;
    return host;
}

HostAddress HostAddress::Ipv4(const Ipv4Bytes& bytes) {
    std::uint32_t networkOrder = 0;
    std::memcpy(&networkOrder, bytes.data(), bytes.size());  // bytes[0] is the first number
    return Ipv4(networkOrder);
}

HostAddress HostAddress::Ipv6(const in6_addr& address, unsigned long zone) {
    HostAddress host;
    host.inet_.Ipv6.sin6_family = AF_INET6;
    host.inet_.Ipv6.sin6_addr = address;
    host.inet_.Ipv6.sin6_scope_id = zone;
    return host;
}

std::optional<HostAddress> HostAddress::FromText(const std::string& text) {
    addrinfo hints{};
    // Either family may come back, so ai_family picks the branch below. AI_NUMERICHOST makes a
    // host name fail instead of being looked up.
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    std::optional<HostAddress> host;
    if (found->ai_family == AF_INET) {
        host = Ipv4(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    } else if (found->ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        host = Ipv6(in6->sin6_addr, in6->sin6_scope_id);
    }
    ::freeaddrinfo(found);
    return host;
}

std::optional<HostAddress> HostAddress::Of(const Ipv6Host& address) {
    in6_addr bytes{};
    std::memcpy(&bytes, address.bytes.data(), address.bytes.size());
    if (address.zone.empty()) return Ipv6(bytes);
    const std::string& zone = address.zone;
    // At most nine digits, so up to 999999999, fit an unsigned long and stoul cannot throw. The
    // index is not checked against the adapters; a longer run of digits is tried as a name below.
    if (zone.find_first_not_of("0123456789") == std::string::npos && zone.size() <= 9)
        return Ipv6(bytes, std::stoul(zone));
    // The alias ("Ethernet 2"), as ipconfig shows it, or the adapter's own
    // name ("ethernet_32769"); made an index by the system.
    NET_LUID luid{};
    // This first call only measures. Text that is not valid UTF-8 gives 0, which skips the alias
    // and leaves the name lookup.
    const int wideLength = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, zone.data(),
                                                 static_cast<int>(zone.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideLength > 0 ? wideLength : 0), L'\0');
    const bool found =
        (wideLength > 0 &&
         ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, zone.data(), static_cast<int>(zone.size()),
                               wide.data(), wideLength) == wideLength &&
         ::ConvertInterfaceAliasToLuid(wide.c_str(), &luid) == NO_ERROR) ||
        ::ConvertInterfaceNameToLuidA(zone.c_str(), &luid) == NO_ERROR;
    NET_IFINDEX index = 0;
    if (!found || ::ConvertInterfaceLuidToIndex(&luid, &index) != NO_ERROR || index == 0) return std::nullopt;
    return Ipv6(bytes, index);
}

bool HostAddress::IsMulticast() const {
    if (IsIpv6()) return inet_.Ipv6.sin6_addr.s6_addr[0] == 0xff;
    return (::ntohl(inet_.Ipv4.sin_addr.s_addr) >> 28) == 0xe;
}

bool HostAddress::IsUnspecified() const {
    if (IsIpv6()) {
        const in6_addr any{};
        return std::memcmp(&inet_.Ipv6.sin6_addr, &any, sizeof any) == 0;
    }
    return inet_.Ipv4.sin_addr.s_addr == 0;
}

SOCKADDR_INET HostAddress::WithPort(std::uint16_t port) const {
    SOCKADDR_INET with = inet_;
    if (IsIpv6())
        with.Ipv6.sin6_port = ::htons(port);
    else
        with.Ipv4.sin_port = ::htons(port);
    return with;
}

std::string HostAddress::Text() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (!IsIpv6()) {
        ::inet_ntop(AF_INET, &inet_.Ipv4.sin_addr, text, sizeof text);
        return text;
    }
    ::inet_ntop(AF_INET6, &inet_.Ipv6.sin6_addr, text, sizeof text);
    std::string out = text;
    // inet_ntop writes the address alone, so the zone is added here.
    if (inet_.Ipv6.sin6_scope_id != 0) out += "%" + std::to_string(inet_.Ipv6.sin6_scope_id);
    return out;
}

// Compared field by field, not as whole unions, so a differing port does not part two equal
// addresses.
bool HostAddress::operator==(const HostAddress& other) const {
    if (Family() != other.Family()) return false;
    if (IsIpv6())
        return std::memcmp(&inet_.Ipv6.sin6_addr, &other.inet_.Ipv6.sin6_addr, sizeof(in6_addr)) == 0 &&
               inet_.Ipv6.sin6_scope_id == other.inet_.Ipv6.sin6_scope_id;
    return inet_.Ipv4.sin_addr.s_addr == other.inet_.Ipv4.sin_addr.s_addr;
}
