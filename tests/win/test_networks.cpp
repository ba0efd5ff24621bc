// The Windows pieces for several networks that need no network of the
// test's own: which adapters a limited broadcast and an IPv6 group leave by
// (from made-up adapters, and this machine's as Wine shows them; nothing is
// sent), which neighbour entries of either family name the MAC that
// answers, and reverse names of 127.0.0.1 only, which the hosts file gives.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inventory/Ipv4.h"
#include "net/ReverseName.h"
#include "net/win/Adapters.h"
#include "net/win/HostAddress.h"
#include "net/win/Neighbours.h"
#include "win/WinNetwork.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Address = AdapterRecord::Address;

Address Preferred(Ipv4Bytes ip, unsigned prefix = 24) { return {ip, prefix, true}; }
// The same record with the preferred flag off. The choosers must pass it over and go on to the
// adapter's next address, not drop the adapter.
Address Tentative(Ipv4Bytes ip, unsigned prefix = 24) { return {ip, prefix, false}; }

// Fills in what the choice of an adapter turns on and leaves the rest at the record's defaults: no
// name, no IPv6 address. The wrappers below set one flag more each, so that a case differs from a
// usable adapter in as little as it can.
AdapterRecord Adapter(unsigned index, unsigned type, bool up, std::vector<Address> ipv4) {
    AdapterRecord record;
    record.index = index;
    record.type = type;
    record.up = up;
    record.ipv4 = std::move(ipv4);
    return record;
}
AdapterRecord Ethernet(unsigned index, std::vector<Address> ipv4, bool up = true) {
    return Adapter(index, IF_TYPE_ETHERNET_CSMACD, up, std::move(ipv4));
}
// This wrapper and the others like it take the record by value and hand back the changed copy, so
// they nest, as in Tunnelled(Ethernet(4, ...)), and never touch a record that another case uses.
AdapterRecord ReceiveOnly(AdapterRecord record) {
    record.receiveOnly = true;
    return record;
}
AdapterRecord Tunnelled(AdapterRecord record) {
    record.tunnel = true;
    return record;
}

// The text must be a valid address, since the result of FromText is dereferenced unchecked. The
// zone comes from the text itself: "fe80::1%8" is fe80::1 on link 8. The prefix is 64 for each
// address, ::1 included, so no case here turns on an IPv6 prefix.
AdapterRecord::Ipv6Address Ipv6(const char* text, bool preferred = true) {
    const HostAddress host = *HostAddress::FromText(text);
    return {host.Ipv6Address(), host.Zone(), 64, preferred};
}
// Replaces the IPv6 list and keeps the IPv4 one, so one adapter can carry both families.
AdapterRecord WithIpv6(AdapterRecord record, std::vector<AdapterRecord::Ipv6Address> ipv6) {
    record.ipv6 = std::move(ipv6);
    return record;
}

// For failure messages and the printed list. std::to_string turns each byte into digits; streamed
// as they are, the bytes would come out as characters.
std::string Text(const Ipv4Bytes& ip) {
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]);
}

// The expected result is a list of pairs, an adapter's index and the source address its copy is
// sent from, in the order the chooser must give them.
struct ChoiceCase {
    const char* label;
    std::vector<AdapterRecord> adapters;
    std::vector<BroadcastAdapter> chosen;
};
// GoogleTest finds this by argument-dependent lookup and names a failing case by its label.
// Without it the parameter would be shown as a dump of the struct's bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.label; }

class AdapterChoice : public testing::TestWithParam<ChoiceCase> {};

// The whole vectors are compared, so a wrong source address, a wrong order or one adapter too many
// fails as surely as a missing one.
TEST_P(AdapterChoice, KeepsTheAdaptersThatAreUpAndCanBroadcastWithTheirAddress) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(ChooseBroadcastAdapters(c.adapters), c.chosen);
}

// Two addresses on different networks, so that where an adapter has both, the result shows which
// of them was taken.
constexpr Ipv4Bytes kLan{192, 168, 1, 20};
constexpr Ipv4Bytes kLab{10, 1, 0, 5};

