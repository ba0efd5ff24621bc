#include "net/ReverseName.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/AnsiText.h"
#include "inventory/Ipv4.h"
#include "net/win/WinSock.h"

std::optional<std::string> ReverseName(const std::string& ip) {
    const std::optional<Ipv4Number> address = ReadMachineAddress(ip);
    if (!address) return std::nullopt;
    const WinSockUse winsock;  // cheap while the program's adapter holds one
    if (!winsock.Started()) return std::nullopt;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = address->NetworkOrder();
    wchar_t name[NI_MAXHOST] = {};
    // NI_NAMEREQD: an address without a name is an error, not its own text.
    if (::GetNameInfoW(reinterpret_cast<const sockaddr*>(&from), sizeof from, name, NI_MAXHOST, nullptr, 0,
                       NI_NAMEREQD) != 0)
        return std::nullopt;
    std::string utf8 = BytesFrom(name, CP_UTF8);
    if (utf8.empty()) return std::nullopt;
    return utf8;
}
