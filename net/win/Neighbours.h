#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include "inventory/Ipv4.h"
#include "net/MagicPacket.h"
#include "net/win/HostAddress.h"

// Whether a neighbour entry names who answers for its address now: one that
// is reachable, stale, delayed, being probed or permanent (NL_NEIGHBOR_STATE)
// and not marked unreachable, holding a 6-byte address that is neither all
// zeros nor a group's. A failed or incomplete entry may still carry an old
// address, or none.
bool NeighbourAnswers(int state, bool unreachable, const std::uint8_t* address, unsigned long length);

// The MACs the system's IPv4 neighbour table holds for the addresses, in
// their order, from one reading of the table: nothing for an address without
// such an entry (not on this link, unresolved), a machine whose address
// names none, or when the table cannot be read.
std::vector<std::optional<MacBytes>> NeighbourMacs(const std::vector<std::optional<Ipv4Number>>& addresses);

// The same for addresses of either family: IPv4 ones from the IPv4 table,
// IPv6 ones from the IPv6 table (GetIpNetTable2(AF_INET6)), each table read
// once and only when an address of its family is asked about. An IPv6
// address with a zone matches only the entry of that interface. A table
// that cannot be read (Wine 8 has no IPv6 one) gives nothing for its
// family's addresses, and the other family's are still read.
std::vector<std::optional<MacBytes>> HostNeighbourMacs(const std::vector<std::optional<HostAddress>>& addresses);

// The matching itself, over rows read from the tables (tests give their
// own): for each address the first row, in the tables' order, that answers
// for it (NeighbourAnswers).
std::vector<std::optional<MacBytes>> MacsFromRows(const std::vector<MIB_IPNET_ROW2>& rows,
                                                  const std::vector<std::optional<HostAddress>>& addresses);
