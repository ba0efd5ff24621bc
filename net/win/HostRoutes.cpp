#include "net/HostRoutes.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>

#include "net/win/Adapters.h"

std::vector<CardAddress> ReadCardAddresses() { return CardAddressesOf(ReadAdapters()); }

RouteFound LookUpRoute(const Ipv4Bytes& to) {
    RouteFound route;
    SOCKADDR_INET destination{};
    destination.Ipv4.sin_family = AF_INET;
    std::memcpy(&destination.Ipv4.sin_addr, to.data(), to.size());
    MIB_IPFORWARD_ROW2 row{};
    SOCKADDR_INET source{};
    if (::GetBestRoute2(nullptr, 0, nullptr, &destination, 0, &row, &source) != NO_ERROR) return route;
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