// Each case changes one thing about a usable adapter, and the last mixes them. Addresses are tried
// in the listed order and the first usable one wins: with kLab/32 and then kLan/24 on adapter 8,
// the /32 has no neighbour to hear a broadcast, so the answer is {8, kLan}; with kLab/16 first it
// is {8, kLab}. In the whole machine, adapter 12 is listed before 5, yet the result runs 5, 12.
INSTANTIATE_TEST_SUITE_P(
    MadeUp, AdapterChoice,
    testing::Values(
        ChoiceCase{"none at all", {}, {}},
        ChoiceCase{"an Ethernet card that is up", {Ethernet(7, {Preferred(kLan)})}, {{7, kLan}}},
        ChoiceCase{"Wi-Fi", {Adapter(9, IF_TYPE_IEEE80211, true, {Preferred(kLan)})}, {{9, kLan}}},
        ChoiceCase{"a card that is down", {Ethernet(7, {Preferred(kLan)}, false)}, {}},
        ChoiceCase{"loopback", {Adapter(1, IF_TYPE_SOFTWARE_LOOPBACK, true, {Preferred({127, 0, 0, 1}, 8)})}, {}},
        ChoiceCase{"PPP", {Adapter(3, IF_TYPE_PPP, true, {Preferred(kLab)})}, {}},
        ChoiceCase{"a tunnel by type", {Adapter(4, IF_TYPE_TUNNEL, true, {Preferred(kLab)})}, {}},
        ChoiceCase{"a tunnel by its tunnel type", {Tunnelled(Ethernet(4, {Preferred(kLab)}))}, {}},
        ChoiceCase{"receive-only", {ReceiveOnly(Ethernet(5, {Preferred(kLan)}))}, {}},
        ChoiceCase{"no IPv4 address", {Ethernet(6, {})}, {}},
        ChoiceCase{"a VPN's lone /32", {Ethernet(8, {Preferred(kLab, 32)})}, {}},
        ChoiceCase{"an address still tentative is passed over",
                   {Ethernet(8, {Tentative(kLab), Preferred(kLan)})}, {{8, kLan}}},
        ChoiceCase{"a /32 first, then a network", {Ethernet(8, {Preferred(kLab, 32), Preferred(kLan)})},
                   {{8, kLan}}},
        ChoiceCase{"two addresses: one copy, from the first", {Ethernet(8, {Preferred(kLab, 16), Preferred(kLan)})},
                   {{8, kLab}}},
        ChoiceCase{"a /31 link still has its neighbour", {Ethernet(8, {Preferred(kLab, 31)})}, {{8, kLab}}},
        ChoiceCase{"no address of its own", {Ethernet(8, {Preferred({0, 0, 0, 0}, 8), Preferred({127, 0, 0, 2}, 8)})},
                   {}},
        ChoiceCase{"the same index listed twice is one adapter",
                   {Ethernet(8, {Preferred(kLab)}), Ethernet(8, {Preferred(kLan)})}, {{8, kLab}}},
        ChoiceCase{"a whole machine, by ascending index",
                   {Adapter(1, IF_TYPE_SOFTWARE_LOOPBACK, true, {Preferred({127, 0, 0, 1}, 8)}),
                    Ethernet(12, {Preferred(kLan)}),
                    Adapter(7, IF_TYPE_IEEE80211, false, {Preferred({172, 16, 0, 9}, 20)}),
                    Adapter(30, IF_TYPE_PROP_VIRTUAL, true, {Preferred({10, 8, 0, 2}, 32)}),
                    Ethernet(5, {Preferred(kLab, 16)})},
                   {{5, kLab}, {12, kLan}}}));

// A zone of 0 asks for whatever adapters qualify; any other value keeps the adapter of that index
// alone, and only if it qualifies. The result is indices without a source address, unlike the
// broadcast choice.
struct MulticastCase {
    const char* label;
    std::vector<AdapterRecord> adapters;
    unsigned long zone;
    std::vector<unsigned> chosen;
};
void PrintTo(const MulticastCase& c, std::ostream* os) { *os << c.label; }

class MulticastChoice : public testing::TestWithParam<MulticastCase> {};

TEST_P(MulticastChoice, KeepsTheAdaptersThatAreUpWithIpv6AndNeighbours) {
    EXPECT_EQ(ChooseMulticastAdapters(GetParam().adapters, GetParam().zone), GetParam().chosen);
}

