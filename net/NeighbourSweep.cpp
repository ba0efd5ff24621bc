/*
 * Sends neighbour solicitations for the given IPv6 addresses over a packet socket and settles a
 * verdict for each. The constructor picks the targets by card, route and neighbour table, folds
 * repeated addresses into one question and starts the first round through Advance. Advance then
 * moves two cursors along asked_, nextFirst_ for the first round and nextAgain_ for the repeat,
 * and NextDeadline tells the caller when the next step is due. Until the end, NotAsked in
 * verdicts_ also stands for "no answer yet"; Advance turns what is left of it into Silent. Read
 * serves both phases: before done_ it marks verdicts, afterwards it collects late answers.
 */
#include "net/NeighbourSweep.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <linux/rtnetlink.h>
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

#include "base/UniqueFd.h"
#include "net/EchoPacket.h"  // Icmp6Checksum
#include "net/NeighbourRoom.h"
#include "net/Netlink.h"

namespace {

constexpr std::uint8_t kNextHeaderIcmp6 = 58;
constexpr std::uint8_t kSolicit = 135;
constexpr std::uint8_t kAdvert = 136;
// RFC 4861 7.1: neighbour discovery is only believed from the link itself.
constexpr std::uint8_t kLinkHopLimit = 255;

// What the kernel's route lookup says of one address: on the link of a
// card (with the source it would send from), or anything else.
struct OnLink {
    // 0 means none: the kernel numbers its interfaces from 1.
    int card = 0;
    // Empty when the route names no preferred source; the constructor then leaves the address
    // unasked.
    std::optional<in6_addr> source;
};

// Asks the kernel for the route to this one address (prefix length 128). Empty covers a failed
// lookup as well as a route through a gateway or of another type, and the constructor treats them
// alike: the address stays NotAsked.
std::optional<OnLink> LookUpOnLink(int netlink, const NetAddress& to) {
    rtmsg request{};
    request.rtm_family = AF_INET6;
    request.rtm_dst_len = 128;
    std::vector<std::uint8_t> body = RequestBody(request);
    const in6_addr destination = to.V6Address();
    AppendAttribute(body, RTA_DST, &destination, sizeof destination);
    // A link-local address can exist on every link, so its zone has to pin the lookup to one card.
    if (to.scope != 0) {
        const int card = static_cast<int>(to.scope);
        AppendAttribute(body, RTA_OIF, &card, sizeof card);
    }
    std::optional<OnLink> found;
    AskRouteSocket(netlink, RTM_GETROUTE, 0, body, RTM_NEWROUTE, [&found](const nlmsghdr& h) {
        if (h.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
        const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(&h));
        if (info->rtm_type != RTN_UNICAST) return;  // our own (local), unreachable, ...
        OnLink link;
        bool viaRouter = false;
        ForEachAttribute(h, sizeof(rtmsg), [&](const rtattr& a) {
            if (a.rta_type == RTA_OIF && RTA_PAYLOAD(&a) >= sizeof(int)) {
                std::memcpy(&link.card, RTA_DATA(&a), sizeof link.card);
            } else if (a.rta_type == RTA_GATEWAY) {
                viaRouter = true;
            } else if (a.rta_type == RTA_PREFSRC && RTA_PAYLOAD(&a) == sizeof(in6_addr)) {
                in6_addr source{};
                std::memcpy(&source, RTA_DATA(&a), sizeof source);
                link.source = source;
            }
        });
        // Decided only once all attributes are read, since a gateway may come after the card in
        // the message.
        if (!viaRouter && link.card > 0) found = link;
    });
    return found;
}

// An address without its zone: a reply says which card it came by apart.
NetAddress Unzoned(NetAddress address) {
    address.scope = 0;
    return address;
}

}  // namespace

// Joins a fixed prefix with the last three bytes of the target: fe80::1234:5678 gives
// ff02::1:ff34:5678. Addresses that share those bytes share the group, so the message still has to
// carry the full target.
in6_addr SolicitedNode(const in6_addr& target) {
    in6_addr group{};
    group.s6_addr[0] = 0xFF;
    group.s6_addr[1] = 0x02;
    group.s6_addr[11] = 0x01;
    group.s6_addr[12] = 0xFF;
    std::memcpy(group.s6_addr + 13, target.s6_addr + 13, 3);
    return group;
}

