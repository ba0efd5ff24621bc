#include "net/ReverseName.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/NetAddress.h"

std::optional<std::string> ReverseName(const std::string& ip) {
    // An IPv6 address too ("fe80::1%eth0", its zone kept for the lookup):
    // discovery on a card names IPv6 machines.
    const std::optional<NetAddress> address = ReadNetAddress(ip);
    if (!address) return std::nullopt;
    sockaddr_storage from{};
    const socklen_t length = ToSockaddr(*address, 0, &from);
    char name[NI_MAXHOST];
    // NI_NAMEREQD: an address without a name is an error, not its own text.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&from), length, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
        return std::nullopt;
    return std::string(name);
}
