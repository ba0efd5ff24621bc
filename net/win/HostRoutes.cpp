#include "net/HostRoutes.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <optional>

#include "net/win/Adapters.h"
#include "net/win/HostAddress.h"

std::vector<CardAddress> ReadCardAddresses() { return CardAddressesOf(ReadAdapters()); }

namespace {

// The older call, for where GetBestRoute2 answers nothing (Wine has it as a
// stub): its row carries the matching entry's mask, and whether the entry
// hands the packet to a router.
std::optional<RouteFound> BestRouteOfOldRow(const Ipv4Bytes& to) {
    DWORD destination = 0;
    std::memcpy(&destination, to.data(), to.size());
    MIB_IPFORWARDROW row{};
    if (::GetBestRoute(destination, 0, &row) != NO_ERROR) return std::nullopt;
    RouteFound route;
    route.found = true;
    route.onlyDefault = row.dwForwardMask == 0;
    route.cards = {static_cast<unsigned>(row.dwForwardIfIndex)};
    if (row.dwForwardType == MIB_IPROUTE_TYPE_INDIRECT && row.dwForwardNextHop != 0) {
        Ipv4Bytes gateway{};
        std::memcpy(gateway.data(), &row.dwForwardNextHop, gateway.size());
        route.gateway = gateway;
    }
    return route;
}

}  // namespace

RouteFound LookUpRoute(const Ipv4Bytes& to) {
    RouteFound route;
    SOCKADDR_INET destination{};
    destination.Ipv4.sin_family = AF_INET;
    std::memcpy(&destination.Ipv4.sin_addr, to.data(), to.size());
    MIB_IPFORWARD_ROW2 row{};
    SOCKADDR_INET source{};
    const DWORD result = ::GetBestRoute2(nullptr, 0, nullptr, &destination, 0, &row, &source);
    if (result == ERROR_NOT_SUPPORTED) return BestRouteOfOldRow(to).value_or(route);
    if (result != NO_ERROR) return route;
    route.found = true;
    // The row is the table's entry that matched, with its own prefix.
    route.onlyDefault = row.DestinationPrefix.PrefixLength == 0;
    route.cards = {static_cast<unsigned>(row.InterfaceIndex)};
    // An on-link entry's next hop is 0.0.0.0.
    if (row.NextHop.si_family == AF_INET && row.NextHop.Ipv4.sin_addr.s_addr != 0) {
        Ipv4Bytes gateway{};
        std::memcpy(gateway.data(), &row.NextHop.Ipv4.sin_addr, gateway.size());
        route.gateway = gateway;
    }
    return route;
}

RouteFound LookUpRoute6(const Ipv6Host& to) {
    RouteFound route;
    const std::optional<HostAddress> host = HostAddress::Of(to);
    if (!host) return route;  // the zone names no adapter
    SOCKADDR_INET destination = host->WithPort(0);
    MIB_IPFORWARD_ROW2 row{};
    SOCKADDR_INET source{};
    // A zone keeps the lookup to its adapter.
    const DWORD result =
        ::GetBestRoute2(nullptr, static_cast<NET_IFINDEX>(host->Zone()), nullptr, &destination, 0, &row, &source);
    // A system without the call (Wine's may be a stub) says nothing either way.
    if (result == ERROR_NOT_SUPPORTED || result == ERROR_CALL_NOT_IMPLEMENTED) route.unknown = true;
    if (result != NO_ERROR) return route;
    route.found = true;
    route.onlyDefault = row.DestinationPrefix.PrefixLength == 0;
    route.cards = {static_cast<unsigned>(row.InterfaceIndex)};
    // An on-link entry's next hop is ::.
    if (row.NextHop.si_family == AF_INET6 && !IN6_IS_ADDR_UNSPECIFIED(&row.NextHop.Ipv6.sin6_addr)) {
        Ipv6Bytes gateway{};
        std::memcpy(gateway.data(), &row.NextHop.Ipv6.sin6_addr, gateway.size());
        route.gateway6 = gateway;
    }
    return route;
}