// The last four bytes of the group after 33:33, so ff02::1:ff34:5678 goes to 33:33:ff:34:56:78.
std::array<std::uint8_t, 6> GroupMac(const in6_addr& group) {
    return {0x33, 0x33, group.s6_addr[12], group.s6_addr[13], group.s6_addr[14], group.s6_addr[15]};
}

// Fills 72 bytes: 40 of IPv6 header, 24 of message and 8 of option. Fields not written here stay
// zero from the initialisation.
std::array<std::uint8_t, kSolicitationSize> BuildSolicitation(const in6_addr& source, const in6_addr& target,
                                                              const std::uint8_t (&mac)[6]) {
    std::array<std::uint8_t, kSolicitationSize> packet{};
    const in6_addr group = SolicitedNode(target);
    std::uint8_t* ip = packet.data();
    ip[0] = 0x60;
    ip[5] = 32;  // payload length: the message and its one option
    ip[6] = kNextHeaderIcmp6;
    ip[7] = kLinkHopLimit;
    std::memcpy(ip + 8, &source, 16);
    std::memcpy(ip + 24, &group, 16);
    std::uint8_t* message = ip + 40;
    message[0] = kSolicit;
    std::memcpy(message + 8, &target, 16);
    message[24] = 1;  // source link-layer address, 8 bytes long
    message[25] = 1;
    std::memcpy(message + 26, mac, 6);
    // The checksum comes last, because it covers the addresses and the whole message while its own
    // two bytes are still zero. It is stored high byte first.
    const std::uint16_t sum = Icmp6Checksum(ip + 8, ip + 24, message, 32);
    message[2] = static_cast<std::uint8_t>(sum >> 8);
    message[3] = static_cast<std::uint8_t>(sum);
    return packet;
}

// Every length is checked before the bytes behind it are read; 40 + 24 is the least that holds the
// header and the target address. The checksum runs over the message with its sum still in place,
// so an intact one comes to 0.
std::optional<in6_addr> ReadAdvertisement(const std::uint8_t* packet, std::size_t length) {
    // The fixed header alone: an advertisement comes without extension headers.
    if (length < 40 + 24 || (packet[0] >> 4) != 6) return std::nullopt;
    // High byte first: 0x00 0x20 is 32, which needs 72 bytes in all. Bytes past the payload are
    // tolerated, a payload longer than what was received is not.
    const std::size_t payload = static_cast<std::size_t>(packet[4] << 8 | packet[5]);
    if (payload < 24 || 40 + payload > length) return std::nullopt;
    if (packet[6] != kNextHeaderIcmp6 || packet[7] != kLinkHopLimit) return std::nullopt;
    const std::uint8_t* message = packet + 40;
    if (message[0] != kAdvert || message[1] != 0) return std::nullopt;
    // The packet socket takes the packet before the kernel checks it.
    if (Icmp6Checksum(packet + 8, packet + 24, message, payload) != 0) return std::nullopt;
    in6_addr target{};
    std::memcpy(&target, message + 8, sizeof target);
    return target;
}

NeighbourSweep::NeighbourSweep(int packet, const std::vector<std::optional<NetAddress>>& addresses)
    : NeighbourSweep(packet, addresses, Options{}) {}

