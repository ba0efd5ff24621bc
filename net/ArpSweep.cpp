#include "net/ArpSweep.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/UniqueFd.h"
#include "net/HostRoutes.h"
#include "net/NeighbourRoom.h"

namespace {

constexpr std::size_t kArpSize = 28;  // Ethernet and IPv4 (RFC 826)
constexpr std::uint16_t kRequest = 1;
constexpr std::uint16_t kReply = 2;

void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

std::uint16_t Get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

}  // namespace

ArpSweep::ArpSweep(int packet, const std::vector<std::uint32_t>& addresses)
    : ArpSweep(packet, addresses, Options{}) {}

ArpSweep::ArpSweep(int packet, const std::vector<std::uint32_t>& addresses, const Options& options)
    : LinkSweep(packet, addresses.size(), options), addresses_(addresses) {
    // This computer's broadcast cards with a MAC, and their IPv4 addresses.
    struct Card {
        std::uint8_t mac[6] = {};
        std::vector<std::pair<std::uint32_t, std::uint32_t>> addresses;  // ours and the mask, network order
    };
    std::map<int, Card> cards;
    ifaddrs* all = nullptr;
    if (packet >= 0 && ::getifaddrs(&all) == 0) {
        std::map<std::string, const sockaddr_ll*> macs;
        for (const ifaddrs* i = all; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_PACKET)
                macs[i->ifa_name] = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        for (const ifaddrs* i = all; i; i = i->ifa_next) {
            if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
            const unsigned wanted = IFF_UP | IFF_BROADCAST | IFF_RUNNING;
            if ((i->ifa_flags & wanted) != wanted || (i->ifa_flags & (IFF_LOOPBACK | IFF_NOARP))) continue;
            const auto mac = macs.find(i->ifa_name);
            if (mac == macs.end() || mac->second->sll_halen != 6) continue;
            const int index = static_cast<int>(::if_nametoindex(i->ifa_name));
            if (index <= 0) continue;
            Card& card = cards[index];
            std::memcpy(card.mac, mac->second->sll_addr, 6);
            card.addresses.emplace_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr,
                                        reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        }
        ::freeifaddrs(all);
    }
    // The kernel's routes say which machines are on a link and on which
    // card: a narrower route by a router inside a card's network, networks
    // that overlap on two cards, and this computer's own addresses (the echo
    // answers those over loopback) are not the cards' prefixes' to decide.
    const RouteTable routes = cards.empty() ? RouteTable({}) : RouteTable::Read();
    // Machines the table knows already cost it nothing: the echo asks them.
    std::vector<NetAddress> resolved;
    if (!routes.Empty()) {
        const UniqueFd netlink = OpenNeighbourSurvey();
        if (netlink.Valid())
            if (auto survey = SurveyNeighbours(netlink.Get())) resolved = std::move(survey->resolved);
    }
    // A repeated address is asked once.
    for (std::size_t t = 0; t < addresses_.size() && !routes.Empty(); ++t) {
        const std::uint32_t a = addresses_[t];
        if (a == 0 || std::binary_search(resolved.begin(), resolved.end(), NetAddress::V4(a))) continue;
        Ipv4Bytes bytes{};
        std::memcpy(bytes.data(), &a, 4);
        const RouteTo route = routes.Lookup(bytes);
        if (route.kind != RouteTo::Kind::OnLink) continue;
        const auto card = cards.find(static_cast<int>(route.card));
        if (card == cards.end()) continue;
        // The network's own address and its broadcast name no machine.
        const std::uint32_t hostMask = route.prefixLength >= 32 ? 0 : ~0u >> route.prefixLength;
        const std::uint32_t host = ntohl(a) & hostMask;
        if (route.prefixLength < 31 && (host == 0 || host == hostMask))
            continue;
        // The source the kernel would give, else ours on that network, else the card's first.
        std::uint32_t source = 0;
        if (route.source) std::memcpy(&source, route.source->data(), 4);
        if (source == 0)
            for (const auto& [own, mask] : card->second.addresses)
                if ((own & mask) == (a & mask)) {
                    source = own;
                    break;
                }
        if (source == 0) source = card->second.addresses.front().first;
        std::size_t l = 0;
        while (l < links_.size() && !(links_[l].index == card->first && links_[l].address == source)) ++l;
        if (l == links_.size()) {
            Link link;
            link.index = card->first;
            link.address = source;
            std::memcpy(link.mac, card->second.mac, 6);
            links_.push_back(link);
        }
        if (const auto at = byAddress_.find(a); at != byAddress_.end())
            AskedAs(t, at->second);
        else
            byAddress_.emplace(a, Ask(t, l));
    }
    Start(Waiting::Kept);
}

bool ArpSweep::Send(const Asked& asked) {
    const Link& link = links_[asked.link];
    std::uint8_t arp[kArpSize] = {};
    Put16(arp, 1);        // Ethernet
    Put16(arp + 2, 0x0800);  // IPv4
    arp[4] = 6;
    arp[5] = 4;
    Put16(arp + 6, kRequest);
    std::memcpy(arp + 8, link.mac, 6);
    std::memcpy(arp + 14, &link.address, 4);
    std::memcpy(arp + 24, &addresses_[asked.target], 4);
    static constexpr std::array<std::uint8_t, 6> kEveryone = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return SendFrame(arp, sizeof arp, link.index, ETH_P_ARP, kEveryone);
}

void ArpSweep::Read() {
    std::uint8_t arp[64];
    while (const auto frame = ReceiveFrame(arp, sizeof arp)) {
        if (frame->length < kArpSize || Get16(arp) != 1 || Get16(arp + 2) != 0x0800 || arp[4] != 6 ||
            arp[5] != 4 || Get16(arp + 6) != kReply)
            continue;
        std::uint32_t sender = 0;
        std::memcpy(&sender, arp + 14, 4);
        const auto found = byAddress_.find(sender);
        if (found == byAddress_.end()) continue;
        if (frame->card != links_[AskedAt(found->second).link].index)
            continue;  // another link's machine of that address
        Heard(found->second);
    }
}
