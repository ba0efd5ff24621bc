#include "net/Wake.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/ScanSpace.h"
#include "base/UniqueFd.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Six fields of one or two hex digits, `sep` between them; whatever follows
// the sixth field is not looked at.
std::optional<MacBytes> ScanMac(const std::string& text, char sep) {
    MacBytes mac{};
    std::size_t pos = 0;
    for (std::size_t field = 0; field < mac.size(); ++field) {
        if (field > 0) {
            if (pos >= text.size() || text[pos] != sep) return std::nullopt;
            ++pos;
        }
        while (pos < text.size() && IsScanSpace(text[pos])) ++pos;
        int value = 0;
        int digits = 0;
        while (digits < 2 && pos < text.size() && HexValue(text[pos]) >= 0) {
            value = value * 16 + HexValue(text[pos]);
            ++pos;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        mac[field] = static_cast<std::uint8_t>(value);
    }
    return mac;
}

}  // namespace

std::optional<MacBytes> ParseMac(const std::string& text) {
    if (std::count(text.begin(), text.end(), ':') == 5) return ScanMac(text, ':');
    if (std::count(text.begin(), text.end(), '-') == 5) return ScanMac(text, '-');
    return std::nullopt;
}

MagicPacket BuildMagicPacket(const MacBytes& mac) {
    MagicPacket packet{};
    std::fill_n(packet.begin(), 6, std::uint8_t{0xFF});
    for (std::size_t copy = 0; copy < 16; ++copy)
        std::copy(mac.begin(), mac.end(), packet.begin() + 6 + copy * mac.size());
    return packet;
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

int SendMagicPacketOn(int fd, std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to) {
    // Linux takes 0.0.0.0 for this machine itself: the packet would reach
    // nobody else, yet count as sent. A broadcast line without numbers gives it.
    if (to == Ipv4Bytes{0, 0, 0, 0}) return EDESTADDRREQ;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::memcpy(&addr.sin_addr.s_addr, to.data(), to.size());  // to[0] is the first number

    const MagicPacket packet = BuildMagicPacket(bytes);
    for (;;) {
        const ssize_t sent = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&addr),
                                      sizeof addr);
        if (sent == static_cast<ssize_t>(packet.size())) return 0;
        if (sent < 0 && errno == EINTR) continue;
        return sent < 0 ? errno : EMSGSIZE;
    }
}

bool SendMagicPacket(std::uint16_t port, const MacBytes& bytes, const Ipv4Bytes& to, int* error) {
    int ignored = 0;
    if (!error) error = &ignored;
    if (to == Ipv4Bytes{0, 0, 0, 0}) {  // before any socket is made
        *error = EDESTADDRREQ;
        return false;
    }
    const UniqueFd sock = OpenWakeSocket(false, error);
    if (!sock.Valid()) return false;
    *error = SendMagicPacketOn(sock.Get(), port, bytes, to);
    return *error == 0;
}

WakeOutcome WakeMachine(const std::string& mac, const Ipv4Bytes& to) {
    const std::optional<MacBytes> bytes = ParseMac(mac);
    if (!bytes) return {WakeOutcome::Result::MalformedMac, 0};
    int error = 0;
    if (!SendMagicPacket(kWakePort, *bytes, to, &error)) return {WakeOutcome::Result::SendFailed, error};
    return {};
}

bool StartNetwork() {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return sock.Valid();
}
