#include "net/win/Neighbours.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>

namespace {

struct TableFree {
    void operator()(MIB_IPNET_TABLE2* table) const { ::FreeMibTable(table); }
};

// Every row of the system's table of one family; nothing when it cannot be read.
std::vector<MIB_IPNET_ROW2> ReadTable(ADDRESS_FAMILY family) {
    std::vector<MIB_IPNET_ROW2> rows;
    MIB_IPNET_TABLE2* raw = nullptr;
    if (::GetIpNetTable2(family, &raw) != NO_ERROR || !raw) {
        // Wine hands back a table even when it fails.
        if (raw) ::FreeMibTable(raw);
        return rows;
    }
    const std::unique_ptr<MIB_IPNET_TABLE2, TableFree> table(raw);
    rows.assign(table->Table, table->Table + table->NumEntries);
    return rows;
}

// An address's family and bytes, without its zone.
using AddressKey = std::array<std::uint8_t, 17>;

AddressKey KeyOf(ADDRESS_FAMILY family, const void* bytes) {
    AddressKey key{};
    key[0] = family == AF_INET6 ? 6 : 4;
    std::memcpy(key.data() + 1, bytes, family == AF_INET6 ? 16 : 4);
    return key;
}

AddressKey KeyOf(const HostAddress& address) {
    if (address.IsIpv6()) return KeyOf(AF_INET6, &address.Ipv6Address());
    const std::uint32_t number = address.Ipv4NetworkOrder();
    return KeyOf(AF_INET, &number);
}

}  // namespace

bool NeighbourAnswers(int state, bool unreachable, const std::uint8_t* address, unsigned long length) {
    if (unreachable) return false;
    switch (state) {
    case NlnsReachable:
    case NlnsStale:
    case NlnsDelay:
    case NlnsProbe:
    case NlnsPermanent: break;
    default: return false;
    }
    if (length != 6 || !address) return false;
    // Windows keeps permanent entries for the broadcast and multicast
    // addresses, whose group MACs name no machine; Wine shows a failed
    // entry as stale with a MAC of zeros.
    const bool zeros = std::all_of(address, address + 6, [](std::uint8_t b) { return b == 0; });
    return !zeros && (address[0] & 1) == 0;
}

std::vector<std::optional<MacBytes>> MacsFromRows(const std::vector<MIB_IPNET_ROW2>& rows,
                                                  const std::vector<std::optional<HostAddress>>& addresses) {
    std::vector<std::optional<MacBytes>> macs(addresses.size());
    if (addresses.empty()) return macs;
    // The entries that answer, by address, each with its interface, in the
    // tables' order.
    std::map<AddressKey, std::vector<std::pair<ULONG, MacBytes>>> answering;
    for (const MIB_IPNET_ROW2& row : rows) {
        const ADDRESS_FAMILY family = row.Address.si_family;
        if (family != AF_INET && family != AF_INET6) continue;
        if (!NeighbourAnswers(row.State, row.IsUnreachable, row.PhysicalAddress, row.PhysicalAddressLength))
            continue;
        MacBytes mac{};
        std::copy(row.PhysicalAddress, row.PhysicalAddress + mac.size(), mac.begin());
        const void* bytes = family == AF_INET6 ? static_cast<const void*>(&row.Address.Ipv6.sin6_addr)
                                               : static_cast<const void*>(&row.Address.Ipv4.sin_addr);
        answering[KeyOf(family, bytes)].emplace_back(row.InterfaceIndex, mac);
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (!addresses[i]) continue;
        const auto found = answering.find(KeyOf(*addresses[i]));
        if (found == answering.end()) continue;
        // A zone names the one link whose entry counts.
        const unsigned long zone = addresses[i]->Zone();
        for (const auto& [index, mac] : found->second)
            if (zone == 0 || index == zone) {
                macs[i] = mac;
                break;
            }
    }
    return macs;
}

std::vector<std::optional<MacBytes>> HostNeighbourMacs(const std::vector<std::optional<HostAddress>>& addresses) {
    const auto asked = [&](ADDRESS_FAMILY family) {
        return std::any_of(addresses.begin(), addresses.end(),
                           [&](const auto& address) { return address && address->Family() == family; });
    };
    std::vector<MIB_IPNET_ROW2> rows;
    for (const ADDRESS_FAMILY family : {AF_INET, AF_INET6}) {
        if (!asked(family)) continue;
        std::vector<MIB_IPNET_ROW2> table = ReadTable(family);
        rows.insert(rows.end(), table.begin(), table.end());
    }
    return MacsFromRows(rows, addresses);
}

std::vector<std::optional<MacBytes>> NeighbourMacs(const std::vector<std::optional<Ipv4Number>>& addresses) {
    std::vector<std::optional<HostAddress>> hosts;
    hosts.reserve(addresses.size());
    for (const auto& address : addresses)
        hosts.push_back(address ? std::optional(HostAddress::Ipv4(address->NetworkOrder())) : std::nullopt);
    return HostNeighbourMacs(hosts);
}
