/*
 * Broadcasts ARP requests for the IPv4 targets on this computer's own links and sorts them into
 * answered, silent and not asked. The constructor chooses whom to ask from the cards, the kernel's
 * routes and its neighbour table, and sends the first request. Advance then sends a paced first
 * round and a second one to those still silent, waits, and closes the verdicts. Read takes in the
 * replies for both phases, and done_ decides whether a reply changes a verdict or only adds to
 * late_. After the end the caller uses Listen, since Advance does nothing any more.
 */
#include "net/ArpSweep.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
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

// 8 bytes of header, then a MAC of 6 and an address of 4 for both sender and target: 8 + 2 * 10 =
// 28.
constexpr std::size_t kArpSize = 28;  // Ethernet and IPv4 (RFC 826)
constexpr std::uint16_t kRequest = 1;
constexpr std::uint16_t kReply = 2;

// High byte first, as ARP fields travel: 0x0800 is stored as 08 00.
void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

std::uint16_t Get16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

}  // namespace

ArpSweep::ArpSweep(int packet, const std::vector<std::uint32_t>& addresses)
    : ArpSweep(packet, addresses, Options{}) {}

ArpSweep::ArpSweep(int packet, const std::vector<std::uint32_t>& addresses, const Options& options)
    : packet_(packet), options_(options), addresses_(addresses), verdicts_(addresses.size(), Verdict::NotAsked) {
    // This computer's broadcast cards with a MAC, and their IPv4 addresses.
    struct Card {
        std::uint8_t mac[6] = {};
        std::vector<std::pair<std::uint32_t, std::uint32_t>> addresses;  // ours and the mask, network order
    };
    std::map<int, Card> cards;
    ifaddrs* all = nullptr;
    if (packet_ >= 0 && ::getifaddrs(&all) == 0) {
        // getifaddrs gives a card's MAC in an entry apart from its IPv4 addresses, so the MACs are
        // gathered by name first. The pointers lead into the list and are good only until
        // freeifaddrs, which is why the MAC is copied below.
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
            // A card with several IPv4 addresses comes by several times and collects them all in
            // one entry.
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
    // If the survey fails, `resolved` stays empty and known machines are asked as well, which
    // costs only extra requests.
    if (!routes.Empty()) {
        const UniqueFd netlink = OpenNeighbourSurvey();
        if (netlink.Valid())
            if (auto survey = SurveyNeighbours(netlink.Get())) resolved = std::move(survey->resolved);
    }
    // A repeated address is asked once.
    for (std::size_t t = 0; t < addresses_.size() && !routes.Empty(); ++t) {
        const std::uint32_t a = addresses_[t];
        // The binary search needs `resolved` in sorted order. Targets skipped here or below stay
        // NotAsked.
        if (a == 0 || std::binary_search(resolved.begin(), resolved.end(), NetAddress::V4(a))) continue;
        Ipv4Bytes bytes{};
        std::memcpy(bytes.data(), &a, 4);
        const RouteTo route = routes.Lookup(bytes);
        if (route.kind != RouteTo::Kind::OnLink) continue;
        const auto card = cards.find(static_cast<int>(route.card));
        if (card == cards.end()) continue;
        // The network's own address and its broadcast name no machine.
        const std::uint32_t hostMask = route.prefixLength >= 32 ? 0 : ~0u >> route.prefixLength;
        // The mask works on host order, hence ntohl. On a /24 it is 0xFF, so an address ending in
        // 0 or 255 is skipped. A /31 has two usable addresses and a /32 one, so neither is tested;
        // the /32 mask is set apart because shifting 32 bits by 32 is undefined.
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
        // A card enters the map only together with an address, so there is a first one.
        if (source == 0) source = card->second.addresses.front().first;
        // A link is a pair of card and source address, so one card can appear here more than once.
        std::size_t l = 0;
        while (l < links_.size() && !(links_[l].index == card->first && links_[l].address == source)) ++l;
        if (l == links_.size()) {
            Link link;
            link.index = card->first;
            link.address = source;
            std::memcpy(link.mac, card->second.mac, 6);
            links_.push_back(link);
        }
        // For targets X, Y, X, asked_ gets targets 0 and 1, and copies_ gets {2, 0}: target 2
        // takes over the verdict of target 0.
        if (const auto [at, added] = byAddress_.emplace(a, asked_.size()); added)
            asked_.push_back({t, l});
        else
            copies_.emplace_back(t, asked_[at->second].target);
    }
    // With nobody to ask the sweep is over at once and every verdict stays NotAsked.
    if (asked_.empty()) {
        done_ = true;
        return;
    }
    nextSendAt_ = Clock::now();
    Advance();
}

// The buffer starts at the ARP header; the broadcast MAC goes in `to`. The target's MAC at offset
// 18 stays zero because it is what the request asks for. False means that the request did not
// leave, and the caller keeps its place in the round.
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
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = link.index;
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xFF, 6);
    for (;;) {
        const ssize_t n = ::sendto(packet_, arp, sizeof arp, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                                   sizeof to);
        if (n == static_cast<ssize_t>(sizeof arp)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

void ArpSweep::Read() {
    for (;;) {
        // Larger than the 28 bytes needed, because Ethernet pads a short packet to 46 bytes of
        // payload.
        std::uint8_t arp[64];
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(packet_, arp, sizeof arp, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        if (n < static_cast<ssize_t>(kArpSize) || Get16(arp) != 1 || Get16(arp + 2) != 0x0800 || arp[4] != 6 ||
            arp[5] != 4 || Get16(arp + 6) != kReply)
            continue;
        // The sender's address at offset 14 says who is answering. It is compared in network
        // order, as the keys of byAddress_ are.
        std::uint32_t sender = 0;
        std::memcpy(&sender, arp + 14, 4);
        const auto found = byAddress_.find(sender);
        if (found == byAddress_.end()) continue;
        const Asked& asked = asked_[found->second];
        if (from.sll_ifindex != links_[asked.link].index) continue;  // another link's machine of that address
        // A reply counts even if it comes before the target's first request. That request is still
        // sent, but the second is not.
        if (!done_) {
            verdicts_[asked.target] = Verdict::Answered;
        } else if (verdicts_[asked.target] == Verdict::Silent &&
                   std::find(late_.begin(), late_.end(), asked.target) == late_.end()) {
            late_.push_back(asked.target);
            // Copies share the address, so each of their indexes is late too.
            for (const auto& [copy, of] : copies_)
                if (of == asked.target) late_.push_back(copy);
        }
    }
}

// Before the end this does nothing: replies are then Advance's to read.
void ArpSweep::Listen() {
    if (done_) Read();
}

// The cases follow the order of Advance: first round, second round, last wait. While first
// requests remain, their pace sets the time, and second requests that fall due go out in the same
// calls.
ArpSweep::Clock::time_point ArpSweep::NextDeadline() const {
    if (done_) return Clock::time_point::max();
    if (nextFirst_ < asked_.size()) return nextSendAt_;
    if (nextAgain_ < asked_.size()) return asked_[nextAgain_].lastSent + options_.again;
    return lastSentAt_ + options_.wait;
}

void ArpSweep::Advance() {
    if (done_) return;
    Read();
    const Clock::time_point now = Clock::now();
    // A pause of the caller does not bunch up more than a few milliseconds' worth.
    nextSendAt_ = std::max(nextSendAt_, now - std::chrono::milliseconds(5));
    // If the pace were 1 ms, a pause of 200 ms would release 6 requests here, for the times from 5
    // ms ago up to now, instead of some 200.
    while (nextFirst_ < asked_.size() && nextSendAt_ <= now) {
        Asked& asked = asked_[nextFirst_];
        if (!Send(asked)) {
            nextSendAt_ = now + std::chrono::milliseconds(1);  // the queue is full: a moment later
            break;
        }
        asked.sent = 1;
        asked.lastSent = lastSentAt_ = now;
        ++nextFirst_;
        nextSendAt_ += options_.pace;
    }
    // Once more to those still silent: a request or its answer may be lost.
    while (nextAgain_ < nextFirst_ && asked_[nextAgain_].lastSent + options_.again <= now) {
        Asked& asked = asked_[nextAgain_];
        // NotAsked here means asked but not yet answered. Those that answered are passed over
        // without a packet. First requests went out in list order, so if this entry is not due,
        // none behind it is.
        if (verdicts_[asked.target] == Verdict::NotAsked) {
            if (!Send(asked)) break;
            asked.sent = 2;
            asked.lastSent = lastSentAt_ = now;
        }
        ++nextAgain_;
    }
    if (nextFirst_ < asked_.size() || nextAgain_ < asked_.size()) return;
    // The wait runs from the last request of either round, so the last machine asked gets the full
    // time as well.
    if (now < lastSentAt_ + options_.wait) return;
    // Takes in what arrived while requests were going out. It must come before done_ is set, or
    // these replies would count as late.
    Read();
    // Targets that were never in asked_ keep NotAsked, which is how a caller tells them from
    // silent ones.
    for (const Asked& asked : asked_)
        if (verdicts_[asked.target] == Verdict::NotAsked) verdicts_[asked.target] = Verdict::Silent;
    // Copies come last, because the verdicts they take over are final only now.
    for (const auto& [copy, asked] : copies_) verdicts_[copy] = verdicts_[asked];
    done_ = true;
    endedAt_ = now;
}
