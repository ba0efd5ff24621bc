#include "net/WakeFrames.h"

#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "net/HostRoutes.h"
#include "net/MagicPacket.h"
#include "net/Wake.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longest wait for room in the socket's queue, or for buffers, per frame.
constexpr auto kGiveUp = std::chrono::seconds(1);
// Sleeps shorter than this cost more than the pace they keep: frames that
// are due within it go out at once, and the pace holds on average.
constexpr auto kShortestSleep = std::chrono::milliseconds(1);

// Whether a frame may leave by the card: it exists, is up, is no loopback
// and carries Ethernet. Asked on the packet socket itself, which takes the
// cards' requests, so no other socket is opened.
int CardRefusal(int packetSocket, std::uint32_t card) {
    ifreq request{};
    request.ifr_ifindex = static_cast<int>(card);
    if (::ioctl(packetSocket, SIOCGIFNAME, &request) != 0) return ENODEV;
    if (::ioctl(packetSocket, SIOCGIFFLAGS, &request) != 0) return errno;
    const auto flags = static_cast<unsigned>(static_cast<unsigned short>(request.ifr_flags));
    if (!(flags & IFF_UP)) return ENETDOWN;
    if (flags & IFF_LOOPBACK) return EOPNOTSUPP;
    if (::ioctl(packetSocket, SIOCGIFHWADDR, &request) != 0) return errno;
    if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER) return EOPNOTSUPP;
    return 0;
}

int SendFrame(int packetSocket, const probe_helper::Frame& frame) {
    const std::optional<WakePassword> password =
        frame.password.size ? std::optional<WakePassword>(frame.password) : std::nullopt;
    const MagicPacket packet = BuildMagicPacket(frame.mac, password);
    // A datagram packet socket: the kernel writes the Ethernet header from
    // this address (the card's own MAC as the source).
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(kWakeEtherType);
    to.sll_ifindex = static_cast<int>(frame.card);
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xFF, 6);
    const auto giveUp = Clock::now() + kGiveUp;
    for (;;) {
        const ssize_t sent = ::sendto(packetSocket, packet.data(), packet.size(), MSG_DONTWAIT,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent == static_cast<ssize_t>(packet.size())) return 0;
        if (sent >= 0) return EMSGSIZE;
        const int error = errno;
        if (error == EINTR) continue;
        if ((error != EAGAIN && error != ENOBUFS) || Clock::now() >= giveUp) return error;
        if (error == ENOBUFS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        pollfd writable{packetSocket, POLLOUT, 0};
        ::poll(&writable, 1, 100);
    }
}

}  // namespace

std::vector<std::int32_t> SendWakeFrames(int packetSocket, const std::vector<probe_helper::Frame>& frames,
                                         const WakePacing& pacing) {
    std::vector<std::int32_t> errors(frames.size(), EPERM);
    if (packetSocket < 0) return errors;
    std::map<std::uint32_t, int> cards;  // each card asked about once per request
    Clock::time_point nextAt = Clock::now();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto known = cards.find(frames[i].card);
        const int refusal =
            known != cards.end() ? known->second : cards[frames[i].card] = CardRefusal(packetSocket, frames[i].card);
        if (refusal != 0) {
            errors[i] = refusal;
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (nextAt - now >= kShortestSleep) std::this_thread::sleep_until(nextAt);
        errors[i] = SendFrame(packetSocket, frames[i]);
        // Paced from the slot, not from now, as the datagrams are.
        nextAt = std::max(nextAt + pacing.pace, Clock::now() - pacing.slice);
    }
    return errors;
}

std::vector<unsigned> FrameCards(const std::optional<Ipv4Bytes>& to, const WakeVia& via, int* error) {
    *error = 0;
    if (!via.card.empty()) {
        if (const unsigned index = ::if_nametoindex(via.card.c_str())) return {index};
        *error = ENODEV;
        return {};
    }
    std::vector<unsigned> cards;
    if (to && *to == Ipv4Bytes{255, 255, 255, 255}) {
        cards = BroadcastInterfaces();
    } else if (to) {
        const RouteFound route = LookUpRoute(*to);
        // Loopback is no way out for a frame.
        if (route.found && !route.local) cards = route.cards;
    }
    if (cards.empty()) *error = ENETUNREACH;
    return cards;
}