// Used for the IPv6 choice alone: the broadcast cases never set this flag.
AdapterRecord NoMulticast(AdapterRecord record) {
    record.noMulticast = true;
    return record;
}

// An adapter needs a preferred IPv6 address that belongs to its link, so ::1 and :: do not count
// even on an Ethernet card. In the whole machine the records come as 1, 12, 7, 12: loopback is
// dropped, the second 12 adds nothing, and the rest is sorted to 7, 12. A zone never falls back to
// another adapter: with 12 down, zone 12 gives an empty list although 7 is usable.
INSTANTIATE_TEST_SUITE_P(
    Adapters, MulticastChoice,
    testing::Values(
        MulticastCase{"none", {}, 0, {}},
        MulticastCase{"a link-local address is enough", {WithIpv6(Ethernet(8, {}), {Ipv6("fe80::1%8")})}, 0, {8}},
        MulticastCase{"IPv4 alone is not", {Ethernet(8, {Preferred({10, 0, 0, 1})})}, 0, {}},
        MulticastCase{"down", {WithIpv6(Ethernet(8, {}, false), {Ipv6("fe80::1%8")})}, 0, {}},
        MulticastCase{"only a tentative address", {WithIpv6(Ethernet(8, {}), {Ipv6("fe80::1%8", false)})}, 0, {}},
        MulticastCase{"loopback",
                      {WithIpv6(Adapter(1, IF_TYPE_SOFTWARE_LOOPBACK, true, {}), {Ipv6("::1")})}, 0, {}},
        MulticastCase{"::1 on an Ethernet is no address of its link",
                      {WithIpv6(Ethernet(8, {}), {Ipv6("::1"), Ipv6("::")})}, 0, {}},
        MulticastCase{"PPP, a tunnel, receive-only, no multicast",
                      {WithIpv6(Adapter(3, IF_TYPE_PPP, true, {}), {Ipv6("fe80::3%3")}),
                       WithIpv6(Adapter(4, IF_TYPE_TUNNEL, true, {}), {Ipv6("fe80::4%4")}),
                       Tunnelled(WithIpv6(Ethernet(5, {}), {Ipv6("2001:db8::5")})),
                       ReceiveOnly(WithIpv6(Ethernet(6, {}), {Ipv6("fe80::6%6")})),
                       NoMulticast(WithIpv6(Ethernet(7, {}), {Ipv6("fe80::7%7")}))},
                      0, {}},
        MulticastCase{"a whole machine, by ascending index, each once",
                      {WithIpv6(Adapter(1, IF_TYPE_SOFTWARE_LOOPBACK, true, {}), {Ipv6("::1")}),
                       WithIpv6(Ethernet(12, {Preferred({192, 168, 1, 9})}), {Ipv6("fe80::c%12"), Ipv6("fd00::c")}),
                       WithIpv6(Adapter(7, IF_TYPE_IEEE80211, true, {}), {Ipv6("fe80::7%7")}),
                       WithIpv6(Ethernet(12, {}), {Ipv6("fe80::c%12")})},
                      0, {7, 12}},
        MulticastCase{"a zone keeps its own adapter alone",
                      {WithIpv6(Ethernet(12, {}), {Ipv6("fe80::c%12")}), WithIpv6(Ethernet(7, {}), {Ipv6("fe80::7%7")})},
                      12, {12}},
        MulticastCase{"a zone whose adapter is down keeps none",
                      {WithIpv6(Ethernet(12, {}, false), {Ipv6("fe80::c%12")}),
                       WithIpv6(Ethernet(7, {}), {Ipv6("fe80::7%7")})},
                      12, {}},
        MulticastCase{"a zone that names no adapter keeps none",
                      {WithIpv6(Ethernet(7, {}), {Ipv6("fe80::7%7")})}, 99, {}}));