NeighbourSweep::NeighbourSweep(int packet, const std::vector<std::optional<NetAddress>>& addresses,
                               const Options& options)
    : packet_(packet), options_(options), addresses_(addresses), verdicts_(addresses.size(), Verdict::NotAsked) {
    // This computer's cards that have a MAC and can send to a group.
    std::map<int, std::array<std::uint8_t, 6>> cards;
    bool anyAsked = false;
    // Without a single IPv6 unicast address the cards need not be listed at all.
    for (const auto& a : addresses_) anyAsked |= a && a->IsV6() && !a->IsMulticast();
    ifaddrs* all = nullptr;
    if (packet_ >= 0 && anyAsked && ::getifaddrs(&all) == 0) {
        for (const ifaddrs* i = all; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET) continue;
            // All three flags must be set, hence the comparison with the whole mask; either of the
            // two excluded ones is enough to drop the card.
            const unsigned wanted = IFF_UP | IFF_MULTICAST | IFF_RUNNING;
            if ((i->ifa_flags & wanted) != wanted || (i->ifa_flags & (IFF_LOOPBACK | IFF_NOARP))) continue;
            const auto* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            if (link->sll_halen != 6) continue;
            std::array<std::uint8_t, 6> mac{};
            std::memcpy(mac.data(), link->sll_addr, 6);
            cards[link->sll_ifindex] = mac;
        }
        ::freeifaddrs(all);
    }
    // With no usable card or no socket the loop below never runs, asked_ stays empty and the sweep
    // is done at once.
    const UniqueFd netlink = cards.empty() ? UniqueFd() : OpenRouteSocket();
    // Machines the table knows already cost it nothing: the echo asks them.
    std::vector<NetAddress> resolved;
    // When the survey fails the list stays empty, and machines the table knows are simply asked
    // like the others.
    if (netlink.Valid())
        if (auto survey = SurveyNeighbours(netlink.Get(), AF_INET6)) resolved = std::move(survey->resolved);
    for (std::size_t t = 0; t < addresses_.size() && netlink.Valid(); ++t) {
        const auto& a = addresses_[t];
        if (!a || !a->IsV6() || a->IsMulticast()) continue;
        const in6_addr target = a->V6Address();
        if (IN6_IS_ADDR_UNSPECIFIED(&target) || IN6_IS_ADDR_LOOPBACK(&target)) continue;
        // Asked by the route the kernel chooses, a link-local one on its zone's card.
        const auto route = LookUpOnLink(netlink.Get(), *a);
        if (!route) continue;
        const auto card = cards.find(route->card);
        if (card == cards.end()) continue;
        NetAddress zoned = *a;
        // The zone has to be filled in for the search in the table's addresses, since a link-local
        // one may have been given without it. The list comes sorted from the survey, as the binary
        // search needs.
        if (zoned.IsLinkLocal()) zoned.scope = static_cast<std::uint32_t>(route->card);
        if (std::binary_search(resolved.begin(), resolved.end(), zoned)) continue;
        if (!route->source) continue;  // no address of ours to ask from yet
        const NetAddress source = NetAddress::V6(*route->source, static_cast<std::uint32_t>(route->card));
        // One Link for each pair of card and source address, so a card whose routes prefer
        // different sources gets several.
        std::size_t l = 0;
        while (l < links_.size() && !(links_[l].index == route->card && links_[l].source == source)) ++l;
        if (l == links_.size()) {
            Link link;
            link.index = route->card;
            link.source = source;
            std::memcpy(link.mac, card->second.data(), 6);
            links_.push_back(link);
        }
        // Only the first of equal addresses is asked. With A, B, A the targets asked are 0 and 1,
        // and copies_ holds (2, 0): the third takes over the verdict of the first at the end.
        if (const auto [at, added] = byAddress_.emplace(Unzoned(*a), asked_.size()); added)
            asked_.push_back({t, l});
        else
            copies_.emplace_back(t, asked_[at->second].target);
    }
    if (asked_.empty()) {
        done_ = true;
        return;
    }
    Read();  // what waited in the socket since the last sweep is nobody's answer now
    // That Read may have marked targets as Answered from old packets, as byAddress_ is filled
    // already, so the verdicts start afresh.
    std::fill(verdicts_.begin(), verdicts_.end(), Verdict::NotAsked);
    nextSendAt_ = Clock::now();
    Advance();
}

