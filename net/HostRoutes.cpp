/*
 * Asks the kernel over route netlink which addresses the cards hold and where a packet to a given
 * address would go. The card list is a join: links are dumped first, then IPv4 and IPv6 addresses
 * are matched to them by interface index. Routes are found in two ways: a single question that the
 * kernel answers itself, or a snapshot of the IPv4 tables that is sorted once and then searched in
 * memory. The readers hand AskRouteSocket a callback that checks a message's length before reading
 * its body and an attribute's payload size before copying it.
 */
#include "net/HostRoutes.h"

#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "net/Netlink.h"

namespace {

// IFF_LOWER_UP from <linux/if.h>, which cannot be included beside
// <net/if.h>: the card has carrier.
constexpr unsigned kLowerUp = 0x10000;

// What an address message lacks about its card; it carries just the index, so name and flags are
// looked up here.
struct Link {
    std::string name;
    unsigned flags = 0;
};

// Cards by interface index, the key address messages refer to. *read says whether the dump
// succeeded, which an empty or partial map could not tell.
std::map<int, Link> ReadLinks(int netlink, bool* read) {
    std::map<int, Link> links;
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    *read = AskRouteSocket(netlink, RTM_GETLINK, NLM_F_DUMP, RequestBody(request), RTM_NEWLINK,
                           [&links](const nlmsghdr& h) {
                               // A message shorter than its fixed header would make the read below
                               // run past its end.
                               if (h.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
                               const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&h));
                               // Creates the entry on first sight, so a card without a name
                               // attribute is still known, with an empty name.
                               Link& link = links[info->ifi_index];
                               link.flags = info->ifi_flags;
                               ForEachAttribute(h, sizeof(ifinfomsg), [&link](const rtattr& a) {
                                   if (a.rta_type != IFLA_IFNAME || RTA_PAYLOAD(&a) == 0) return;
                                   const char* text = static_cast<const char*>(RTA_DATA(&a));
                                   // The length is bounded by the payload, so a name without a
                                   // closing zero byte is not read beyond the attribute, and a
                                   // closing zero does not end up in the string.
                                   link.name.assign(text, strnlen(text, RTA_PAYLOAD(&a)));
                               });
                           });
    return links;
}

// Copies four bytes unchecked: the caller must have made sure that the payload is 4 bytes long.
Ipv4Bytes BytesOf(const rtattr& a) {
    Ipv4Bytes ip{};
    std::memcpy(ip.data(), RTA_DATA(&a), ip.size());
    return ip;
}

}  // namespace

