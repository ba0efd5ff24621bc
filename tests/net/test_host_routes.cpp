// This computer's cards and routes as netlink gives them, in the private
// test network (see TestNet.h): rfA 10.213.7.1/24, rfC 10.213.8.1/24,
// rfE 10.214.0.1/22 and 10.220.0.1/20, lo; 10.221.0.0/16 via 10.213.7.50.
// Nothing is sent.
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/HostRoutes.h"
#include "net/Wake.h"
#include "LabLinks.h"
#include "TestNet.h"

namespace {

unsigned Index(const char* name) { return ::if_nametoindex(name); }

std::vector<CardAddress> CardsNamed(const std::vector<CardAddress>& cards, const std::string& name) {
    std::vector<CardAddress> found;
    for (const CardAddress& card : cards)
        if (card.card == name) found.push_back(card);
    return found;
}

TEST_F(LabTest, CardsAreEveryAddressOfEveryLink) {
    if (Stop()) return;
    const std::vector<CardAddress> cards = CardsOf(ReadCardAddresses(), AddressFamily::Ipv4);
    const std::vector<CardAddress> expected = {
        {"lo", Index("lo"), {127, 0, 0, 1}, 8, false},
        {"rfA", Index("rfA"), {10, 213, 7, 1}, 24, true},
        {"rfC", Index("rfC"), {10, 213, 8, 1}, 24, true},
        {"rfE", Index("rfE"), {10, 214, 0, 1}, 22, true},
        {"rfE", Index("rfE"), {10, 220, 0, 1}, 20, true},
    };
    for (const CardAddress& card : expected)
        EXPECT_NE(std::find(cards.begin(), cards.end(), card), cards.end()) << card.card << " " << int(card.address[3]);
    EXPECT_EQ(cards.size(), expected.size());

    // The check says a limited broadcast leaves by the cards the sender sends it by.
    std::vector<unsigned> broadcasting;
    for (const CardAddress& card : cards)
        if (card.broadcast && std::find(broadcasting.begin(), broadcasting.end(), card.index) == broadcasting.end())
            broadcasting.push_back(card.index);
    std::sort(broadcasting.begin(), broadcasting.end());
    EXPECT_EQ(broadcasting, BroadcastInterfaces());
}

// A link set down keeps its address, as a card that is down that no
// limited broadcast leaves by: the check tells a machine on its network to
// bring it up.
TEST_F(LabTest, ALinkThatIsDownIsACardThatIsDown) {
    if (Stop()) return;
    {
        LabChange down({"ip", "link", "set", "rfC", "down"}, {"ip", "link", "set", "rfC", "up"});
        ASSERT_TRUE(down.Ok());
        const std::vector<CardAddress> cards = CardsNamed(CardsOf(ReadCardAddresses(), AddressFamily::Ipv4), "rfC");
        ASSERT_EQ(cards.size(), 1u);
        EXPECT_FALSE(cards[0].up);
        EXPECT_FALSE(cards[0].broadcast);
    }
    const std::vector<CardAddress> cards = CardsNamed(CardsOf(ReadCardAddresses(), AddressFamily::Ipv4), "rfC");
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_TRUE(cards[0].up);
    EXPECT_TRUE(cards[0].broadcast);
}

struct RouteCase {
    const char* label;
    Ipv4Bytes to;
    bool withDefault;  // a default route by the script namespace's 10.213.8.2
    RouteFound expected;
    const char* card;  // the card it leaves by; nullptr for none
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.label; }

class Routes : public LabTest, public testing::WithParamInterface<RouteCase> {};

TEST_P(Routes, AreTheEntryTheKernelWouldChooseWithItsOwnPrefix) {
    if (Stop()) return;
    const RouteCase& c = GetParam();
    std::optional<LabDefaultRoute> byDefault;
    if (c.withDefault) {
        ASSERT_TRUE(byDefault.emplace().Ok());
    }
    // An unreachable route is a route that sends nowhere.
    LabChange refusing({"ip", "route", "add", "unreachable", "10.230.0.0/16"},
                       {"ip", "route", "del", "unreachable", "10.230.0.0/16"});
    ASSERT_TRUE(refusing.Ok());
    const RouteFound route = LookUpRoute(c.to);
    EXPECT_EQ(route.found, c.expected.found);
    EXPECT_EQ(route.onlyDefault, c.expected.onlyDefault);
    EXPECT_EQ(route.gateway, c.expected.gateway);
    EXPECT_EQ(route.local, c.expected.local);
    EXPECT_EQ(route.broadcast, c.expected.broadcast);
    EXPECT_EQ(route.cards, c.card ? std::vector<unsigned>{Index(c.card)} : std::vector<unsigned>{});
}

INSTANTIATE_TEST_SUITE_P(
    Lab, Routes,
    testing::Values(
        RouteCase{"on the card's own network", {10, 213, 8, 40}, true, {true, false, {}, std::nullopt}, "rfC"},
        RouteCase{"the directed broadcast of a card's network", {10, 214, 3, 255}, false,
                  {true, false, {}, std::nullopt, false, true}, "rfE"},
        RouteCase{"behind a router with a route of its own", {10, 221, 255, 255}, true,
                  {true, false, {}, Ipv4Bytes{10, 213, 7, 50}}, "rfA"},
        RouteCase{"only the default route", {10, 60, 0, 255}, true, {true, true, {}, Ipv4Bytes{10, 213, 8, 2}},
                  "rfC"},
        RouteCase{"no route and no default", {10, 60, 0, 255}, false, {false, false, {}, std::nullopt}, nullptr},
        RouteCase{"a route that refuses", {10, 230, 0, 255}, true, {false, false, {}, std::nullopt}, nullptr},
        RouteCase{"this computer's own address goes to loopback", {10, 213, 8, 1}, true,
                  {true, false, {}, std::nullopt, true}, "rfC"}),
    [](const testing::TestParamInfo<RouteCase>& info) {
        std::string name = info.param.label;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Whether a card has carrier, and a point-to-point link with its far end:
// the list check tells a card without its cable, and a machine at the far
// end is on that link, not on none of this computer's networks.
TEST_F(LabTest, CardsSayWhetherTheyHaveCarrierAndWhereAPointToPointLinkLeads) {
    if (Stop()) return;
    const LabLinks links;
    ASSERT_TRUE(links.Ok());
    const std::vector<CardAddress> cards = CardsOf(ReadCardAddresses(), AddressFamily::Ipv4);
    const std::vector<CardAddress> unplugged = CardsNamed(cards, "rfN");
    ASSERT_EQ(unplugged.size(), 1u);
    EXPECT_FALSE(unplugged[0].carrier);
    EXPECT_TRUE(unplugged[0].broadcast);
    EXPECT_FALSE(unplugged[0].pointToPoint);
    const std::vector<CardAddress> tun = CardsNamed(cards, "rfT");
    ASSERT_EQ(tun.size(), 1u);
    EXPECT_TRUE(tun[0].carrier);
    EXPECT_TRUE(tun[0].pointToPoint);
    EXPECT_FALSE(tun[0].broadcast);
    EXPECT_EQ(tun[0].address, (Ipv4Bytes{10, 217, 0, 1}));
    EXPECT_EQ(tun[0].peer, (Ipv4Bytes{10, 217, 0, 2}));
    EXPECT_EQ(tun[0].prefixLength, 32u);
    for (const char* name : {"rfA", "lo"})
        for (const CardAddress& card : CardsNamed(cards, name)) {
            EXPECT_TRUE(card.carrier) << name;
            EXPECT_FALSE(card.pointToPoint) << name;
            EXPECT_FALSE(card.peer) << name;
        }
}

// A route with two next hops leaves by both cards; the first hop's router is
// the one named.
TEST_F(LabTest, ARouteOfSeveralHopsLeavesByEachHopsCard) {
    if (Stop()) return;
    LabChange twoHops({"ip", "route", "add", "10.232.0.0/16", "nexthop", "via", "10.213.7.2", "nexthop", "via",
                       "10.213.8.2"},
                      {"ip", "route", "del", "10.232.0.0/16"});
    ASSERT_TRUE(twoHops.Ok());
    const RouteFound route = LookUpRoute({10, 232, 255, 255});
    EXPECT_TRUE(route.found);
    EXPECT_FALSE(route.onlyDefault);
    EXPECT_EQ(route.cards, (std::vector<unsigned>{Index("rfA"), Index("rfC")}));
    EXPECT_EQ(route.gateway, (Ipv4Bytes{10, 213, 7, 2}));
}

// The routes read in one dump choose as the kernel's own lookup does, for
// the lab's cards, its router, its own addresses and its broadcasts.
TEST_F(LabTest, TheDumpedRoutesChooseAsTheKernelDoes) {
    if (Stop()) return;
    LabChange narrower({"ip", "route", "add", "10.213.7.192/27", "via", "10.213.8.2"},
                       {"ip", "route", "del", "10.213.7.192/27"});
    ASSERT_TRUE(narrower.Ok());
    const RouteTable table = RouteTable::Read();
    ASSERT_FALSE(table.Empty());
    struct Row {
        Ipv4Bytes to;
        RouteTo::Kind kind;
        const char* card;
    };
    using K = RouteTo::Kind;
    for (const Row& row : std::vector<Row>{
             {{10, 213, 7, 9}, K::OnLink, "rfA"},
             {{10, 213, 7, 200}, K::ViaRouter, "rfC"},  // the narrower route inside rfA's network
             {{10, 213, 8, 12}, K::OnLink, "rfC"},
             {{10, 220, 3, 4}, K::OnLink, "rfE"},
             {{10, 221, 0, 7}, K::ViaRouter, "rfA"},
             {{10, 213, 7, 1}, K::Own, "rfA"},
             {{127, 0, 0, 5}, K::Own, "lo"},
             {{10, 213, 7, 255}, K::NotAMachine, "rfA"},
             {{10, 99, 0, 1}, K::None, nullptr},
         }) {
        SCOPED_TRACE(std::to_string(row.to[0]) + "." + std::to_string(row.to[1]) + "." + std::to_string(row.to[2]) +
                     "." + std::to_string(row.to[3]));
        const RouteTo route = table.Lookup(row.to);
        EXPECT_EQ(route.kind, row.kind);
        if (row.card) {
            EXPECT_EQ(route.card, Index(row.card));
        }
        if (row.kind == K::OnLink || row.kind == K::ViaRouter) {
            const RouteFound kernel = LookUpRoute(row.to);
            ASSERT_TRUE(kernel.found);
            EXPECT_EQ(kernel.cards, std::vector<unsigned>{route.card});
            EXPECT_EQ(kernel.gateway.has_value(), row.kind == K::ViaRouter);
        }
    }
}

// The kernel's default rules over a made-up table: the local table before
// main, then default; the longest prefix, then the lowest metric; a throw
// passes the choice to the next table.
TEST(RouteTableLookup, ChoosesAsTheDefaultRules) {
    using K = RouteTo::Kind;
    const auto entry = [](unsigned table, std::uint32_t destination, unsigned prefix, unsigned type, unsigned card,
                          bool viaRouter = false, std::uint32_t priority = 0) {
        RouteEntry e;
        e.table = table;
        e.destination = destination;
        e.prefixLength = prefix;
        e.type = type;
        e.card = card;
        e.viaRouter = viaRouter;
        e.priority = priority;
        return e;
    };
    const RouteTable table({
        entry(RT_TABLE_MAIN, 0, 0, RTN_UNICAST, 9, true),                       // default route
        entry(RT_TABLE_MAIN, 0x0A000000, 8, RTN_UNICAST, 1),                    // 10.0.0.0/8 dev 1
        entry(RT_TABLE_MAIN, 0x0A4E0000, 24, RTN_UNICAST, 1, true),            // 10.78.0.0/24 via a router
        entry(RT_TABLE_MAIN, 0x0A500000, 16, RTN_UNICAST, 2),                   // 10.80.0.0/16 dev 2
        entry(RT_TABLE_MAIN, 0x0A500500, 24, RTN_UNICAST, 3, false, 200),       // 10.80.5.0/24 dev 3, metric 200
        entry(RT_TABLE_MAIN, 0x0A500500, 24, RTN_UNICAST, 4, false, 100),       // ... dev 4, metric 100
        entry(RT_TABLE_MAIN, 0x0A630000, 16, RTN_UNREACHABLE, 0),               // 10.99.0.0/16 unreachable
        entry(RT_TABLE_LOCAL, 0x0A4D0001, 32, RTN_LOCAL, 1),                    // 10.77.0.1, ours
        entry(RT_TABLE_LOCAL, 0x0A500507, 32, RTN_LOCAL, 3),                    // 10.80.5.7, ours on card 3
        entry(RT_TABLE_LOCAL, 0x0AFFFFFF, 32, RTN_BROADCAST, 1),                // 10.255.255.255
        entry(RT_TABLE_LOCAL, 0x0A600000, 16, RTN_THROW, 0),                    // 10.96.0.0/16: on to main
        entry(RT_TABLE_DEFAULT, 0xC0A80000, 16, RTN_UNICAST, 5),                // only in the default table
        entry(7, 0x0A4D0000, 16, RTN_UNICAST, 8),                               // a table no default rule reads
    });
    struct Row {
        const char* name;
        Ipv4Bytes to;
        K kind;
        unsigned card;
    };
    for (const Row& row : std::vector<Row>{
             {"on the card's network", {10, 77, 0, 9}, K::OnLink, 1},
             {"narrower route by a router", {10, 78, 0, 5}, K::ViaRouter, 1},
             {"overlapping networks: the longer prefix", {10, 80, 5, 9}, K::OnLink, 4},
             {"overlapping networks: the wider one", {10, 80, 6, 9}, K::OnLink, 2},
             {"own address", {10, 77, 0, 1}, K::Own, 1},
             {"own /32 inside another card's network", {10, 80, 5, 7}, K::Own, 3},
             {"directed broadcast", {10, 255, 255, 255}, K::NotAMachine, 1},
             {"throw to main", {10, 96, 1, 1}, K::OnLink, 1},
             {"refused", {10, 99, 0, 1}, K::None, 0},
             {"off every network", {192, 0, 2, 1}, K::ViaRouter, 9},
         }) {
        SCOPED_TRACE(row.name);
        const RouteTo route = table.Lookup(row.to);
        EXPECT_EQ(route.kind, row.kind);
        EXPECT_EQ(route.card, row.card);
    }
    EXPECT_EQ(RouteTable({}).Lookup({10, 0, 0, 1}).kind, K::None);
}

}  // namespace
