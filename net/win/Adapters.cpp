/*
 * Reads the system's adapter list into plain records, then answers from those: which adapters can
 * send a broadcast or multicast copy, and which addresses each adapter holds. Only ReadAdapters
 * asks the system for the list; the choosing functions work on whatever records they are given, so
 * they can be run on records made by hand. BroadcastAdapters and MulticastAdapters join a fresh
 * read to a choice, so nothing is kept between calls and a changed adapter shows up in the next
 * one.
 */
#include "net/win/Adapters.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>

#include "base/AnsiText.h"

std::vector<BroadcastAdapter> ChooseBroadcastAdapters(const std::vector<AdapterRecord>& adapters) {
    std::vector<BroadcastAdapter> chosen;
    for (const AdapterRecord& adapter : adapters) {
        if (!adapter.up || adapter.receiveOnly || adapter.tunnel) continue;
        // Windows keeps no broadcast flag: these link types have no
        // neighbours to broadcast to, or only the one at the other end.
        if (adapter.type == IF_TYPE_SOFTWARE_LOOPBACK || adapter.type == IF_TYPE_PPP ||
            adapter.type == IF_TYPE_TUNNEL)
            continue;
        // The first address that passes stands for the adapter: with a /32 listed before a
        // preferred /24, the /24 is the one returned.
        const auto usable = std::find_if(adapter.ipv4.begin(), adapter.ipv4.end(), [](const auto& address) {
            // A /32 (a VPN's usual address) has no network beside it.
            return address.preferred && address.prefixLength < 32 && address.ip[0] != 127 &&
                   address.ip != Ipv4Bytes{0, 0, 0, 0};
        });
        if (usable == adapter.ipv4.end()) continue;
        // Records that share an index give one entry, from the first of them with a usable
        // address, so no adapter is sent two copies.
        const bool seen = std::any_of(chosen.begin(), chosen.end(),
                                      [&](const BroadcastAdapter& other) { return other.index == adapter.index; });
        if (!seen) chosen.push_back({adapter.index, usable->ip});
    }
    // Ordered by index, so the result does not depend on the order in which the records came.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const BroadcastAdapter& a, const BroadcastAdapter& b) { return a.index < b.index; });
    return chosen;
}

