// The Windows sender on a machine with several cards: run by links.sh, which
// makes the namespaces, starts a listener at the far end of each card and
// hands their addresses and logs over in the environment. Each test sends
// its own MAC, so its copies are told apart in the listeners' logs.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Gate.h"
#include "ListFixtures.h"
#include "core/ListCheck.h"
#include "net/HostRoutes.h"
#include "net/NameLookups.h"
#include "net/ReverseName.h"
#include "net/Wake.h"
#include "net/win/Adapters.h"
#include "net/win/HostAddress.h"
#include "net/win/Neighbours.h"
#include "net/testsupport/ProbeHost.h"
#include "net/testsupport/ProbeHosts.h"
#include "net/win/ProbeBatch.h"
#include "net/win/WakeBatch.h"
#include "net/win/WinSock.h"
#include "win/WinNetwork.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Ipv4Bytes kLimited{255, 255, 255, 255};

std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

Ipv4Bytes Bytes(const std::string& dotted) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c),
            static_cast<std::uint8_t>(d)};
}

std::string Text(const Ipv4Bytes& ip) {
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]);
}

// The packet's bytes as the listener logs them.
std::string PacketHex(const std::string& mac) {
    const MagicPacket packet = BuildMagicPacket(*ParseMac(mac));
    std::string hex;
    char byte[3];
    for (const std::uint8_t b : packet) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    return hex;
}

// One copy as a listener saw it: from which address, to which.
struct Arrival {
    std::string from;
    std::string to;
    bool operator<(const Arrival& o) const { return std::tie(from, to) < std::tie(o.from, o.to); }
    bool operator==(const Arrival&) const = default;
};
void PrintTo(const Arrival& a, std::ostream* os) { *os << a.from << " to " << a.to; }

// The copies of `mac`'s packet in a listener's log: "received 102 bytes
// from 10.216.1.1:PORT to 255.255.255.255: HEX".
std::multiset<Arrival> ArrivalsIn(const std::string& log, const std::string& mac) {
    std::multiset<Arrival> arrivals;
    const std::string hex = PacketHex(mac);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string received, bytes, unit, fromWord, from, toWord, to, packet;
        if (!(words >> received >> bytes >> unit >> fromWord >> from >> toWord >> to >> packet)) continue;
        if (received != "received" || packet != hex) continue;
        if (!to.empty() && to.back() == ':') to.pop_back();
        arrivals.insert({from.substr(0, from.find(':')), to});
    }
    return arrivals;
}

class Links : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(far1_.empty()) << "run through tests/win/links.sh";
        ASSERT_TRUE(net_.Start());
    }

    // The copies each far end got, once they are what the test expects or
    // can no longer change. A marker goes after them to each far end, by its
    // own card, and once both have it no copy sent before it should still be
    // on its way. But the marker leaves by another socket, and Wine need not
    // deliver two sockets' sends in order (one run in about ten found a copy
    // missing with its marker in), so the copies expected are waited for as
    // well; a copy that never comes still fails, after the wait.
    using Arrivals2 = std::pair<std::multiset<Arrival>, std::multiset<Arrival>>;
    Arrivals2 Arrivals(const std::string& mac, const Arrivals2& expected) {
        char marker[18];
        std::snprintf(marker, sizeof marker, "02:ee:00:00:00:%02x", ++markers_ & 0xff);
        const std::string far1Log = Setting("ROUSEFLEET_FAR1_LOG"), far2Log = Setting("ROUSEFLEET_FAR2_LOG");
        for (const std::string& to : {std::string("10.216.1.255"), Setting("ROUSEFLEET_FAR2_BROADCAST")})
            EXPECT_TRUE(WakeMachine(marker, Bytes(to)).Sent()) << "marker to " << to;
        const auto marked = [&] { return !ArrivalsIn(far1Log, marker).empty() && !ArrivalsIn(far2Log, marker).empty(); };
        const auto got = [&] { return Arrivals2{ArrivalsIn(far1Log, mac), ArrivalsIn(far2Log, mac)}; };
        const auto until = Clock::now() + 10s;
        while (!(marked() && got() == expected) && Clock::now() < until) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(marked()) << "a far end never got the marker " << marker;
        return got();
    }

    BroadcastAdapter AdapterOf(const std::string& source) {
        for (const BroadcastAdapter& adapter : BroadcastAdapters())
            if (adapter.source == Bytes(source)) return adapter;
        ADD_FAILURE() << "no broadcast adapter has " << source;
        return {};
    }

    WinNetwork net_;
    int markers_ = 0;
    const std::string far1_ = Setting("ROUSEFLEET_FAR1");
    const std::string far2_ = Setting("ROUSEFLEET_FAR2");
    const std::string nobody_ = Setting("ROUSEFLEET_NOBODY");
    // The app's own address on each link, as the far ends see its copies.
    const std::string from1_ = "10.216.1.1";
    const std::string from2_ = "10.216.2.1";
};