// True only when the whole packet was taken. On false the callers leave their cursor where it is,
// so the same target comes up again at the next call.
bool NeighbourSweep::Send(const Asked& asked) {
    const Link& link = links_[asked.link];
    const in6_addr target = addresses_[asked.target]->V6Address();
    const auto packet = BuildSolicitation(link.source.V6Address(), target, link.mac);
    const auto mac = GroupMac(SolicitedNode(target));
    // The socket sends from the IPv6 header on; the kernel builds the Ethernet header from this
    // address, so the group's MAC and the protocol have to be given here.
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IPV6);
    to.sll_ifindex = link.index;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, mac.data(), 6);
    for (;;) {
        const ssize_t n = ::sendto(packet_, packet.data(), packet.size(), MSG_DONTWAIT,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n == static_cast<ssize_t>(packet.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Empties the socket without blocking, and returns at the first error other than an interruption,
// which includes having nothing left to read.
void NeighbourSweep::Read() {
    for (;;) {
        std::uint8_t packet[256];
        sockaddr_ll from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC makes n the packet's real length, which may exceed the buffer, hence the limit
        // below. A packet of 300 bytes is then read as 256, and its payload length of 260 no
        // longer fits, so it is rejected.
        const ssize_t n = ::recvfrom(packet_, packet, sizeof packet, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        // A packet socket also sees what this computer sends, our own advertisements among it.
        if (from.sll_pkttype == PACKET_OUTGOING) continue;
        const auto target = ReadAdvertisement(packet, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof packet));
        if (!target) continue;
        const auto found = byAddress_.find(NetAddress::V6(*target));
        if (found == byAddress_.end()) continue;
        const Asked& asked = asked_[found->second];
        if (from.sll_ifindex != links_[asked.link].index) continue;  // another link's machine of that address
        // After the end the verdict itself stays Silent and the target goes into late_ instead,
        // once however often it answers, together with its copies.
        if (!done_) {
            verdicts_[asked.target] = Verdict::Answered;
        } else if (verdicts_[asked.target] == Verdict::Silent &&
                   std::find(late_.begin(), late_.end(), asked.target) == late_.end()) {
            late_.push_back(asked.target);
            for (const auto& [copy, of] : copies_)
                if (of == asked.target) late_.push_back(copy);
        }
    }
}

void NeighbourSweep::Listen() {
    if (done_) Read();
}

// Follows the phases of Advance in their order: the paced first round, the repeat for the oldest
// target not yet gone over, then the wait after the last packet sent.
NeighbourSweep::Clock::time_point NeighbourSweep::NextDeadline() const {
    if (done_) return Clock::time_point::max();
    if (nextFirst_ < asked_.size()) return nextSendAt_;
    if (nextAgain_ < asked_.size()) return asked_[nextAgain_].lastSent + options_.again;
    return lastSentAt_ + options_.wait;
}

void NeighbourSweep::Advance() {
    if (done_) return;
    Read();
    const Clock::time_point now = Clock::now();
    // A late call may catch up on 5 ms of sending at most, so a long pause does not end in a
    // burst. At a pace of 1 ms that is six packets: those due 5, 4, 3, 2, 1 and 0 ms ago.
    nextSendAt_ = std::max(nextSendAt_, now - std::chrono::milliseconds(5));
    while (nextFirst_ < asked_.size() && nextSendAt_ <= now) {
        Asked& asked = asked_[nextFirst_];
        if (!Send(asked)) {
            nextSendAt_ = now + std::chrono::milliseconds(1);  // the queue is full: a moment later
            break;
        }
        asked.lastSent = lastSentAt_ = now;
        ++nextFirst_;
        nextSendAt_ += options_.pace;
    }
    // Once more to those still silent: a solicitation or its answer may be lost.
    while (nextAgain_ < nextFirst_ && asked_[nextAgain_].lastSent + options_.again <= now) {
        Asked& asked = asked_[nextAgain_];
        // Targets that have answered are passed over without a packet. The first round went out in
        // order, so the loop can stop at the first target whose repeat is not yet due.
        if (verdicts_[asked.target] == Verdict::NotAsked) {
            if (!Send(asked)) break;
            asked.lastSent = lastSentAt_ = now;
        }
        ++nextAgain_;
    }
    if (nextFirst_ < asked_.size() || nextAgain_ < asked_.size()) return;
    if (now < lastSentAt_ + options_.wait) return;
    // Takes in answers that arrived since the Read at the top, before silence becomes final.
    Read();
    for (const Asked& asked : asked_)
        if (verdicts_[asked.target] == Verdict::NotAsked) verdicts_[asked.target] = Verdict::Silent;
    // Only after the loop above, so that a copy gets the settled verdict and not an open NotAsked.
    for (const auto& [copy, asked] : copies_) verdicts_[copy] = verdicts_[asked];
    done_ = true;
    endedAt_ = now;
}

// A failed test jumps to the last instruction, which drops the packet: from index 1 that is 1 + 1
// + 3 = 5, from index 3 it is 3 + 1 + 1 = 5. The other return keeps up to 65,535 bytes.
bool KeepOnlyAdvertisements(int packet) {
    // Offsets from the IPv6 header (a SOCK_DGRAM packet socket gives no
    // link header): next header at 6, the ICMPv6 type at 40.
    sock_filter code[] = {
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, 6},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, kNextHeaderIcmp6},
        {BPF_LD | BPF_B | BPF_ABS, 0, 0, 40},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, kAdvert},
        {BPF_RET | BPF_K, 0, 0, 0xFFFF},
        {BPF_RET | BPF_K, 0, 0, 0},
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // The kernel copies the program when it is attached, so the array may end with this function.
    return ::setsockopt(packet, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}
