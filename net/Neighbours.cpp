#include "net/Neighbours.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "base/UniqueFd.h"
#include "net/NeighbourRoom.h"
#include "net/ProbeAddress.h"

namespace {

// One dump request of `type` for the IPv4 family over `netlink`; each
// answer of `answerType` with at least `bodySize` bytes of body goes to
// `each` with its attributes. False when the dump could not be read to its
// end.
template <typename Body>
bool Dump(int netlink, std::uint16_t type, std::uint16_t answerType, const Body& body,
          const std::function<void(const Body&, const rtattr* first, int length)>& each) {
    static std::atomic<std::uint32_t> sequence{0};
    struct {
        nlmsghdr header;
        Body body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++sequence;
    request.body = body;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request))
        return false;

    alignas(nlmsghdr) static thread_local char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(netlink, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != request.header.nlmsg_seq) continue;  // a stale answer
            if (h->nlmsg_type == NLMSG_DONE) return true;
            if (h->nlmsg_type == NLMSG_ERROR) return false;
            if (h->nlmsg_type != answerType || h->nlmsg_len < NLMSG_LENGTH(sizeof(Body))) continue;
            Body answer{};
            std::memcpy(&answer, NLMSG_DATA(h), sizeof answer);
            const auto* first =
                reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(h)) + NLMSG_ALIGN(sizeof(Body)));
            each(answer, first, static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(NLMSG_ALIGN(sizeof(Body)))));
        }
    }
}

template <typename T>
bool Attribute(const rtattr* a, T* value) {
    if (RTA_PAYLOAD(a) < sizeof(T)) return false;
    std::memcpy(value, RTA_DATA(a), sizeof(T));
    return true;
}

}  // namespace

bool ReadNeighbours(int netlink, const std::function<void(const NeighbourEntry&)>& each) {
    ndmsg body{};
    body.ndm_family = AF_INET;
    return Dump<ndmsg>(netlink, RTM_GETNEIGH, RTM_NEWNEIGH, body, [&](const ndmsg& header, const rtattr* a, int left) {
        if (header.ndm_family != AF_INET) return;
        NeighbourEntry entry;
        entry.state = header.ndm_state;
        entry.flags = header.ndm_flags;
        for (; RTA_OK(a, left); a = RTA_NEXT(a, left)) {
            const auto* data = static_cast<const std::uint8_t*>(RTA_DATA(a));
            if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == 4) {
                std::uint32_t value = 0;
                std::memcpy(&value, data, 4);
                entry.address = value;
            } else if (a->rta_type == NDA_LLADDR) {
                entry.lladdr.assign(data, data + RTA_PAYLOAD(a));
            } else if (a->rta_type == NDA_CACHEINFO) {
                nda_cacheinfo value{};
                if (Attribute(a, &value)) entry.times = value;
            }
        }
        each(entry);
    });
}

std::optional<NeighbourTable> ReadNeighbourTable(int netlink) {
    ndtmsg body{};
    body.ndtm_family = AF_INET;
    std::optional<NeighbourTable> table;
    const bool read =
        Dump<ndtmsg>(netlink, RTM_GETNEIGHTBL, RTM_NEWNEIGHTBL, body, [&](const ndtmsg& header, const rtattr* a, int left) {
            if (header.ndtm_family != AF_INET) return;
            // The table's own message carries its thresholds; the others,
            // one per interface, only their parameters.
            NeighbourTable found;
            bool thresholds = false;
            for (; RTA_OK(a, left); a = RTA_NEXT(a, left)) {
                if (a->rta_type == NDTA_THRESH3) {
                    std::uint32_t value = 0;
                    thresholds = Attribute(a, &value);
                    found.threshold3 = value;
                } else if (a->rta_type == NDTA_CONFIG) {
                    ndt_config config{};
                    if (Attribute(a, &config)) found.entries = config.ndtc_entries;
                } else if (a->rta_type == NDTA_STATS) {
                    ndt_stats stats{};
                    if (Attribute(a, &stats)) found.fulls = stats.ndts_table_fulls;
                }
            }
            if (thresholds && found.threshold3 > 0) table = found;
        });
    return read ? table : std::nullopt;
}

std::vector<std::optional<MacBytes>> NeighbourMacs(const std::vector<std::string>& ips) {
    std::vector<std::optional<MacBytes>> macs(ips.size());
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> wanted;  // network order -> indexes
    // Read as the probe reads them, so that the machine probed is the one
    // looked up (10.88.0.010 is 10.88.0.10 for both).
    for (std::size_t i = 0; i < ips.size(); ++i)
        if (const std::optional<std::uint32_t> address = ProbeAddress(ips[i])) wanted[*address].push_back(i);
    if (wanted.empty()) return macs;
    const UniqueFd netlink = OpenNeighbourSurvey();
    if (!netlink.Valid()) return macs;
    // A failed or incomplete entry may still carry an old address: only a
    // confirmed (or at least once confirmed) one says who answers now.
    constexpr std::uint16_t kKnown = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT;
    const bool read = ReadNeighbours(netlink.Get(), [&](const NeighbourEntry& entry) {
        if (!entry.address || !(entry.state & kKnown) || entry.lladdr.size() != 6) return;
        const auto found = wanted.find(*entry.address);
        if (found == wanted.end()) return;
        MacBytes mac{};
        std::copy(entry.lladdr.begin(), entry.lladdr.end(), mac.begin());
        for (const std::size_t i : found->second)
            if (!macs[i]) macs[i] = mac;
    });
    if (!read) return std::vector<std::optional<MacBytes>>(ips.size());
    return macs;
}

std::optional<MacBytes> NeighbourMac(const std::string& ip) {
    return NeighbourMacs({ip}).front();
}