// Gives one entry per address, not per card: a card with two addresses appears twice, one with
// none not at all. The list is empty when the socket, the link dump or the IPv4 dump fails.
std::vector<CardAddress> ReadCardAddresses() {
    std::vector<CardAddress> cards;
    const UniqueFd netlink = OpenRouteSocket();
    if (!netlink.Valid()) return cards;
    bool read = false;
    const std::map<int, Link> links = ReadLinks(netlink.Get(), &read);
    if (!read) return cards;
    ifaddrmsg request{};
    request.ifa_family = AF_INET;
    read = AskRouteSocket(netlink.Get(), RTM_GETADDR, NLM_F_DUMP, RequestBody(request), RTM_NEWADDR,
                          [&](const nlmsghdr& h) {
                              if (h.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
                              const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
                              const auto link = links.find(static_cast<int>(info->ifa_index));
                              // An address may belong to a card that came up after the link dump;
                              // without name and flags it is left out.
                              if (info->ifa_family != AF_INET || link == links.end()) return;
                              std::optional<Ipv4Bytes> local, address;
                              ForEachAttribute(h, sizeof(ifaddrmsg), [&](const rtattr& a) {
                                  if (RTA_PAYLOAD(&a) != 4) return;
                                  if (a.rta_type == IFA_LOCAL) local = BytesOf(a);
                                  if (a.rta_type == IFA_ADDRESS) address = BytesOf(a);
                              });
                              // On a point-to-point link IFA_ADDRESS is the far end's;
                              // IFA_LOCAL is always ours where it is given.
                              const std::optional<Ipv4Bytes> ours = local ? local : address;
                              if (!ours) return;
                              const unsigned flags = link->second.flags;
                              const bool up = (flags & IFF_UP) != 0;
                              // The last value holds only for a card that is up, can broadcast and
                              // is not loopback.
                              CardAddress card{link->second.name, info->ifa_index, *ours, info->ifa_prefixlen,
                                               up && (flags & IFF_BROADCAST) && !(flags & IFF_LOOPBACK)};
                              card.up = up;
                              card.carrier = (flags & kLowerUp) != 0;
                              card.pointToPoint = (flags & IFF_POINTOPOINT) != 0;
                              if (card.pointToPoint && local && address && *address != *local) card.peer = address;
                              cards.push_back(std::move(card));
                          });
    if (!read) {
        // A dump that broke off may have delivered some cards already; a partial list must not
        // pass for the whole one.
        cards.clear();
        return cards;
    }
    // Then the IPv6 addresses: the list check and the IPv6 wake copies know
    // which cards have IPv6 from these. A kernel without IPv6 has none.
    request.ifa_family = AF_INET6;
    // The result is not looked at: if this dump fails, the IPv4 entries gathered above are still
    // returned.
    AskRouteSocket(netlink.Get(), RTM_GETADDR, NLM_F_DUMP, RequestBody(request), RTM_NEWADDR,
                   [&](const nlmsghdr& h) {
                       if (h.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
                       const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
                       const auto link = links.find(static_cast<int>(info->ifa_index));
                       if (info->ifa_family != AF_INET6 || link == links.end()) return;
                       std::optional<Ipv6Bytes> local, address;
                       ForEachAttribute(h, sizeof(ifaddrmsg), [&](const rtattr& a) {
                           if (RTA_PAYLOAD(&a) != 16) return;
                           Ipv6Bytes bytes{};
                           std::memcpy(bytes.data(), RTA_DATA(&a), bytes.size());
                           if (a.rta_type == IFA_LOCAL) local = bytes;
                           if (a.rta_type == IFA_ADDRESS) address = bytes;
                       });
                       // IPv6 follows the same rule as IPv4: IFA_LOCAL wins where given, since
                       // IFA_ADDRESS may then be the far end's.
                       const std::optional<Ipv6Bytes> ours = local ? local : address;
                       if (!ours) return;
                       const unsigned flags = link->second.flags;
                       // The IPv4 address stays zero and the broadcast condition false, as IPv6
                       // has no broadcast; family tells readers which address field counts.
                       CardAddress card{link->second.name, info->ifa_index, {}, info->ifa_prefixlen, false};
                       card.family = AddressFamily::Ipv6;
                       card.address6 = *ours;
                       card.up = (flags & IFF_UP) != 0;
                       card.carrier = (flags & kLowerUp) != 0;
                       card.pointToPoint = (flags & IFF_POINTOPOINT) != 0;
                       cards.push_back(std::move(card));
                   });
    return cards;
}

namespace {

// The gateway attribute of a route of either family: IPv4's four bytes or
// IPv6's sixteen.
void TakeGateway(const rtattr& a, RouteFound& route) {
    // The first gateway wins. A multipath route thus reports its first router, although cards
    // lists the card of each hop.
    if (route.gateway || route.gateway6) return;
    if (RTA_PAYLOAD(&a) == 4) {
        route.gateway = BytesOf(a);
    } else if (RTA_PAYLOAD(&a) == 16) {
        Ipv6Bytes gateway{};
        std::memcpy(gateway.data(), RTA_DATA(&a), gateway.size());
        route.gateway6 = gateway;
    }
}

// The kernel's route lookup for `to` (`size` bytes of `family`), out of
// card `card` alone when it is not 0 (an IPv6 address's zone). A kernel
// that cannot be asked is `silent`.
RouteFound AskRoute(unsigned char family, const std::uint8_t* to, std::size_t size, unsigned card,
                    const RouteFound& silent) {
    // Stays as constructed when the kernel refuses the question or answers with a type not
    // accepted below; `silent` is returned just for a socket that does not open.
    RouteFound route;
    const UniqueFd netlink = OpenRouteSocket();
    if (!netlink.Valid()) return silent;
    rtmsg request{};
    request.rtm_family = family;
    // The whole address in bits: 4 bytes give 32, 16 bytes give 128.
    request.rtm_dst_len = static_cast<unsigned char>(size * 8);
    // The entry that matched, with its own prefix, rather than the route
    // made up for this one address: so the default route shows as such.
    request.rtm_flags = RTM_F_FIB_MATCH;
    std::vector<std::uint8_t> body = RequestBody(request);
    AppendAttribute(body, RTA_DST, to, size);
    if (card != 0) {
        const int index = static_cast<int>(card);
        // A link-local address can exist behind several cards, so the kernel needs the card to
        // choose the right one.
        AppendAttribute(body, RTA_OIF, &index, sizeof index);
    }
    // Without NLM_F_DUMP the kernel looks up this one destination instead of listing its tables.
    AskRouteSocket(netlink.Get(), RTM_GETROUTE, 0, body, RTM_NEWROUTE, [&route](const nlmsghdr& h) {
        if (h.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
        const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(&h));
        // IPv6's "no route" is an entry of its own (unreachable), refused here too.
        if (info->rtm_type != RTN_UNICAST && info->rtm_type != RTN_LOCAL && info->rtm_type != RTN_BROADCAST &&
            info->rtm_type != RTN_MULTICAST)
            return;
        route.found = true;
        route.onlyDefault = info->rtm_dst_len == 0;
        // The local table's entry: the kernel delivers it to itself by loopback.
        route.local = info->rtm_type == RTN_LOCAL;
        // A broadcast the local table holds for a card (its brd, whatever it is).
        route.broadcast = info->rtm_type == RTN_BROADCAST || info->rtm_type == RTN_MULTICAST;
        ForEachAttribute(h, sizeof(rtmsg), [&route](const rtattr& a) {
            if (a.rta_type == RTA_OIF && RTA_PAYLOAD(&a) >= sizeof(int)) {
                int index = 0;
                std::memcpy(&index, RTA_DATA(&a), sizeof index);
                route.cards.push_back(static_cast<unsigned>(index));
            } else if (a.rta_type == RTA_GATEWAY) {
                TakeGateway(a, route);
            } else if (a.rta_type == RTA_MULTIPATH) {
                // One next hop after another, each its own length long.
                int left = static_cast<int>(RTA_PAYLOAD(&a));
                // In the step, `left` must shrink before `hop` moves on, because it is reduced by
                // the length of the hop just read.
                for (auto* hop = static_cast<const rtnexthop*>(RTA_DATA(&a)); RTNH_OK(hop, left);
                     left -= RTNH_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop)) {
                    route.cards.push_back(static_cast<unsigned>(hop->rtnh_ifindex));
                    // What remains of this hop after its 8-byte header: a 16-byte hop leaves 8,
                    // room for one IPv4 gateway attribute (4 bytes of header, 4 of address).
                    int hopLeft = static_cast<int>(hop->rtnh_len) - static_cast<int>(RTNH_LENGTH(0));
                    for (auto* b = reinterpret_cast<const rtattr*>(RTNH_DATA(hop)); RTA_OK(b, hopLeft);
                         b = RTA_NEXT(b, hopLeft))
                        if (b->rta_type == RTA_GATEWAY) TakeGateway(*b, route);
                }
            }
        });
    });
    return route;
}

}  // namespace

// Passes an empty result as `silent`, so a socket that does not open looks the same as no route;
// the IPv6 lookup below marks that case as unknown.
RouteFound LookUpRoute(const Ipv4Bytes& to) { return AskRoute(AF_INET, to.data(), to.size(), 0, {}); }

// A zone limits the lookup to its card. A zone that matches no card gives an empty result, not an
// unknown one.
RouteFound LookUpRoute6(const Ipv6Host& to) {
    unsigned card = 0;
    if (!to.zone.empty()) {
        // A zone is a card's name or its index.
        card = ::if_nametoindex(to.zone.c_str());
        // A card's name goes before a number, so "3" means index 3 only if no card is called "3".
        // Fewer than ten digits, at most 999999999, keep stoul from throwing and the value within
        // unsigned.
        if (card == 0 && to.zone.find_first_not_of("0123456789") == std::string::npos && to.zone.size() < 10)
            card = static_cast<unsigned>(std::stoul(to.zone));
        // Going on with 0 would drop the zone and ask about all cards.
        if (card == 0) return {};
    }
    RouteFound silent;
    silent.unknown = true;
    return AskRoute(AF_INET6, to.bytes.data(), to.bytes.size(), card, silent);
}

namespace {

// The kernel's default rules: the local table first, then main, then default.
constexpr unsigned kTableOrder[] = {RT_TABLE_LOCAL, RT_TABLE_MAIN, RT_TABLE_DEFAULT};

// Position in the search order, 0 to 2. The 3 for other tables is what the RouteTable constructor
// uses to drop their entries.
int TableRank(unsigned table) {
    for (int i = 0; i < 3; ++i)
        if (kTableOrder[i] == table) return i;
    return 3;
}

// A /24 gives 0xFFFFFF00. Length 0 is handled apart because shifting a 32-bit value by 32 is
// undefined; lengths above 32 must not get here, and the constructor removes them.
std::uint32_t MaskOf(unsigned prefixLength) {
    return prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength);
}

std::uint32_t HostOrder(const Ipv4Bytes& ip) {
    return std::uint32_t{ip[0]} << 24 | std::uint32_t{ip[1]} << 16 | std::uint32_t{ip[2]} << 8 | ip[3];
}

}  // namespace