// This machine's adapters as the system gives them. Nothing is sent.
TEST(Adapters, TheSystemsAdaptersGiveSaneBroadcastAdapters) {
    // These records are the reference for the whole test: the system's own choices further down
    // are compared with the rules applied to this list. The adapters must therefore stay as they
    // are while the test runs.
    const std::vector<AdapterRecord> records = ReadAdapters();
    // An empty list has to stop the test here, since the loops below would pass over it without
    // checking anything.
    ASSERT_FALSE(records.empty()) << "GetAdaptersAddresses listed nothing";
    std::set<unsigned> indices;
    bool loopback = false;
    for (const AdapterRecord& record : records) {
        EXPECT_NE(record.index, 0u);
        // insert reports false in second when the index is already in the set. Indices must be
        // unique because the lookup by index further down takes the first record that matches.
        EXPECT_TRUE(indices.insert(record.index).second) << "index " << record.index << " twice";
        for (const Address& address : record.ipv4) {
            EXPECT_LE(address.prefixLength, 32u) << Text(address.ip);
            if (address.ip == Ipv4Bytes{127, 0, 0, 1}) loopback = true;
        }
        std::printf("adapter %u: type %u, %s%s%s:", record.index, record.type, record.up ? "up" : "down",
                    record.receiveOnly ? ", receive-only" : "", record.tunnel ? ", tunnel" : "");
        for (const Address& address : record.ipv4)
            std::printf(" %s/%u%s", Text(address.ip).c_str(), address.prefixLength,
                        address.preferred ? "" : " (not preferred)");
        std::printf("\n");
    }
    EXPECT_TRUE(loopback) << "127.0.0.1 is on no adapter";
    // IPv6 addresses are read beside them; a link-local one's zone is its adapter.
    for (const AdapterRecord& record : records)
        for (const auto& address : record.ipv6) {
            const HostAddress host = HostAddress::Ipv6(address.ip, address.zone);
            std::printf("adapter %u: %s/%u%s\n", record.index, host.Text().c_str(), address.prefixLength,
                        address.preferred ? "" : " (not preferred)");
            EXPECT_LE(address.prefixLength, 128u);
            // Link-local is fe80::/10: the first byte is 0xfe and the top two bits of the second
            // are 10. Masking with 0xc0 keeps those two bits, so 0x80 to 0xbf match, while 0xc0,
            // as in fec0::, does not.
            if (address.ip.s6_addr[0] == 0xfe && (address.ip.s6_addr[1] & 0xc0) == 0x80) {
                EXPECT_EQ(address.zone, record.index) << host.Text();
            }
        }
    // Called without a zone, it must agree with the pure rule given zone 0, which ties the reading
    // of the system's adapters to the choice tested above with made-up ones.
    const std::vector<unsigned> multicast = MulticastAdapters();
    EXPECT_EQ(multicast, ChooseMulticastAdapters(records));

    // The list may rightly be empty, on a machine with loopback alone for instance. The loop then
    // checks nothing, and the comparison with the rule is what remains.
    const std::vector<BroadcastAdapter> chosen = BroadcastAdapters();
    EXPECT_EQ(chosen, ChooseBroadcastAdapters(records));
    for (const BroadcastAdapter& adapter : chosen) {
        const auto record = std::find_if(records.begin(), records.end(),
                                         [&](const AdapterRecord& r) { return r.index == adapter.index; });
        // Must come before the iterator is used: the checks below dereference it, and end() points
        // at no record.
        ASSERT_NE(record, records.end()) << adapter.index;
        EXPECT_TRUE(record->up);
        // The cast makes both sides unsigned, as the constant is a plain int and the comparison
        // would otherwise mix signs.
        EXPECT_NE(record->type, static_cast<unsigned>(IF_TYPE_SOFTWARE_LOOPBACK));
        EXPECT_NE(adapter.source[0], 127);
        EXPECT_TRUE(std::any_of(record->ipv4.begin(), record->ipv4.end(),
                                [&](const Address& a) { return a.ip == adapter.source; }))
            << Text(adapter.source) << " is not the adapter's own";
    }
    EXPECT_TRUE(std::is_sorted(chosen.begin(), chosen.end(),
                               [](const auto& a, const auto& b) { return a.index < b.index; }));
}

