/*
 * Reads the kernel's neighbour entries and table figures as netlink dumps and looks up MAC
 * addresses in them. ReadNeighbours turns each message into a NeighbourEntry and hands it to a
 * callback; both NeighbourMacs build on it, first indexing the wanted addresses and then filling
 * in every position that asked for the entry's address. Their result has one place for each input,
 * in the same order, and a dump that fails empties all of it, so a partial reading is never
 * returned. ReadNeighbourTable stands apart and reads a table's size and fill.
 */
#include "net/Neighbours.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "base/UniqueFd.h"
#include "net/NeighbourRoom.h"
#include "net/Netlink.h"

// The callback runs while the dump is being read, so it may have seen some entries by the time
// this returns false; callers have to discard what they gathered.
bool ReadNeighbours(int netlink, const std::function<void(const NeighbourEntry&)>& each, int family) {
    ndmsg request{};
    request.ndm_family = static_cast<std::uint8_t>(family);
    return AskRouteSocket(netlink, RTM_GETNEIGH, NLM_F_DUMP, RequestBody(request), RTM_NEWNEIGH,
                          [&each, family](const nlmsghdr& h) {
                              if (h.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return;
                              const auto* header = static_cast<const ndmsg*>(NLMSG_DATA(&h));
                              if (header->ndm_family != family) return;
                              NeighbourEntry entry;
                              entry.state = header->ndm_state;
                              entry.flags = header->ndm_flags;
                              // Set before the attributes are walked, because an IPv6 address
                              // takes its zone from it.
                              entry.card = header->ndm_ifindex;
                              ForEachAttribute(h, sizeof(ndmsg), [&entry, family](const rtattr& a) {
                                  const auto* data = static_cast<const std::uint8_t*>(RTA_DATA(&a));
                                  // The length is checked along with the type, so an address of
                                  // another size leaves the entry without one. IPv4 fills both
                                  // address and at, IPv6 only at.
                                  if (a.rta_type == NDA_DST && family == AF_INET && RTA_PAYLOAD(&a) == 4) {
                                      std::uint32_t value = 0;
                                      std::memcpy(&value, data, 4);
                                      entry.address = value;
                                      entry.at = NetAddress::V4(value);
                                  } else if (a.rta_type == NDA_DST && family == AF_INET6 && RTA_PAYLOAD(&a) == 16) {
                                      in6_addr value{};
                                      std::memcpy(&value, data, 16);
                                      entry.at = NetAddress::V6(value, static_cast<std::uint32_t>(entry.card));
                                  } else if (a.rta_type == NDA_LLADDR) {
                                      // Taken at whatever length the link uses; those who need a
                                      // MAC check for 6 bytes themselves.
                                      entry.lladdr.assign(data, data + RTA_PAYLOAD(&a));
                                  } else if (a.rta_type == NDA_CACHEINFO && RTA_PAYLOAD(&a) >= sizeof(nda_cacheinfo)) {
                                      nda_cacheinfo value{};
                                      std::memcpy(&value, data, sizeof value);
                                      entry.times = value;
                                  }
                              });
                              each(entry);
                          });
}

namespace {

// Copies the value out, as attribute data need not be aligned for T. A longer payload is accepted
// and its first bytes used; a shorter one leaves the value untouched.
template <typename T>
bool Attribute(const rtattr& a, T* value) {
    if (RTA_PAYLOAD(&a) < sizeof(T)) return false;
    std::memcpy(value, RTA_DATA(&a), sizeof(T));
    return true;
}

}  // namespace

std::optional<NeighbourTable> ReadNeighbourTable(int netlink, int family) {
    ndtmsg request{};
    request.ndtm_family = static_cast<std::uint8_t>(family);
    std::optional<NeighbourTable> table;
    const bool read = AskRouteSocket(netlink, RTM_GETNEIGHTBL, NLM_F_DUMP, RequestBody(request), RTM_NEWNEIGHTBL,
                                     [&table, family](const nlmsghdr& h) {
        if (h.nlmsg_len < NLMSG_LENGTH(sizeof(ndtmsg))) return;
        if (static_cast<const ndtmsg*>(NLMSG_DATA(&h))->ndtm_family != family) return;
        // The table's own message carries its thresholds; the others, one
        // per interface, only their parameters.
        NeighbourTable found;
        bool thresholds = false;
        ForEachAttribute(h, sizeof(ndtmsg), [&](const rtattr& a) {
            if (a.rta_type == NDTA_THRESH3) {
                std::uint32_t value = 0;
                thresholds = Attribute(a, &value);
                found.threshold3 = value;
            } else if (a.rta_type == NDTA_CONFIG) {
                ndt_config config{};
                if (Attribute(a, &config)) found.entries = config.ndtc_entries;
            } else if (a.rta_type == NDTA_STATS) {
                ndt_stats stats{};
                if (Attribute(a, &stats)) found.fulls = stats.ndts_table_fulls;
            }
        });
        // A message without the threshold, or with 0, is passed over, so a table returned from
        // here has a size above 0.
        if (thresholds && found.threshold3 > 0) table = found;
    });
    // A failed dump gives nothing, even when the table's message had already come.
    return read ? table : std::nullopt;
}

// Goes through the table once, however many addresses are wanted. With A, nothing, A the index
// holds A at 0 and 2; one entry for A fills both, and place 1 stays empty.
std::vector<std::optional<MacBytes>> NeighbourMacs(const std::vector<std::optional<Ipv4Number>>& addresses) {
    std::vector<std::optional<MacBytes>> macs(addresses.size());
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> wanted;  // network order -> indexes
    for (std::size_t i = 0; i < addresses.size(); ++i)
        if (addresses[i]) wanted[addresses[i]->NetworkOrder()].push_back(i);
    if (wanted.empty()) return macs;
    const UniqueFd netlink = OpenNeighbourSurvey();
    if (!netlink.Valid()) return macs;
    // A failed or incomplete entry may still carry an old address: only a
    // confirmed (or at least once confirmed) one says who answers now.
    constexpr std::uint16_t kKnown = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;
    const bool read = ReadNeighbours(netlink.Get(), [&](const NeighbourEntry& entry) {
        // The states are single bits, so one test covers them all: NUD_STALE (0x04) is in the
        // mask, NUD_FAILED (0x20) is not. The length must be exactly 6, since the copy below fills
        // a MacBytes.
        if (!entry.address || !(entry.state & kKnown) || entry.lladdr.size() != 6) return;
        const auto found = wanted.find(*entry.address);
        if (found == wanted.end()) return;
        MacBytes mac{};
        std::copy(entry.lladdr.begin(), entry.lladdr.end(), mac.begin());
        // The first match is kept: the same address may have entries on several cards, and later
        // ones do not replace it.
        for (const std::size_t i : found->second)
            if (!macs[i]) macs[i] = mac;
    });
    if (!read) return std::vector<std::optional<MacBytes>>(addresses.size());
    return macs;
}

// The result is as long as the input, so front() has an element even when no MAC was found.
std::optional<MacBytes> NeighbourMac(Ipv4Number address) {
    return NeighbourMacs({address}).front();
}

// The same for both families mixed. A table is read only when an address of its family is wanted,
// and both readings use one socket, one after the other.
std::vector<std::optional<MacBytes>> NeighbourMacs(const std::vector<std::optional<NetAddress>>& addresses) {
    std::vector<std::optional<MacBytes>> macs(addresses.size());
    std::unordered_map<NetAddress, std::vector<std::size_t>, NetAddressHash> wanted;
    // Index 0 is IPv4, 1 is IPv6.
    bool families[2] = {false, false};
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (!addresses[i]) continue;
        wanted[*addresses[i]].push_back(i);
        families[addresses[i]->IsV6() ? 1 : 0] = true;
    }
    if (wanted.empty()) return macs;
    const UniqueFd netlink = OpenNeighbourSurvey();
    if (!netlink.Valid()) return macs;
    // As for IPv4: only a confirmed (or once confirmed) entry says who
    // answers now.
    constexpr std::uint16_t kKnown = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;
    // Shared by both dumps, which fill the same result.
    const auto take = [&](const NeighbourEntry& entry) {
        if (!entry.at || !(entry.state & kKnown) || entry.lladdr.size() != 6) return;
        const auto found = wanted.find(*entry.at);
        if (found == wanted.end()) return;
        MacBytes mac{};
        std::copy(entry.lladdr.begin(), entry.lladdr.end(), mac.begin());
        for (const std::size_t i : found->second)
            if (!macs[i]) macs[i] = mac;
    };
    // A failure in either family empties the whole result, including what the other one found;
    // when IPv4 fails, IPv6 is not read at all.
    if (families[0] && !ReadNeighbours(netlink.Get(), take, AF_INET))
        return std::vector<std::optional<MacBytes>>(addresses.size());
    if (families[1] && !ReadNeighbours(netlink.Get(), take, AF_INET6))
        return std::vector<std::optional<MacBytes>>(addresses.size());
    return macs;
}