// Sets up the order Lookup depends on: within a table, the first entry that matches is the best
// one.
RouteTable::RouteTable(std::vector<RouteEntry> entries) : entries_(std::move(entries)) {
    std::erase_if(entries_, [](const RouteEntry& e) { return TableRank(e.table) > 2 || e.prefixLength > 32; });
    std::stable_sort(entries_.begin(), entries_.end(), [](const RouteEntry& a, const RouteEntry& b) {
        if (TableRank(a.table) != TableRank(b.table)) return TableRank(a.table) < TableRank(b.table);
        if (a.prefixLength != b.prefixLength) return a.prefixLength > b.prefixLength;
        return a.priority < b.priority;
    });
}

// Takes a snapshot: later route changes do not show until it is read again. On failure the table
// is empty, and Lookup then finds no match for any address.
RouteTable RouteTable::Read() {
    std::vector<RouteEntry> entries;
    const UniqueFd netlink = OpenRouteSocket();
    if (!netlink.Valid()) return RouteTable({});
    rtmsg request{};
    request.rtm_family = AF_INET;
    const bool read =
        AskRouteSocket(netlink.Get(), RTM_GETROUTE, NLM_F_DUMP, RequestBody(request), RTM_NEWROUTE,
                       [&entries](const nlmsghdr& h) {
                           if (h.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
                           const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(&h));
                           // Cloned entries are cached results for single destinations, not
                           // configured routes.
                           if (info->rtm_family != AF_INET || (info->rtm_flags & RTM_F_CLONED)) return;
                           RouteEntry e;
                           // This header field is one byte wide; RTA_TABLE below overwrites it
                           // with the full 32-bit number, which table ids above 255 need.
                           e.table = info->rtm_table;
                           e.prefixLength = info->rtm_dst_len;
                           e.type = info->rtm_type;
                           ForEachAttribute(h, sizeof(rtmsg), [&e](const rtattr& a) {
                               if (a.rta_type == RTA_TABLE && RTA_PAYLOAD(&a) >= 4) {
                                   std::memcpy(&e.table, RTA_DATA(&a), 4);
                               } else if (a.rta_type == RTA_DST && RTA_PAYLOAD(&a) == 4) {
                                   // A default route comes without RTA_DST. Its prefix length 0
                                   // masks both sides to zero in Lookup, so it matches whatever
                                   // the destination holds.
                                   e.destination = HostOrder(BytesOf(a));
                               } else if (a.rta_type == RTA_PRIORITY && RTA_PAYLOAD(&a) >= 4) {
                                   std::memcpy(&e.priority, RTA_DATA(&a), 4);
                               } else if (a.rta_type == RTA_OIF && RTA_PAYLOAD(&a) >= 4) {
                                   int index = 0;
                                   std::memcpy(&index, RTA_DATA(&a), 4);
                                   e.card = static_cast<unsigned>(index);
                               } else if (a.rta_type == RTA_GATEWAY && RTA_PAYLOAD(&a) == 4) {
                                   e.viaRouter = true;
                               } else if (a.rta_type == RTA_PREFSRC && RTA_PAYLOAD(&a) == 4) {
                                   e.source = BytesOf(a);
                               } else if (a.rta_type == RTA_MULTIPATH) {
                                   // Several next hops: on-link only when none names a router.
                                   int left = static_cast<int>(RTA_PAYLOAD(&a));
                                   for (auto* hop = static_cast<const rtnexthop*>(RTA_DATA(&a)); RTNH_OK(hop, left);
                                        left -= RTNH_ALIGN(hop->rtnh_len), hop = RTNH_NEXT(hop)) {
                                       // The first hop's card stands for the whole route; later
                                       // hops do not replace it.
                                       if (e.card == 0) e.card = static_cast<unsigned>(hop->rtnh_ifindex);
                                       int hopLeft = static_cast<int>(hop->rtnh_len) - static_cast<int>(RTNH_LENGTH(0));
                                       for (auto* b = reinterpret_cast<const rtattr*>(RTNH_DATA(hop));
                                            RTA_OK(b, hopLeft); b = RTA_NEXT(b, hopLeft))
                                           if (b->rta_type == RTA_GATEWAY) e.viaRouter = true;
                                   }
                               }
                           });
                           // Refusing types such as unreachable or throw are kept too, because
                           // Lookup must stop or move on at them.
                           entries.push_back(e);
                       });
    // With part of the routes missing, an on-link address could seem to go through the default
    // route, so a broken dump counts as no table.
    if (!read) entries.clear();
    return RouteTable(std::move(entries));
}