std::vector<unsigned> ChooseMulticastAdapters(const std::vector<AdapterRecord>& adapters, unsigned long zone) {
    std::vector<unsigned> chosen;
    for (const AdapterRecord& adapter : adapters) {
        if (!adapter.up || adapter.receiveOnly || adapter.tunnel || adapter.noMulticast) continue;
        // Zone 0 leaves every adapter in; any other value keeps only the adapter with that index,
        // so the result then has one entry at most.
        if (zone != 0 && adapter.index != zone) continue;
        // The same link types as for the broadcast: no neighbours, or only
        // the one at the other end.
        if (adapter.type == IF_TYPE_SOFTWARE_LOOPBACK || adapter.type == IF_TYPE_PPP ||
            adapter.type == IF_TYPE_TUNNEL)
            continue;
        const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
        const in6_addr any{};
        // One preferred address that is neither loopback nor unspecified is enough. Unlike the
        // IPv4 choice, the prefix length does not count, and only the index is returned, not the
        // address.
        const bool usable = std::any_of(adapter.ipv6.begin(), adapter.ipv6.end(), [&](const auto& address) {
            return address.preferred && std::memcmp(&address.ip, &loopback, sizeof loopback) != 0 &&
                   std::memcmp(&address.ip, &any, sizeof any) != 0;
        });
        if (usable && std::find(chosen.begin(), chosen.end(), adapter.index) == chosen.end())
            chosen.push_back(adapter.index);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

// Gives one row per address, not per adapter: two IPv4 addresses and one IPv6 address make three
// rows, and an adapter without addresses makes none. Adapters that are down stay in, marked by up.
std::vector<CardAddress> CardAddressesOf(const std::vector<AdapterRecord>& adapters) {
    const std::vector<BroadcastAdapter> broadcast = ChooseBroadcastAdapters(adapters);
    std::vector<CardAddress> cards;
    for (const AdapterRecord& adapter : adapters) {
        // Matched by adapter, not by address: on a chosen adapter even a /32 address, which would
        // not qualify alone, is marked as broadcasting.
        const bool broadcasts = std::any_of(broadcast.begin(), broadcast.end(),
                                            [&](const BroadcastAdapter& b) { return b.index == adapter.index; });
        for (const AdapterRecord::Address& address : adapter.ipv4) {
            CardAddress card{adapter.name.empty() ? "adapter " + std::to_string(adapter.index) : adapter.name,
                             adapter.index, address.ip, address.prefixLength, broadcasts};
            card.pointToPoint = adapter.tunnel || adapter.type == IF_TYPE_PPP || adapter.type == IF_TYPE_TUNNEL;
            card.up = adapter.up;
            cards.push_back(std::move(card));
        }
    }
    // Then the IPv6 addresses: the list check knows which adapters have IPv6
    // from these.
    for (const AdapterRecord& adapter : adapters)
        for (const AdapterRecord::Ipv6Address& address : adapter.ipv6) {
            // The IPv4 field stays zero and broadcasts is false, since IPv6 has no broadcast; the
            // address itself goes into address6 below.
            CardAddress card{adapter.name.empty() ? "adapter " + std::to_string(adapter.index) : adapter.name,
                             adapter.index, {}, address.prefixLength, false};
            card.family = AddressFamily::Ipv6;
            std::memcpy(card.address6.data(), &address.ip, card.address6.size());
            card.pointToPoint = adapter.tunnel || adapter.type == IF_TYPE_PPP || adapter.type == IF_TYPE_TUNNEL;
            card.up = adapter.up;
            cards.push_back(std::move(card));
        }
    return cards;
}

std::vector<AdapterRecord> ReadAdapters() {
    constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list may grow between the call that sizes it and the one that
    // fills it: asked again a few times.
    std::vector<ULONGLONG> buffer;  // aligned for the records in it
    ULONG size = 16 * 1024;
    // Starts as an overflow only so that the loop is entered.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 4 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
        // Rounds up to whole 8-byte elements: 16384 bytes become 2049 elements, or 16392 bytes.
        // After an overflow the call has left the size it needs in size, which the next round
        // allocates.
        buffer.assign(size / sizeof(ULONGLONG) + 1, 0);
        size = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
        result = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::vector<AdapterRecord> records;
    // Any failure, a fourth overflow included, gives an empty list, which callers cannot tell from
    // a system without adapters.
    if (result != NO_ERROR) return records;
    // The entries and all they point to lie in buffer, which ends with this function, so each
    // value kept is copied into the record.
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        AdapterRecord record;
        record.index = a->IfIndex;
        if (a->FriendlyName) record.name = BytesFrom(a->FriendlyName, CP_ACP);
        record.type = a->IfType;
        record.up = a->OperStatus == IfOperStatusUp;
        record.receiveOnly = (a->Flags & IP_ADAPTER_RECEIVE_ONLY) != 0;
        record.tunnel = a->TunnelType != TUNNEL_TYPE_NONE;
        record.noMulticast = (a->Flags & IP_ADAPTER_NO_MULTICAST) != 0;
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u; u = u->Next) {
            const SOCKADDR* address = u->Address.lpSockaddr;
            if (address && address->sa_family == AF_INET6) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
                // An address that is still tentative, deprecated or a duplicate is recorded too,
                // with preferred false; leaving it out is up to the choosing functions.
                record.ipv6.push_back({in6->sin6_addr, in6->sin6_scope_id, u->OnLinkPrefixLength,
                                       u->DadState == IpDadStatePreferred});
                continue;
            }
            if (!address || address->sa_family != AF_INET) continue;
            AdapterRecord::Address ipv4;
            std::memcpy(ipv4.ip.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, ipv4.ip.size());
            ipv4.prefixLength = u->OnLinkPrefixLength;
            ipv4.preferred = u->DadState == IpDadStatePreferred;
            record.ipv4.push_back(ipv4);
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<BroadcastAdapter> BroadcastAdapters() { return ChooseBroadcastAdapters(ReadAdapters()); }

std::vector<unsigned> MulticastAdapters(unsigned long zone) { return ChooseMulticastAdapters(ReadAdapters(), zone); }
