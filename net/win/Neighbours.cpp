#include "net/win/Neighbours.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

struct TableFree {
    void operator()(MIB_IPNET_TABLE2* table) const { ::FreeMibTable(table); }
};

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

std::vector<std::optional<MacBytes>> NeighbourMacs(const std::vector<std::optional<Ipv4Number>>& addresses) {
    std::vector<std::optional<MacBytes>> macs(addresses.size());
    if (addresses.empty()) return macs;
    MIB_IPNET_TABLE2* raw = nullptr;
    if (::GetIpNetTable2(AF_INET, &raw) != NO_ERROR || !raw) return macs;
    const std::unique_ptr<MIB_IPNET_TABLE2, TableFree> table(raw);
    // The first entry that answers for an address, as the table lists them.
    std::map<std::uint32_t, MacBytes> answering;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPNET_ROW2& row = table->Table[i];
        if (row.Address.si_family != AF_INET) continue;
        if (!NeighbourAnswers(row.State, row.IsUnreachable, row.PhysicalAddress, row.PhysicalAddressLength))
            continue;
        MacBytes mac{};
        std::copy(row.PhysicalAddress, row.PhysicalAddress + mac.size(), mac.begin());
        answering.emplace(row.Address.Ipv4.sin_addr.s_addr, mac);
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (!addresses[i]) continue;
        if (const auto found = answering.find(addresses[i]->NetworkOrder()); found != answering.end())
            macs[i] = found->second;
    }
    return macs;
}