// The adapters as the list check sees them: every address of each adapter,
// broadcasting exactly where the sender would send a copy; PPP and tunnels
// point-to-point (a machine at the far end was under 255.255.255.255 as if
// the limited broadcast left by them); one that is down kept as down, so
// that the check can say so.
TEST(Adapters, TheCheckSeesEveryAddressOfTheAdaptersBroadcastingWhereTheSenderWould) {
    // Two addresses on one adapter: the sender would send a single copy, from the first, but the
    // check must be shown both. The name is set here alone; the adapters left without one are
    // expected as "adapter" and their index.
    AdapterRecord lan = Ethernet(12, {Preferred(kLan), Preferred(kLab, 16)});
    lan.name = "Ethernet 2";
    // The indices run 1, 12, 7, 3, 4 on purpose: the result must keep this order, where the
    // choosers sort by index.
    const std::vector<AdapterRecord> adapters = {
        Adapter(1, IF_TYPE_SOFTWARE_LOOPBACK, true, {Preferred({127, 0, 0, 1}, 8)}),
        lan,
        Ethernet(7, {Preferred({172, 16, 0, 9}, 20)}, false),
        Adapter(3, IF_TYPE_PPP, true, {Preferred({10, 8, 0, 2}, 32)}),
        Tunnelled(Ethernet(4, {Preferred({10, 9, 0, 2}, 24)})),
    };
    // These two helpers change a copy of a row, so that the expected list below spells out just
    // what differs from an ordinary card that is up.
    const auto pointToPoint = [](CardAddress card) {
        card.pointToPoint = true;
        return card;
    };
    const auto down = [](CardAddress card) {
        card.up = false;
        return card;
    };
    // The last value of each row says whether the card broadcasts. It is true for both addresses
    // of adapter 12, and false for loopback, for the card that is down, and for PPP and the
    // tunnel, even though the tunnel has a /24.
    const std::vector<CardAddress> expected = {
        {"adapter 1", 1, {127, 0, 0, 1}, 8, false},
        {"Ethernet 2", 12, kLan, 24, true},
        {"Ethernet 2", 12, kLab, 16, true},
        down({"adapter 7", 7, {172, 16, 0, 9}, 20, false}),
        pointToPoint({"adapter 3", 3, {10, 8, 0, 2}, 32, false}),
        pointToPoint({"adapter 4", 4, {10, 9, 0, 2}, 24, false}),
    };
    EXPECT_EQ(CardAddressesOf(adapters), expected);

    // IPv6 addresses after them, never broadcasting: the check knows which
    // adapters have IPv6 from them.
    std::vector<AdapterRecord> withIpv6 = adapters;
    // The subscripts are places in the list, not adapter indices: place 1 is adapter 12 and place
    // 2 is adapter 7, the one that is down.
    withIpv6[1] = WithIpv6(lan, {Ipv6("fe80::12%12"), Ipv6("2001:db8:12::9")});
    withIpv6[2] = WithIpv6(adapters[2], {Ipv6("fd00:7::9")});
    // Builds an expected IPv6 row: the IPv4 field stays zero, the prefix is the 64 that Ipv6()
    // gives, and broadcasting is false. The text carries no zone, because the row's index already
    // names the link. It must be readable, as the address is dereferenced unchecked.
    const auto six = [](std::string name, unsigned index, const char* text, bool up) {
        CardAddress card{std::move(name), index, {}, 64, false};
        card.family = AddressFamily::Ipv6;
        card.address6 = ReadIpv6WakeAddress(text).address->bytes;
        card.up = up;
        return card;
    };
    // The IPv6 rows follow all the IPv4 ones instead of standing beside their adapter's, so the
    // earlier list serves unchanged as the beginning of this one. Adapter 7's row is down in this
    // family too.
    std::vector<CardAddress> expected6 = expected;
    expected6.push_back(six("Ethernet 2", 12, "fe80::12", true));
    expected6.push_back(six("Ethernet 2", 12, "2001:db8:12::9", true));
    expected6.push_back(six("adapter 7", 7, "fd00:7::9", false));
    EXPECT_EQ(CardAddressesOf(withIpv6), expected6);
}

// --- Neighbour entries ------------------------------------------------------------------