// The two links that are up, not loopback, not the link that is down.
TEST_F(Links, TheBroadcastAdaptersAreTheCardsThatAreUp) {
    std::set<std::string> sources;
    for (const BroadcastAdapter& adapter : BroadcastAdapters()) sources.insert(Text(adapter.source));
    std::istringstream links(Setting("ROUSEFLEET_LINKS"));
    std::set<std::string> expected;
    for (std::string link; links >> link;) expected.insert(link);
    EXPECT_EQ(sources, expected);

    // The card that is down is seen, and left out for that.
    bool downSeen = false;
    for (const AdapterRecord& record : ReadAdapters())
        for (const auto& address : record.ipv4)
            if (Text(address.ip) == Setting("ROUSEFLEET_DOWN_LINK")) {
                downSeen = true;
                EXPECT_FALSE(record.up);
            }
    EXPECT_TRUE(downSeen) << "the card that is down is not listed";
}

// After a ping the neighbour table holds each far end's MAC; an address
// nobody has (its entry failed) and this machine's own give nothing.
TEST_F(Links, TheAnsweringMacsComeFromTheNeighbourTableInTheAddressesOrder) {
    EXPECT_EQ(ProbeHosts(std::vector<std::string>{far1_, far2_, nobody_}), (std::vector<bool>{true, true, false}));
    const MacBytes mac1 = *ParseMac(Setting("ROUSEFLEET_FAR1_MAC"));
    const MacBytes mac2 = *ParseMac(Setting("ROUSEFLEET_FAR2_MAC"));
    using Macs = std::vector<std::optional<MacBytes>>;
    const auto at = [](const std::string& ip) { return ReadMachineAddress(ip); };
    EXPECT_EQ(net_.AnsweredFromEach({at(far2_), at("127.0.0.1"), at(far1_), at(nobody_), at(far2_)}),
              (Macs{mac2, std::nullopt, mac1, std::nullopt, mac2}));
    EXPECT_EQ(net_.AnsweredFromEach({at(far1_), at(far2_)}), (Macs{mac1, mac2}));
    EXPECT_EQ(net_.AnsweredFrom(*at(far1_)), mac1);
    EXPECT_EQ(net_.AnsweredFrom(*at(nobody_)), std::nullopt);
}

// However it is sent, a packet to 255.255.255.255 leaves once by each card
// that is up, from that card's address; the routes alone would have taken
// the default route's card only.
TEST_F(Links, ALimitedBroadcastLeavesOnceByEachCard) {
    const struct {
        const char* label;
        std::string mac;
        std::function<bool(const std::string& mac)> send;
    } senders[] = {
        {"one packet", "02:aa:00:00:00:01",
         [](const std::string& mac) { return WakeMachine(mac, kLimited).Sent(); }},
        {"a paced pass", "02:aa:00:00:00:02",
         [](const std::string& mac) {
             const auto outcomes = WakeMachines({mac, "not-a-mac"}, kLimited);
             return outcomes[0].Sent() && outcomes[1].result == WakeOutcome::Result::MalformedMac;
         }},
        {"the window's pass", "02:aa:00:00:00:03",
         [this](const std::string& mac) {
             bool sent = false;
             bool done = false;
             net_.WakeAll({WakePacket{mac}}, kLimited, [&](std::size_t, const WakeOutcome& o) { sent = o.Sent(); },
                          [&] { done = true; });
             const auto until = Clock::now() + 10s;
             while (!done && Clock::now() < until) {
                 MSG message{};
                 while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
                 ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
             }
             return done && sent;
         }},
    };
    for (const auto& s : senders) {
        SCOPED_TRACE(s.label);
        EXPECT_TRUE(s.send(s.mac));
        const std::multiset<Arrival> want1{{from1_, "255.255.255.255"}}, want2{{from2_, "255.255.255.255"}};
        const auto [far1, far2] = Arrivals(s.mac, {want1, want2});
        EXPECT_EQ(far1, want1);
        EXPECT_EQ(far2, want2);
    }
}

