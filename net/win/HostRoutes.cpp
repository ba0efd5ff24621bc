#include "net/HostRoutes.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <optional>

#include "net/win/Adapters.h"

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