TEST(Neighbours, OnlyAConfirmedEntryWithAMachinesMacAnswers) {
    // The first byte, 0x02, marks a locally administered MAC. Its lowest bit, the group bit, is
    // clear, so it can name a single machine; in the multicast MAC below, 0x01 has that bit set.
    const std::uint8_t mac[6] = {0x02, 0x52, 0x46, 0x00, 0x00, 0x0a};
    // Eight bytes long so that the same array serves two cases: read as 6 bytes it is a MAC that
    // answers, read as 8 it is refused for its length.
    const std::uint8_t universal[8] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0};
    const std::uint8_t zeros[6] = {};
    const std::uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const std::uint8_t multicast[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x16};
    // The pointer and the length are separate, as in a neighbour row. The "no address" case points
    // at a good MAC with length 0, so it is the length that must refuse it. In "marked
    // unreachable" the flag must win over a state that would answer by itself.
    const struct {
        const char* label;
        int state;
        bool unreachable;
        const std::uint8_t* address;
        unsigned long length;
        bool answers;
    } cases[] = {
        {"reachable", NlnsReachable, false, mac, 6, true},
        {"stale", NlnsStale, false, mac, 6, true},
        {"delay", NlnsDelay, false, mac, 6, true},
        {"probe", NlnsProbe, false, mac, 6, true},
        {"permanent", NlnsPermanent, false, mac, 6, true},
        {"a universal MAC", NlnsReachable, false, universal, 6, true},
        {"incomplete", NlnsIncomplete, false, mac, 6, false},
        {"unreachable state", NlnsUnreachable, false, mac, 6, false},
        {"marked unreachable", NlnsStale, true, mac, 6, false},
        {"eight bytes", NlnsReachable, false, universal, 8, false},
        {"no address", NlnsReachable, false, mac, 0, false},
        {"all zeros (a failed entry as Wine shows it)", NlnsStale, false, zeros, 6, false},
        {"the broadcast MAC", NlnsPermanent, false, broadcast, 6, false},
        {"a multicast MAC", NlnsPermanent, false, multicast, 6, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NeighbourAnswers(c.state, c.unreachable, c.address, c.length), c.answers) << c.label;
}

TEST(Neighbours, AddressesWithoutAnEntryGiveNothingInTheirPlaces) {
    // 198.51.100.0/24 is for documentation: no table holds it.
    const std::vector<std::string> texts = {"127.0.0.1", "198.51.100.77", "not-an-address", "",
                                            "198.51.100.78", "255.255.255.255", "127.0.0.1"};
    std::vector<std::optional<Ipv4Number>> ips;
    for (const std::string& text : texts) ips.push_back(ReadMachineAddress(text));
    // A vector made from a size alone holds that many empty optionals, so this checks both the
    // length and that no place has a MAC.
    EXPECT_EQ(NeighbourMacs(ips), std::vector<std::optional<MacBytes>>(ips.size()));
    EXPECT_TRUE(NeighbourMacs({}).empty());

    // The same addresses through the program's adapter, once as a batch and then singly, must give
    // the same nothing. It has to be started before it is asked.
    WinNetwork network;
    ASSERT_TRUE(network.Start());
    EXPECT_EQ(network.AnsweredFromEach(ips), std::vector<std::optional<MacBytes>>(ips.size()));
    EXPECT_EQ(network.AnsweredFrom(*ReadMachineAddress("127.0.0.1")), std::nullopt);
    EXPECT_EQ(network.AnsweredFrom(*ReadMachineAddress("198.51.100.77")), std::nullopt);
}

// Starts from a zeroed row, so the unreachable flag is clear and the state alone decides.
// PhysicalAddress has room for more than a MAC, hence the explicit length of 6. The link is given
// twice for a zoned address, in the text and as the interface index, and callers must keep the two
// the same: "fe80::5%3" goes with 3. The port plays no part in a neighbour entry.
MIB_IPNET_ROW2 Row(const char* ip, unsigned interfaceIndex, MacBytes mac, int state = NlnsReachable) {
    MIB_IPNET_ROW2 row{};
    const HostAddress host = *HostAddress::FromText(ip);
    const SOCKADDR_INET address = host.WithPort(0);
    row.Address = address;
    row.InterfaceIndex = interfaceIndex;
    std::copy(mac.begin(), mac.end(), row.PhysicalAddress);
    row.PhysicalAddressLength = 6;
    row.State = static_cast<NL_NEIGHBOR_STATE>(state);
    return row;
}