// Goes through the tables as the kernel's default rules do and takes the first match in each. A
// table without a match, or whose match is a throw route, passes the search on to the next.
RouteTo RouteTable::Lookup(const Ipv4Bytes& to) const {
    const std::uint32_t address = HostOrder(to);
    RouteTo route;
    for (const unsigned table : kTableOrder) {
        const RouteEntry* match = nullptr;
        for (const RouteEntry& e : entries_) {
            if (e.table != table) continue;
            const std::uint32_t mask = MaskOf(e.prefixLength);
            if ((address & mask) == (e.destination & mask)) {
                match = &e;
                break;
            }
        }
        // A throw route ends the search in its own table only. Other refusing types end it
        // altogether, with Kind::None below.
        if (!match || match->type == RTN_THROW) continue;
        // Filled in for refusing routes as well, so callers must look at kind before using the
        // card or source.
        route.card = match->card;
        route.prefixLength = match->prefixLength;
        route.source = match->source;
        switch (match->type) {
        case RTN_LOCAL: route.kind = RouteTo::Kind::Own; break;
        case RTN_UNICAST: route.kind = match->viaRouter ? RouteTo::Kind::ViaRouter : RouteTo::Kind::OnLink; break;
        case RTN_BROADCAST:
        case RTN_MULTICAST:
        case RTN_ANYCAST: route.kind = RouteTo::Kind::NotAMachine; break;
        default: route.kind = RouteTo::Kind::None; break;
        }
        return route;
    }
    return route;
}