// One copy that left makes the machine sent; when none did, the failure
// says why; with no card to name, one plain send goes where the routes say.
// A card that went down after the pass began is one whose copy fails.
TEST_F(Links, ACardThatFailsIsPassedOverAndOnlyAllFailingIsAFailedSend) {
    const BroadcastAdapter card1 = AdapterOf(from1_);
    const BroadcastAdapter card2 = AdapterOf(from2_);
    BroadcastAdapter down;
    for (const AdapterRecord& record : ReadAdapters())
        for (const auto& address : record.ipv4)
            if (Text(address.ip) == Setting("ROUSEFLEET_DOWN_LINK")) down = {record.index, address.ip};
    ASSERT_NE(down.index, 0u) << "the card that is down is not listed";
    const struct {
        const char* label;
        std::string mac;
        std::vector<BroadcastAdapter> adapters;
        int error;
        std::multiset<Arrival> far1, far2;
    } cases[] = {
        {"a failure first", "02:bb:00:00:00:01", {down, card2}, 0, {}, {{from2_, "255.255.255.255"}}},
        {"a failure between", "02:bb:00:00:00:02", {card1, down, card2}, 0,
         {{from1_, "255.255.255.255"}}, {{from2_, "255.255.255.255"}}},
        {"every copy fails", "02:bb:00:00:00:03", {down}, WSAENETUNREACH, {}, {}},
        {"no card to name", "02:bb:00:00:00:04", {}, 0, {{from1_, "255.255.255.255"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WakeBatchOptions options;
        options.broadcastAdapters = c.adapters;
        WakeBatch batch({c.mac}, kLimited, options);
        std::vector<std::pair<std::size_t, WakeOutcome>> settled;
        const auto until = Clock::now() + 5s;
        while (!batch.Done() && Clock::now() < until) {
            std::this_thread::sleep_for(1ms);
            for (const auto& s : batch.Advance()) settled.push_back(s);
        }
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_EQ(settled[0].second.Sent(), c.error == 0);
        EXPECT_EQ(settled[0].second.error, c.error);
        const auto [far1, far2] = Arrivals(c.mac, {c.far1, c.far2});
        EXPECT_EQ(far1, c.far1);
        EXPECT_EQ(far2, c.far2);
    }
}

// A subnet's own broadcast is no limited broadcast: one copy, by its card.
TEST_F(Links, AnyOtherDestinationTakesOneWay) {
    const Ipv4Bytes subnet = Bytes(Setting("ROUSEFLEET_FAR2_BROADCAST"));
    EXPECT_TRUE(WakeMachine("02:cc:00:00:00:01", subnet).Sent());
    EXPECT_TRUE(WakeMachines({"02:cc:00:00:00:02"}, subnet)[0].Sent());
    for (const char* mac : {"02:cc:00:00:00:01", "02:cc:00:00:00:02"}) {
        const std::multiset<Arrival> want2{{from2_, Text(subnet)}};
        const auto [far1, far2] = Arrivals(mac, {{}, want2});
        EXPECT_TRUE(far1.empty()) << mac;
        EXPECT_EQ(far2, want2) << mac;
    }
}

// No address here has a name but this machine's, and the resolver's server
// is out of reach. The system's lookups are held back until the call is
// over: it must still end at its budget, each address without a name.
TEST_F(Links, NamesOfManyAddressesEndAtTheBudget) {
    std::vector<std::string> ips;
    for (int i = 1; i <= 100; ++i) ips.push_back("10.216.9." + std::to_string(i));
    ips.push_back("127.0.0.1");
    const auto gate = std::make_shared<Gate>();
    // Should the call wait for what is held, it is let go after a minute.
    std::jthread watchdog([gate](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait_for(lock, stop, 60s, [] { return false; });
        gate->Open();
    });
    const std::vector<std::optional<std::string>> names =
        LookUpNames(ips, 200ms, [gate](const std::string& ip) {
            gate->Wait();
            return ReverseName(ip);
        });
    EXPECT_FALSE(gate->IsOpen()) << "returned only once the held lookups were let go";
    ASSERT_EQ(names.size(), ips.size());
    for (std::size_t i = 0; i < ips.size(); ++i) EXPECT_EQ(names[i], std::nullopt) << ips[i];
    // The lookups go on in their threads; the process must not exit under
    // them (the threads library's teardown would kill it): each holds the
    // gate until it has ended.
    gate->Open();
    const auto until = Clock::now() + 120s;
    while (gate.use_count() > 2 && Clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_LE(gate.use_count(), 2) << "lookups still running";
}

// --- The list against this computer's networks, as Windows describes them ---

// The index of the card that has `address`.
unsigned CardWith(const std::vector<CardAddress>& cards, const std::string& address) {
    for (const CardAddress& card : cards)
        if (Text(card.address) == address) return card.index;
    ADD_FAILURE() << "no card has " << address;
    return 0;
}

// The two cards that are up, each with its network, both broadcasting as the
// sender sees them. The one that is down (Wine shows the Linux link set
// down as an adapter whose OperStatus is not up) is a card that is down,
// broadcasting nothing: the check tells a machine on its network to bring
// it up rather than finding it on none of this computer's networks.
TEST_F(Links, TheCheckSeesTheCardsThatAreUpWithTheirNetworksAndTheOneThatIsDownAsDown) {
    const std::vector<CardAddress> cards = net_.CardAddresses();
    std::set<std::string> broadcasting, down;
    for (const CardAddress& card : cards) {
        EXPECT_FALSE(card.card.empty());
        if (card.Ipv6()) continue;  // no broadcast, and networks of their own
        if (card.broadcast) broadcasting.insert(Text(card.address) + "/" + std::to_string(card.prefixLength));
        if (!card.up) {
            EXPECT_FALSE(card.broadcast);
            down.insert(Text(card.address));
        }
    }
    EXPECT_EQ(broadcasting, (std::set<std::string>{from1_ + "/24", from2_ + "/24"}));
    EXPECT_EQ(down, (std::set<std::string>{Setting("ROUSEFLEET_DOWN_LINK")}));
}

TEST_F(Links, RoutesAreTheBestRouteWithThePrefixOfTheEntryThatMatched) {
    const std::vector<CardAddress> cards = net_.CardAddresses();
    const struct {
        const char* label;
        std::string to;
        bool onlyDefault;
        std::optional<std::string> gateway;
        std::string card;  // the address of the card it leaves by
    } cases[] = {
        {"on a card's own network", "10.216.2.40", false, std::nullopt, from2_},
        {"behind a router with a route of its own", Setting("ROUSEFLEET_ROUTED_BROADCAST"), false, far2_, from2_},
        {"only the default route", "10.60.0.255", true, far1_, from1_},
    };
    for (const auto& c : cases) {
        const RouteFound route = net_.RouteTo(Bytes(c.to));
        EXPECT_TRUE(route.found) << c.label;
        EXPECT_EQ(route.onlyDefault, c.onlyDefault) << c.label;
        EXPECT_EQ(route.gateway ? std::optional<std::string>(Text(*route.gateway)) : std::nullopt, c.gateway)
            << c.label;
        EXPECT_EQ(route.cards, std::vector<unsigned>{CardWith(cards, c.card)}) << c.label;
    }
}

// One machine's IPv6 address: the route names the card of its network, or
// no route leads there (the app has no IPv6 default route). Wine's
// GetBestRoute2 is a stub, and it has no older call for IPv6: there the
// route is unknown, and the list check says nothing of it rather than
// that no route leads there.
TEST_F(Links, Ipv6RoutesNameTheCardOrNoneOrAreUnknownUnderWine) {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const bool underWine = ntdll && ::GetProcAddress(ntdll, "wine_get_version");
    const std::vector<CardAddress> cards = net_.CardAddresses();
    const auto six = [](const char* text) { return *ReadIpv6WakeAddress(text).address; };
    const RouteFound onLink = net_.RouteTo6(six("fd72:16:2::40"));
    const RouteFound nowhere = net_.RouteTo6(six("fd72:99::1"));
    const MachineTable table = TableOfText("near6,02:00:00:00:00:01,fd72:16:2::41,wake:fd72:16:2::40\n"
                                           "lost6,02:00:00:00:00:02,fd72:99::1,wake:fd72:99::1\n");
    const std::vector<MachineCheck> checks = CheckAgainst(table, net_);
    ASSERT_EQ(checks.size(), 2u);
    if (underWine) {
        EXPECT_TRUE(onLink.unknown);
        EXPECT_TRUE(nowhere.unknown);
        for (const MachineCheck& check : checks) {
            EXPECT_TRUE(check.routeUnknown);
            EXPECT_TRUE(check.findings.empty());
        }
        return;
    }
    EXPECT_FALSE(onLink.unknown);
    EXPECT_TRUE(onLink.found);
    EXPECT_FALSE(onLink.onlyDefault);
    EXPECT_EQ(onLink.gateway6, std::nullopt);
    EXPECT_EQ(onLink.cards, std::vector<unsigned>{CardWith(cards, from2_)});
    EXPECT_FALSE(nowhere.unknown);
    EXPECT_FALSE(nowhere.found);
    EXPECT_TRUE(checks[0].findings.empty());
    ASSERT_EQ(checks[1].findings.size(), 1u);
    EXPECT_EQ(checks[1].findings[0].kind, FindingKind::NoRoute);
}

// One machine per reason that the cards, routes and neighbour table feed,
// and machines that are fine, checked against what Windows says.
TEST_F(Links, TheListCheckFindsWhatTheSystemShows) {
    const std::string stranger = Setting("ROUSEFLEET_STRANGER");
    ASSERT_FALSE(stranger.empty());
    const MachineTable table = TableOfText("10.216.1.255\n"
                                           "near,02:00:00:00:00:01,10.216.1.50\n"
                                           "routed,02:00:00:00:00:02,10.217.0.9,wake:" +
                                           Setting("ROUSEFLEET_ROUTED_BROADCAST") +
                                           "\n"
                                           "far,02:00:00:00:00:03,10.50.0.5\n"
                                           "dflt,02:00:00:00:00:04,10.60.0.5,wake:10.60.0.255\n"
                                           "other card,02:00:00:00:00:05,10.216.2.60\n"
                                           "stranger,02:00:00:00:00:06," +
                                           stranger +
                                           "\n"
                                           "loopback,02:00:00:00:00:08,10.216.1.51,wake:127.0.0.1\n"
                                           "on the down card,02:00:00:00:00:09,10.216.3.50\n"
                                           "its broadcast,02:00:00:00:00:0a,10.216.3.51,wake:10.216.3.255\n");
    const std::vector<MachineCheck> checks = CheckAgainst(table, net_);
    ASSERT_EQ(checks.size(), 9u);
    // A router must forward the routed one's directed broadcast as much as
    // the default route's; Wine's route lookup has no local routes, so
    // loopback is known before it is asked; the card that is down is said
    // to be down, not that its machines are off every network or behind
    // the default route.
    const std::vector<std::vector<FindingKind>> expected = {
        {}, {FindingKind::ThroughRouter}, {FindingKind::OffNetwork}, {FindingKind::ThroughRouter},
        {FindingKind::OtherCard}, {FindingKind::OtherAnsweringMac}, {FindingKind::ThisComputer},
        {FindingKind::CardDown}, {FindingKind::CardDown}};
    for (std::size_t i = 0; i < checks.size(); ++i) {
        std::vector<FindingKind> kinds;
        std::string words;
        for (const Finding& finding : checks[i].findings) {
            kinds.push_back(finding.kind);
            words += finding.words + "\n";
        }
        EXPECT_EQ(kinds, expected[i]) << table.machines[i].name << ":\n" << words;
    }
    ASSERT_EQ(checks[0].leavesBy.size(), 1u);
    EXPECT_EQ(Text(checks[0].leavesBy[0].address), from1_);

    // The limited broadcast leaves by both cards, and reaches a machine on either.
    const MachineTable limited = TableOfText("255.255.255.255\npc,02:00:00:00:00:07,10.216.2.61\n");
    const std::vector<MachineCheck> everyCard = CheckAgainst(limited, net_);
    ASSERT_EQ(everyCard.size(), 1u);
    EXPECT_TRUE(everyCard[0].findings.empty());
    std::set<std::string> by;
    for (const CardAddress& card : everyCard[0].leavesBy) by.insert(Text(card.address));
    EXPECT_EQ(by, (std::set<std::string>{from1_, from2_}));
}

// --- IPv6 ----------------------------------------------------------------------------------

// The copies of `mac`'s packet in an IPv6 ear's log: "received 102 bytes
// from fe80::1 to ff02::1: HEX".
std::multiset<Arrival> Arrivals6In(const std::string& log, const std::string& mac) {
    std::multiset<Arrival> arrivals;
    const std::string hex = PacketHex(mac);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string received, bytes, unit, fromWord, from, toWord, to, packet;
        if (!(words >> received >> bytes >> unit >> fromWord >> from >> toWord >> to >> packet)) continue;
        if (received != "received" || packet != hex) continue;
        if (!to.empty() && to.back() == ':') to.pop_back();
        arrivals.insert({from, to});
    }
    return arrivals;
}

class Links6 : public Links {
protected:
    using Arrivals2 = std::pair<std::multiset<Arrival>, std::multiset<Arrival>>;

    // The copies of `mac` each ear got, once they are what is expected or
    // after a marker sent to each far end's own address has reached both
    // (and the expected copies had their time, as in Links).
    Arrivals2 Arrivals6(const std::string& mac, const Arrivals2& expected) {
        char marker[18];
        std::snprintf(marker, sizeof marker, "02:ee:06:00:00:%02x", ++markers6_ & 0xff);
        for (const std::string& to : {Setting("ROUSEFLEET_FAR1_V6"), Setting("ROUSEFLEET_FAR2_V6")})
            EXPECT_TRUE(SendMagicPacketTo(kWakePort, *ParseMac(marker), *HostAddress::FromText(to)))
                << "marker to " << to;
        const std::string log1 = Setting("ROUSEFLEET_FAR1_EAR6"), log2 = Setting("ROUSEFLEET_FAR2_EAR6");
        const auto marked = [&] { return !Arrivals6In(log1, marker).empty() && !Arrivals6In(log2, marker).empty(); };
        const auto got = [&] { return Arrivals2{Arrivals6In(log1, mac), Arrivals6In(log2, mac)}; };
        const auto until = Clock::now() + 10s;
        while (!(marked() && got() == expected) && Clock::now() < until) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(marked()) << "a far end never got the marker " << marker;
        return got();
    }

    // The app's card with `address` (IPv6): its index and its link-local address.
    std::pair<unsigned, std::string> CardOf(const std::string& address) {
        const HostAddress wanted = *HostAddress::FromText(address);
        for (const AdapterRecord& record : ReadAdapters()) {
            bool mine = false;
            std::string linkLocal;
            for (const auto& a : record.ipv6) {
                if (HostAddress::Ipv6(a.ip) == wanted) mine = true;
                if (a.ip.s6_addr[0] == 0xfe && (a.ip.s6_addr[1] & 0xc0) == 0x80) linkLocal = HostAddress::Ipv6(a.ip).Text();
            }
            if (mine) return {record.index, linkLocal};
        }
        ADD_FAILURE() << "no adapter has " << address;
        return {};
    }

    int markers6_ = 0;
};

// The cards a group's copies leave by: the two that are up with IPv6, not
// loopback and not the one that is down (which has an IPv6 address too).
TEST_F(Links6, TheMulticastAdaptersAreTheCardsThatAreUpWithIpv6) {
    std::vector<unsigned> expected;
    std::istringstream links(Setting("ROUSEFLEET_LINKS6"));
    for (std::string link; links >> link;) expected.push_back(CardOf(link).first);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(MulticastAdapters(), expected);
    const unsigned down = CardOf(Setting("ROUSEFLEET_DOWN_LINK6")).first;
    EXPECT_EQ(MulticastAdapters(down), std::vector<unsigned>{});
    EXPECT_EQ(MulticastAdapters(expected.back()), std::vector<unsigned>{expected.back()});
}

// ff02::1 without a zone: a pass's packets each leave once by every card,
// from its link-local address; with a zone, by that card alone; an address
// of one machine, once, where the routes say.
TEST_F(Links6, TheAllNodesGroupGetsOneCopyByEachCardAndAZoneOnlyItsOwn) {
    const auto [index1, from1] = CardOf(Setting("ROUSEFLEET_LINKS6").substr(0, Setting("ROUSEFLEET_LINKS6").find(' ')));
    const auto [index2, from2] = CardOf(Setting("ROUSEFLEET_LINKS6").substr(Setting("ROUSEFLEET_LINKS6").find(' ') + 1));
    ASSERT_FALSE(from1.empty());
    ASSERT_FALSE(from2.empty());
    const HostAddress allNodes = *HostAddress::FromText("ff02::1");

    const std::vector<std::string> pass = {"02:dd:06:00:00:01", "02:dd:06:00:00:02"};
    const std::vector<WakeOutcome> outcomes = WakeMachines(pass, allNodes);
    ASSERT_EQ(outcomes.size(), pass.size());
    for (std::size_t i = 0; i < pass.size(); ++i) {
        EXPECT_TRUE(outcomes[i].Sent()) << pass[i];
        const Arrivals2 each{{{from1, "ff02::1"}}, {{from2, "ff02::1"}}};
        EXPECT_EQ(Arrivals6(pass[i], each), each) << pass[i];
    }

    const std::string zoned = "02:dd:06:00:00:03";
    int error = -1;
    EXPECT_TRUE(SendMagicPacketTo(kWakePort, *ParseMac(zoned), HostAddress::Ipv6(allNodes.Ipv6Address(), index2),
                                  &error));
    EXPECT_EQ(error, 0);
    const Arrivals2 onlyFar2{{}, {{from2, "ff02::1"}}};
    EXPECT_EQ(Arrivals6(zoned, onlyFar2), onlyFar2);

    const std::string unicast = "02:dd:06:00:00:04";
    const std::string far2 = Setting("ROUSEFLEET_FAR2_V6");
    EXPECT_TRUE(SendMagicPacketTo(kWakePort, *ParseMac(unicast), *HostAddress::FromText(far2)));
    const Arrivals2 toFar2{{}, {{"fd72:16:2::1", far2}}};
    EXPECT_EQ(Arrivals6(unicast, toFar2), toFar2);
}

// :: names no machine: refused, nothing sent, as 0.0.0.0 is.
TEST_F(Links6, TheUnspecifiedAddressIsRefused) {
    int error = 0;
    EXPECT_FALSE(SendMagicPacketTo(kWakePort, *ParseMac("02:dd:06:00:00:05"), *HostAddress::FromText("::"), &error));
    EXPECT_EQ(error, WSAEDESTADDRREQ);
}

// IPv4 and IPv6 addresses in one call: each table read for its family.
// Where the IPv6 table cannot be read (Wine 8: ERROR_INVALID_FUNCTION) the
// IPv6 entry made by hand gives nothing, and the IPv4 ones are still read.
TEST_F(Links6, TheNeighbourTablesOfBothFamiliesAnswerInOneCall) {
    MIB_IPNET_TABLE2* table = nullptr;
    const DWORD readable = ::GetIpNetTable2(AF_INET6, &table);
    if (table) ::FreeMibTable(table);
    std::printf("GetIpNetTable2(AF_INET6) here: %lu\n", readable);
    const std::optional<MacBytes> mac4 = ParseMac(Setting("ROUSEFLEET_STRANGER_MAC"));
    const std::optional<MacBytes> mac6 =
        readable == NO_ERROR ? ParseMac(Setting("ROUSEFLEET_STRANGER_V6_MAC")) : std::nullopt;
    const HostAddress stranger6 = *HostAddress::FromText(Setting("ROUSEFLEET_STRANGER_V6"));
    const unsigned card1 = CardOf("fd72:16:1::1").first, card2 = CardOf("fd72:16:2::1").first;
    EXPECT_EQ(HostNeighbourMacs({HostAddress::FromText(Setting("ROUSEFLEET_STRANGER")), stranger6,
                                 HostAddress::Ipv6(stranger6.Ipv6Address(), card1),
                                 HostAddress::Ipv6(stranger6.Ipv6Address(), card2)}),
              (std::vector<std::optional<MacBytes>>{mac4, mac6, mac6, std::nullopt}));
}

}  // namespace