// Rows of both tables, as the system lists them: each address gets the MAC
// of the first entry that answers for it, an IPv6 address with a zone only
// that link's, one without any link's.
TEST(Neighbours, EachAddressOfEitherFamilyTakesTheFirstEntryThatAnswersForIt) {
    const MacBytes a{0x02, 0, 0, 0, 0, 0x0a}, b{0x02, 0, 0, 0, 0, 0x0b}, c{0x02, 0, 0, 0, 0, 0x0c};
    // The order matters. The rows for fd00::7 put a stale entry on link 3 before a reachable one
    // on link 4: asked without a zone the first wins, as stale still answers, and "fd00::7%4"
    // skips it for b. For 2001:db8::5 the first row is incomplete, so the search goes on to c.
    const std::vector<MIB_IPNET_ROW2> rows = {
        Row("10.0.0.5", 3, a),
        Row("2001:db8::5", 3, b, NlnsIncomplete),
        Row("2001:db8::5", 4, c),
        Row("fe80::5%3", 3, a),
        Row("fe80::5%4", 4, b),
        Row("fd00::9", 3, {0x33, 0x33, 0, 0, 0, 1}, NlnsPermanent),
        Row("fd00::7", 3, a, NlnsStale),
        Row("fd00::7", 4, b),
    };
    const struct {
        const char* address;
        std::optional<MacBytes> mac;
    } cases[] = {
        {"10.0.0.5", a},
        {"2001:db8::5", c},    // the incomplete entry before it says nothing
        {"fe80::5%3", a},
        {"fe80::5%4", b},
        {"fe80::5%9", std::nullopt},  // no entry on that link
        {"fe80::5", a},        // no zone: the first link's
        {"fd00::9", std::nullopt},    // a group's MAC names no machine
        {"fd00::7", a},
        {"fd00::7%4", b},
        {"::ffff:10.0.0.5", std::nullopt},  // the IPv4 entry is not the mapped address's
        {"10.0.0.6", std::nullopt},
    };
    std::vector<std::optional<HostAddress>> addresses;
    for (const auto& c : cases) addresses.push_back(HostAddress::FromText(c.address));
    // An address that could not be read still takes a place and must come back empty. It stands
    // last, after the cases, so the loop over them can use one subscript for both lists.
    addresses.push_back(std::nullopt);
    const std::vector<std::optional<MacBytes>> macs = MacsFromRows(rows, addresses);
    // Has to hold before the loop, which reads the result by the cases' subscripts.
    ASSERT_EQ(macs.size(), addresses.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(macs[i], cases[i].mac) << cases[i].address;
    EXPECT_EQ(macs.back(), std::nullopt);
    EXPECT_TRUE(MacsFromRows(rows, {}).empty());
}

// The system's own tables: this machine's loopback addresses answer for
// none. Where the IPv6 table cannot be read (Wine 8 gives
// ERROR_INVALID_FUNCTION) the IPv4 one still is, in the same call.
TEST(Neighbours, TheSystemsTablesOfBothFamiliesGiveNothingForLoopback) {
    // Stays null if the call fails, so the table is freed only where there is one. The code is
    // printed and not checked, since a system that cannot read this table is allowed here.
    MIB_IPNET_TABLE2* table = nullptr;
    const DWORD ipv6 = ::GetIpNetTable2(AF_INET6, &table);
    if (table) ::FreeMibTable(table);
    std::printf("GetIpNetTable2(AF_INET6) here: %lu\n", ipv6);
    const std::vector<std::optional<HostAddress>> addresses = {
        HostAddress::FromText("::1"), HostAddress::FromText("127.0.0.1"), std::nullopt,
        HostAddress::FromText("2001:db8::77")};
    // The empty entry in the middle and the address after it show that neither a gap nor a mix of
    // families shifts the places.
    EXPECT_EQ(HostNeighbourMacs(addresses), std::vector<std::optional<MacBytes>>(addresses.size()));
    EXPECT_TRUE(HostNeighbourMacs({}).empty());
}

// --- Reverse names ------------------------------------------------------------------------

// Such a text is refused by the address reader, before any lookup.
TEST(ReverseNames, AnAddressTextThatNamesNoAddressIsNotLookedUp) {
    for (const char* text : {"", "not-an-address", "255.255.255.255", "10.0.0.256", "1.2.3.4.5"}) {
        // Checks the premise first: if the reader accepted one of these texts, an empty name below
        // could come from a lookup that found nothing, and would prove nothing about the refusal.
        ASSERT_EQ(ReadMachineAddress(text), std::nullopt) << '"' << text << "\" names an address";
        EXPECT_EQ(ReverseName(text), std::nullopt) << '"' << text << '"';
    }
}

// Wine asks the hosts file first, which names 127.0.0.1: a name, or nothing
// should the system have none. (That the budget is kept while lookups block:
// test_name_lookups, and test_links with the system's lookups.)
TEST(ReverseNames, ThisMachinesAddressGivesANameOrNothing) {
    WinNetwork network;
    ASSERT_TRUE(network.Start());
    const std::vector<std::optional<std::string>> names = network.NamesOf({"127.0.0.1"}, 1000ms);
    ASSERT_EQ(names.size(), 1u);
    // Both outcomes pass, as the name depends on the system; what is checked is that a name, if
    // given, is a proper one.
    if (names[0]) {
        EXPECT_FALSE(names[0]->empty());
        // A name copied with its terminator or with the rest of its buffer would hold a NUL.
        // Printing through c_str() would hide that, so it is looked for here.
        EXPECT_EQ(names[0]->find('\0'), std::string::npos);
        EXPECT_EQ(names[0], ReverseName("127.0.0.1")) << "the adapter's name is the lookup's";
    }
    std::printf("127.0.0.1 is %s\n", names[0] ? names[0]->c_str() : "(no name)");
}

// Threads of this process now.
std::size_t ThreadCount() {
    // A thread snapshot covers the whole system whatever process id is passed, which is why the
    // loop below counts by owner.
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    // Must be set before Thread32First, which fails if the size is not filled in.
    entry.dwSize = sizeof entry;
    // The comparison adds 1 for a thread of this process and 0 for any other.
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == ::GetCurrentProcessId();
    ::CloseHandle(snapshot);
    return count;
}

// Many lookups and a short budget: one name each (or nothing, for those not
// done in time), in their places. That the call comes back at its budget,
// not when all have ended: test_links, with the lookups held.
TEST(ReverseNames, ManyAddressesComeBackOneNameEachInTheirPlaces) {
    WinNetwork network;
    ASSERT_TRUE(network.Start());
    // Taken after Start and before the lookups, so that threads already running then are not
    // waited for at the end.
    const std::size_t threadsBefore = ThreadCount();
    // The lookups still running when the call came back end on their own;
    // the test waits for them, since a process that exits under them dies in
    // the threads library's teardown.
    struct AwaitWorkers {
        std::size_t before;
        // Runs when the test's scope ends, also when an ASSERT returns early. Being declared after
        // network, it is destroyed first, so the wait takes place while network still exists. The
        // limit of 60 seconds keeps a lookup that never ends from hanging the run.
        ~AwaitWorkers() {
            const auto until = Clock::now() + 60s;
            while (ThreadCount() > before && Clock::now() < until) std::this_thread::sleep_for(20ms);
        }
    } awaitWorkers{threadsBefore};
    std::vector<std::string> ips(300, "127.0.0.1");
    // Puts a bad text at 5, 55, 105, 155, 205 and 255, spread among the good ones, so that names
    // handed back out of place could land where none may be.
    for (std::size_t i = 5; i < ips.size(); i += 50) ips[i] = "not-an-address";
    const std::vector<std::optional<std::string>> names = network.NamesOf(ips, 200ms);
    ASSERT_EQ(names.size(), ips.size());
    // Looked up outside the batch and its budget, as the value that the batch's names must equal.
    const std::optional<std::string> local = ReverseName("127.0.0.1");
    for (std::size_t i = 0; i < ips.size(); ++i) {
        if (ips[i] == "not-an-address") {
            EXPECT_EQ(names[i], std::nullopt) << i;
        } else if (names[i]) {
            // A good address without a name is accepted, since its lookup may have missed the
            // budget; a name that did arrive must be the right one.
            EXPECT_EQ(names[i], local) << i;
        }
    }
}

}  // namespace
