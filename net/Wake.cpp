/*
 * Sends magic packets over IPv4 UDP and finds the interfaces they leave by. SendMagicPacket opens
 * a socket and calls SendEveryCopyOn, which picks the interfaces and hands them to
 * SendMagicCopies; that builds the packet once and lets SendCopies call SendCopyOut for each copy.
 * A caller that paces its own sending uses OpenWakeSocket, CopyInterfaces and SendMagicCopies
 * directly and keeps the CopyProgress between calls.
 */
#include "net/Wake.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/UniqueFd.h"
#include "net/PacketInfo.h"

namespace {

constexpr Ipv4Bytes kLimitedBroadcast{255, 255, 255, 255};

}  // namespace

int SendCopyOut(int fd, const sockaddr* to, socklen_t length, const MagicPacket& packet, unsigned interface) {
    return SendWithPacketInfo(fd, packet.data(), packet.size(), to, length, interface);
}

UniqueFd OpenWakeSocket(bool nonBlocking, int* error) {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
    if (!sock.Valid()) {
        *error = errno;
        return sock;
    }
    // Without SO_BROADCAST Linux refuses a broadcast destination with EACCES.
    int on = 1;
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    return sock;
}

// getifaddrs lists one entry per address, so an interface with several addresses turns up several
// times. A failed listing gives the same empty result as no match, and a limited broadcast then
// ends in ENETUNREACH.
std::vector<unsigned> UpInterfacesWith(int family, unsigned flag) {
    std::vector<unsigned> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != family || !a->ifa_name) continue;
        const unsigned flags = a->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & flag) || (flags & IFF_LOOPBACK)) continue;
        // An address label ("eth0:1") names its interface before the colon.
        const std::string name(a->ifa_name, std::strcspn(a->ifa_name, ":"));
        // Index 0 means that the name could not be found any more; kept, it would read as leaving
        // the choice to the routes.
        if (const unsigned index = ::if_nametoindex(name.c_str())) found.push_back(index);
    }
    // std::unique drops only equal neighbours, hence the sort: 3, 2, 2 becomes 2, 3.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::vector<unsigned> BroadcastInterfaces() { return UpInterfacesWith(AF_INET, IFF_BROADCAST); }

std::vector<unsigned> CopyInterfaces(const Ipv4Bytes& to) {
    if (to == kLimitedBroadcast) return BroadcastInterfaces();
    return {0};
}

int SendMagicCopies(int fd, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to,
                    const std::vector<unsigned>& interfaces, CopyProgress& progress, bool mayPutOff,
                    const std::optional<WakePassword>& password) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // The bytes are in network order already, so they are copied without htonl.
    std::memcpy(&addr.sin_addr.s_addr, to.data(), to.size());  // to[0] is the first number

    const MagicPacket packet = BuildMagicPacket(bytes, password);
    return SendCopies(
        to, interfaces.size(),
        [&](std::size_t copy) {
            // progress.next counts positions in interfaces, so a resumed call needs the same list.
            return SendCopyOut(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr, packet, interfaces[copy]);
        },
        kWakeCopyCodes, progress, mayPutOff);
}

int SendEveryCopyOn(int fd, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to,
                    const std::optional<WakePassword>& password) {
    CopyProgress progress;
    // progress ends with this call, so a copy put off could not be resumed. With mayPutOff false a
    // full queue counts as that copy's error and the next interface is tried.
    return SendMagicCopies(fd, port, bytes, to, CopyInterfaces(to), progress, false, password);
}

bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to, int* error,
                     const std::optional<WakePassword>& password) {
    int ignored = 0;
    if (!error) error = &ignored;
    const UniqueFd sock = OpenWakeSocket(false, error);
    if (!sock.Valid()) return false;
    *error = SendEveryCopyOn(sock.Get(), port, bytes, to, password);
    return *error == 0;
}

void WaitUntilWritable(int fd) {
    // The result is ignored: after a timeout or a signal the pass simply tries again.
    pollfd writable{fd, POLLOUT, 0};
    ::poll(&writable, 1, 100);
}

bool StartNetwork() {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return sock.Valid();
}
