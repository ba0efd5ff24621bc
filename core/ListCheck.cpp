#include "core/ListCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/AnsweringMac.h"
#include "core/Destinations.h"
#include "core/Discovery.h"
#include "core/Isolation.h"
#include "inventory/MachineList.h"
#include "core/MachineState.h"
#include "core/ScriptOutput.h"

namespace {

constexpr Ipv4Bytes kLimitedBroadcast{255, 255, 255, 255};

// Addresses as numbers, for masks.
std::uint32_t Host(const Ipv4Bytes& ip) { return Ipv4Number::Of(ip).value; }

// A point-to-point link's network is its far end's, where the system names
// one (the prefix is the far end's); anywhere else the card's own address's.
std::uint32_t NetworkBase(const CardAddress& card) {
    return Host(card.peer.value_or(card.address)) & NetworkMask(card.prefixLength);
}

bool OnNetworkOf(const CardAddress& card, std::uint32_t address) {
    return NetworkBase(card) == (address & NetworkMask(card.prefixLength));
}

// A /31 (a point-to-point link), a /32 and any point-to-point link have no
// broadcast address.
std::optional<std::uint32_t> BroadcastOf(const CardAddress& card) {
    if (card.prefixLength > 30 || card.pointToPoint) return std::nullopt;
    return Host(card.address) | ~NetworkMask(card.prefixLength);
}

std::string NetworkText(const CardAddress& card) {
    return Ipv4Text(Ipv4Number{NetworkBase(card)}) + "/" + std::to_string(card.prefixLength);
}

// The machine's address as the probe reads it (10.88.0.010 is 10.88.0.10).
std::optional<std::uint32_t> MachineAddress(const Machine& machine) {
    if (!machine.address) return std::nullopt;
    return machine.address->value;
}

// The first card whose network holds `address`.
const CardAddress* CardOfNetwork(const std::vector<CardAddress>& cards, std::uint32_t address) {
    for (const CardAddress& card : cards)
        if (OnNetworkOf(card, address)) return &card;
    return nullptr;
}

// The card whose network's broadcast address `to` is.
const CardAddress* CardOfBroadcast(const std::vector<CardAddress>& cards, std::uint32_t to) {
    for (const CardAddress& card : cards)
        if (BroadcastOf(card) == to) return &card;
    return nullptr;
}

// One address for each of the card indexes: the one whose network holds
// `near` when the card has one, else its first; a card that has no IPv4
// address is named by its index.
std::vector<CardAddress> CardsBy(const std::vector<CardAddress>& cards, const std::vector<unsigned>& indexes,
                                 std::optional<std::uint32_t> near) {
    std::vector<CardAddress> chosen;
    for (const unsigned index : indexes) {
        const CardAddress* pick = nullptr;
        for (const CardAddress& card : cards) {
            if (card.index != index) continue;
            if (!pick || (near && OnNetworkOf(card, *near) && !OnNetworkOf(*pick, *near))) pick = &card;
        }
        if (pick) chosen.push_back(*pick);
        else chosen.push_back(CardAddress{"interface " + std::to_string(index), index, {}, 0, false});
    }
    return chosen;
}

std::string CardText(const CardAddress& card) {
    if (card.Ipv6()) return card.card + " (" + Ipv6Text(card.address6) + "/" + std::to_string(card.prefixLength) + ")";
    if (card.address == Ipv4Bytes{}) return card.card;
    return card.card + " (" + Ipv4Text(card.address) + "/" + std::to_string(card.prefixLength) + ")";
}

const char* const kCopyTheMac = "copy the MAC from the machine itself (ip link, or getmac on Windows)";

std::optional<Finding> MacFinding(const Machine& machine) {
    const std::optional<MacBytes> mac = ParseMac(machine.mac);
    if (!mac)
        return Finding{FindingKind::MalformedMac,
                       "its MAC \"" + machine.mac + "\" is not a MAC: no packet is sent for it",
                       "write it as six pairs of hex digits, aa:bb:cc:dd:ee:ff"};
    if (*mac == MacBytes{})
        return Finding{FindingKind::ImpossibleMac, "its MAC is all zeros, which no network card has", kCopyTheMac};
    if (*mac == MacBytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff})
        return Finding{FindingKind::ImpossibleMac,
                       "its MAC is all ones, the broadcast address, which no network card has", kCopyTheMac};
    if ((*mac)[0] & 1)
        return Finding{FindingKind::ImpossibleMac,
                       "its MAC " + MacText(*mac) +
                           " is a group address (the lowest bit of its first byte is set), which no network card has",
                       kCopyTheMac};
    return std::nullopt;
}

std::string BroadcastText(const CardAddress& card) {
    const std::optional<std::uint32_t> broadcast = BroadcastOf(card);
    return broadcast ? Ipv4Text(Ipv4Number{*broadcast}) : std::string("255.255.255.255");
}

// What to write instead of a destination that reaches no sleeping machine:
// the broadcast address of the machine's own network where this computer
// has a card on it.
std::string Correct(const Machine& machine, std::optional<std::uint32_t> address, const HostNetworks& host) {
    const CardAddress* card = address ? CardOfNetwork(host.cards, *address) : nullptr;
    const std::string broadcast =
        card && BroadcastOf(*card) ? BroadcastText(*card) : std::string("its network's broadcast address");
    if (machine.wakeText) return "change its wake: field to " + broadcast + ", or remove it";
    return "write " + broadcast + " (or 255.255.255.255) on the broadcast line";
}

// A destination a route keeps on a link without a router: a broadcast
// arrives, but a packet to one address leaves only once that address
// answers ARP, which a sleeping machine never does. A point-to-point link
// asks no ARP: the far end gets it.
void OnLink(const Machine& machine, std::optional<std::uint32_t> address, const HostNetworks& host,
            MachineCheck& check) {
    if (std::any_of(check.leavesBy.begin(), check.leavesBy.end(), [](const CardAddress& c) { return c.pointToPoint; }))
        return;
    const std::uint32_t to = Host(*check.to);
    const std::string toText = Ipv4Text(*check.to);
    const std::string field = machine.wakeText ? "its wake: field" : "the broadcast line";
    const CardAddress* card = nullptr;
    for (const CardAddress& c : check.leavesBy)
        if (c.address != Ipv4Bytes{} && OnNetworkOf(c, to)) card = &c;
    const std::string on = card ? " on " + card->card + "'s network " + NetworkText(*card) : std::string();
    if (card && card->prefixLength <= 30 && to == NetworkBase(*card)) {
        check.findings.push_back({FindingKind::NetworkAddress,
                                  toText + " (" + field + ") is the network's own address" + on +
                                      ", not its broadcast address: the packet goes to no machine",
                                  "write " + BroadcastText(*card) + ", the broadcast address of " +
                                      NetworkText(*card) + ", instead of " + toText});
        return;
    }
    if (address && *address == to) {
        check.findings.push_back(
            {FindingKind::OwnAddressOnLink,
             toText + " (" + field + ") is the machine's own address" + on +
                 ": a packet to one address leaves only once that address answers ARP, and a sleeping machine "
                 "does not",
             Correct(machine, address, host) +
                 "; only a static neighbour entry for it on this computer would let it out"});
        return;
    }
    check.findings.push_back(
        {FindingKind::OneMachineAddress,
         toText + " (" + field + ") is one machine's address" + on +
             ", not a broadcast address: the packet goes to that one machine alone, and only while it answers ARP",
         Correct(machine, address, host)});
}

// The destination's own findings: where it leaves by, and whether a route
// takes it there at all.
void Route(const Machine& machine, std::optional<std::uint32_t> address, const HostNetworks& host,
           MachineCheck& check) {
    const std::uint32_t to = Host(*check.to);
    const std::string toText = Ipv4Text(*check.to);
    const std::string field = machine.wakeText ? "its wake: field" : "the broadcast line";
    if (*check.to == kLimitedBroadcast) {
        std::vector<unsigned> indexes;
        for (const CardAddress& card : host.cards)
            if (card.broadcast && std::find(indexes.begin(), indexes.end(), card.index) == indexes.end())
                indexes.push_back(card.index);
        check.leavesBy = CardsBy(host.cards, indexes, address);
        if (indexes.empty())
            check.findings.push_back({FindingKind::NoRoute,
                                      "no card that is up can broadcast: its packet to 255.255.255.255 leaves by none",
                                      "bring up the card of its network, or give it a wake: field"});
        return;
    }
    if (const CardAddress* card = CardOfBroadcast(host.cards, to)) {
        check.leavesBy = {*card};
        return;
    }
    // Known without a route: a route lookup need not list local routes
    // (Wine's has none, and sends 127.0.0.1 by the default route).
    const auto found = host.routes.find(*check.to);
    const RouteFound route = found == host.routes.end() ? RouteFound{} : found->second;
    if (IsOwnAddress(to, host.cards) || route.local) {
        check.loopback = true;
        check.findings.push_back(
            {FindingKind::ThisComputer,
             toText + " (" + field + ") is this computer's own address: the system delivers the packet to itself "
                      "by loopback, and it never leaves",
             Correct(machine, address, host)});
        return;
    }
    if (!route.found) {
        check.findings.push_back(
            {FindingKind::NoRoute,
             "no route leads to " + toText + " (" + field + "): the system sends its packet nowhere",
             "add a route to that network (or a default route), or correct " + field});
        return;
    }
    const std::optional<std::uint32_t> via = route.gateway ? std::optional(Host(*route.gateway)) : std::optional(to);
    check.leavesBy = CardsBy(host.cards, route.cards, via);
    check.gateway = route.gateway;
    check.byDefaultRoute = route.onlyDefault;
    if (!route.gateway && !route.onlyDefault && !route.broadcast) OnLink(machine, address, host, check);
    // Handed to a router, whichever route did it: the router must forward
    // it, whether the default route's or one's of its own.
    if (!route.onlyDefault && !route.gateway) return;
    const std::string leads = route.onlyDefault ? std::string("only the default route leads there")
                                                : "the route there goes through the router " + Ipv4Text(*route.gateway);
    const bool ownAddress = address && *address == to;
    if (ownAddress)
        check.findings.push_back(
            {FindingKind::ThroughRouter,
             toText + " is its own address, on none of this computer's networks, and " + leads +
                 ": the last router must hand the packet to a machine that is asleep",
             "keep a static neighbour (ARP) entry for it on that router, or send to its subnet's broadcast "
             "address with a router that forwards directed broadcasts (see the README's \"Several networks\")"});
    else
        check.findings.push_back(
            {FindingKind::ThroughRouter,
             toText + " is the broadcast address of none of this computer's networks and " + leads +
                 ": a router must forward it as a directed broadcast",
             "allow directed broadcasts to that subnet on its router (from your own network only), or check " +
                 field + " (see the README's \"Several networks\")"});
}

// The machine's address against where its packet goes.
void Reach(const Machine& machine, std::optional<std::uint32_t> address, const HostNetworks& host,
           MachineCheck& check) {
    if (!address || !check.to) return;
    const std::uint32_t to = Host(*check.to);
    const bool limited = *check.to == kLimitedBroadcast;
    const CardAddress* toCard = limited ? nullptr : CardOfBroadcast(host.cards, to);
    // Only a packet that stays on this computer's links is held against them.
    if (!limited && !toCard) return;
    const CardAddress* machineCard = CardOfNetwork(host.cards, *address);
    const std::string fix = machine.wakeText ? "change its wake: field to " : "add a wake: field with ";
    if (!machineCard) {
        check.findings.push_back(
            {FindingKind::OffNetwork,
             "its address " + machine.ip + " is on none of this computer's networks" +
                 (machine.wakeText ? std::string() : " and it has no wake: field") + ": its packet to " +
                 Ipv4Text(*check.to) + " stays on this computer's links",
             fix + "its subnet's broadcast address (or its own address), with a router that forwards it (see the "
                   "README's \"Several networks\")"});
        return;
    }
    // Copies of a limited broadcast leave only by cards that broadcast: not
    // by a point-to-point link or a tunnel, nor by loopback.
    if (limited && !machineCard->broadcast) {
        check.findings.push_back(
            {FindingKind::NotBroadcastLink,
             "its address " + machine.ip + " is on " + machineCard->card + "'s network " +
                 NetworkText(*machineCard) + (machineCard->pointToPoint ? ", a point-to-point link" : std::string()) +
                 ", and a packet to 255.255.255.255 leaves only by cards that broadcast: none goes there",
             fix + "its own address " + machine.ip +
                 (machineCard->pointToPoint ? ", which the far end of the link is sent directly"
                                            : ", or with the broadcast address of its network behind a router")});
        return;
    }
    // Another network of the same card is on the same link: its broadcast
    // reaches the machine all the same.
    if (toCard && !OnNetworkOf(*toCard, *address) && toCard->index != machineCard->index) {
        const std::uint32_t ownBroadcast = BroadcastOf(*machineCard).value_or(*address);
        check.findings.push_back(
            {FindingKind::OtherCard,
             "its packet goes to " + Ipv4Text(*check.to) + ", the broadcast address of " + toCard->card + "'s network " +
                 NetworkText(*toCard) + ", but its address " + machine.ip + " is on " + machineCard->card +
                 "'s network " + NetworkText(*machineCard),
             fix + Ipv4Text(Ipv4Number{ownBroadcast}) +
                 (machine.wakeText ? std::string()
                                   : ", or make the broadcast line 255.255.255.255, which leaves by every card")});
    }
}

// A packet leaves by no wire when every card it leaves by (for a limited
// broadcast: the card of the machine's network) has no carrier.
void Carrier(std::optional<std::uint32_t> address, const HostNetworks& host, MachineCheck& check) {
    if (check.loopback || !check.to) return;
    std::vector<const CardAddress*> by;
    if (*check.to == kLimitedBroadcast) {
        const CardAddress* card = address ? CardOfNetwork(host.cards, *address) : nullptr;
        if (card && card->broadcast) by.push_back(card);
    } else {
        for (const CardAddress& card : check.leavesBy) by.push_back(&card);
    }
    if (by.empty() || std::any_of(by.begin(), by.end(), [](const CardAddress* c) { return c->carrier; })) return;
    std::string cards;
    for (const CardAddress* card : by) cards += (cards.empty() ? "" : ", ") + card->card;
    check.findings.push_back(
        {FindingKind::NoCarrier,
         cards + (by.size() == 1 ? " has" : " have") + " no carrier (no cable, no wireless network, or the other "
                 "end is off): its packet to " + Ipv4Text(*check.to) + " reaches no wire",
         "connect " + cards + " to the machine's network (its cable, its wireless network), or send by another "
         "card"});
}

// A card the system says is down, where the packet's destination or the
// machine's address is on its network and on no card's that is up: nothing
// leaves by it, and no route or field would help while it is down.
const CardAddress* DownCardOf(std::optional<std::uint32_t> address, const std::vector<CardAddress>& down,
                              const HostNetworks& up, const MachineCheck& check) {
    const std::uint32_t to = Host(*check.to);
    if (IsOwnAddress(to, up.cards)) return nullptr;
    const auto onDown = [&](std::uint32_t value) -> const CardAddress* {
        if (CardOfNetwork(up.cards, value)) return nullptr;
        return CardOfNetwork(down, value);
    };
    const CardAddress* card = *check.to == kLimitedBroadcast ? nullptr : onDown(to);
    if (!card && address) card = onDown(*address);
    return card;
}

Finding CardIsDown(const CardAddress& card, const MachineCheck& check) {
    return {FindingKind::CardDown,
            card.card + ", the card of " + NetworkText(card) + ", is down (the system says so): its packet to " +
                Ipv4Text(*check.to) + " leaves by no card",
            "bring the card up (" + card.card + "), then check again"};
}

// A password:, port: or via: field that names nothing: nothing is sent.
// The password's text is never shown, not even a wrong one.
void WakeFieldFindings(const Machine& machine, MachineCheck& check) {
    check.sent = false;
    if (machine.badPassword)
        check.findings.push_back({FindingKind::BadWakeField,
                                  "its password: field is neither six bytes written as a MAC nor four as an IPv4 "
                                  "address: no packet is sent",
                                  "write the password as the card has it, aa:bb:cc:dd:ee:ff or four numbers "
                                  "a.b.c.d"});
    if (machine.badPortText)
        check.findings.push_back({FindingKind::BadWakeField,
                                  "its port: field (\"" + *machine.badPortText +
                                      "\") is not a port from 1 to 65535: no packet is sent",
                                  "write the UDP port the machine listens on after port: (9 or 7 mostly), or "
                                  "leave the field out for 9"});
    if (machine.badViaText)
        check.findings.push_back({FindingKind::BadWakeField,
                                  "its via: field (\"" + *machine.badViaText +
                                      "\") is neither ether nor ether:IFACE: no packet is sent",
                                  "write via:ether, or via:ether:IFACE with a card's name (ip link), or leave the "
                                  "field out to send a datagram"});
}

// A frame out of the card named: it must be one that is up here.
void NamedCard(const std::string& name, const std::vector<CardAddress>& cards, MachineCheck& check) {
    const CardAddress* named = nullptr;
    for (const CardAddress& card : cards)
        if (card.card == name && (!named || !named->up)) named = &card;
    if (named && named->up) {
        check.leavesBy = {*named};
        if (!named->carrier)
            check.findings.push_back({FindingKind::NoCarrier,
                                      name + " has no carrier (no cable, no wireless network, or the other end is "
                                             "off): its frame reaches no wire",
                                      "connect " + name + " to the machine's network, or name another card"});
        return;
    }
    check.findings.push_back(
        named ? Finding{FindingKind::NoSuchCard, name + " is down (the system says so): its frame leaves by no card",
                        "bring the card up (" + name + "), then check again"}
              : Finding{FindingKind::NoSuchCard,
                        "no card here is named " + name + " (via:ether:" + name + "): its frame leaves by none",
                        "write the name of the card on the machine's network (ip link), or via:ether alone"});
}

// A frame goes to every machine of the card's link, whatever address the
// broadcast it follows names: what is said of one address on a link does
// not hold for it, and no router forwards it.
void AsFrame(MachineCheck& check) {
    auto& findings = check.findings;
    const bool throughRouter = check.gateway.has_value() || check.byDefaultRoute;
    findings.erase(std::remove_if(findings.begin(), findings.end(),
                                  [](const Finding& f) {
                                      return f.kind == FindingKind::OneMachineAddress ||
                                             f.kind == FindingKind::OwnAddressOnLink ||
                                             f.kind == FindingKind::NetworkAddress ||
                                             f.kind == FindingKind::ThroughRouter;
                                  }),
                   findings.end());
    if (throughRouter)
        findings.push_back({FindingKind::FrameThroughRouter,
                            "its broadcast's way leads to a router" +
                                (check.gateway ? " (" + Ipv4Text(*check.gateway) + ")" : std::string()) +
                                ", and no router forwards an Ethernet frame: it reaches only the link of " +
                                (check.leavesBy.empty() ? std::string("no card") : check.leavesBy.front().card),
                            "wake it from a computer on its own link, or send it a datagram (leave out via:ether) "
                            "with a wake: field"});
}

// Lines that share a MAC, an address or a name: one finding for each value
// that repeats, on its first line, with the count and the first few
// others (a finding on every line naming every other grew with the square).
constexpr std::size_t kSharedShown = 5;

void Duplicates(const MachineTable& table, const std::vector<std::optional<std::uint32_t>>& addresses,
                std::vector<MachineCheck>& checks) {
    const auto& machines = table.machines;
    const std::size_t n = machines.size();
    std::map<MacBytes, std::vector<std::size_t>> byMac;
    std::map<std::uint32_t, std::vector<std::size_t>> byAddress;
    std::map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t i = 0; i < n; ++i) {
        if (const auto mac = ParseMac(machines[i].mac)) byMac[*mac].push_back(i);
        if (addresses[i]) byAddress[*addresses[i]].push_back(i);
        byName[machines[i].name].push_back(i);
    }
    // "on 3 lines (a, b, c)", the first few of them, then how many more.
    const auto lines = [&](const std::vector<std::size_t>& group, const auto& describe) {
        std::string text = "on " + std::to_string(group.size()) + " lines (";
        for (std::size_t k = 0; k < group.size() && k < kSharedShown; ++k)
            text += (k == 0 ? "" : ", ") + describe(machines[group[k]]);
        if (group.size() > kSharedShown) text += " and " + std::to_string(group.size() - kSharedShown) + " more";
        return text + ")";
    };
    const auto name = [](const Machine& m) { return m.name; };
    const auto address = [](const Machine& m) { return m.ip; };
    // Findings in the order of the lines they stand on.
    std::vector<std::pair<std::size_t, Finding>> found;
    for (const auto& [mac, group] : byMac)
        if (group.size() > 1)
            found.push_back({group.front(),
                             {FindingKind::SameMac,
                              "its MAC " + MacText(mac) + " is " + lines(group, name) +
                                  ": their packets wake one card, so only one of the lines can be its machine's",
                              "correct the MACs that are wrong; " + std::string(kCopyTheMac)}});
    for (const auto& [ip, group] : byAddress)
        if (group.size() > 1)
            found.push_back({group.front(),
                             {FindingKind::SameAddress,
                              "its address " + Ipv4Text(Ipv4Number{ip}) + " is " + lines(group, name) +
                                  ": whichever machine answers there shows them all awake",
                              "correct the addresses that are wrong"}});
    for (const auto& [text, group] : byName)
        if (group.size() > 1)
            found.push_back({group.front(),
                             {FindingKind::SameName,
                              "its name is " + lines(group, address) + ": --wake " + EscapedField(text) +
                                  " wakes all " + std::to_string(group.size()) + " of them",
                              "give each machine a name of its own"}});
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [line, finding] : found) checks[line].findings.push_back(std::move(finding));
}

}  // namespace

std::optional<Finding> MachineLikeBroadcastLine(const MachineTable& table) {
    if (table.broadcastLine.empty()) return std::nullopt;
    // Read as the line after it would be, by the list's own parser.
    const ParsedList parsed = ParseMachineList("-\n" + table.broadcastLine);
    if (parsed.machines.size() != 1 || !ParseMac(parsed.machines.front().mac)) return std::nullopt;
    const Machine& lost = parsed.machines.front();
    return Finding{FindingKind::MachineLikeBroadcastLine,
                   "the broadcast line looks like a machine's line (\"" + table.broadcastLine +
                       "\"): it is read as the broadcast line, to " + table.broadcastText + ", and " + lost.name +
                       " is not in the list",
                   "write the broadcast address of the machines' network (or 255.255.255.255) on a line of its own "
                   "before the first machine"};
}

namespace {

// Whether `address` is on the IPv6 network of `card`.
bool OnIpv6NetworkOf(const CardAddress& card, const Ipv6Bytes& address) {
    for (unsigned bit = 0; bit < card.prefixLength && bit < 128; ++bit) {
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
        if ((card.address6[bit / 8] & mask) != (address[bit / 8] & mask)) return false;
    }
    return true;
}

// A zone names a card by its name or its index.
bool ZoneNames(const std::string& zone, const CardAddress& card) {
    return zone == card.card || zone == std::to_string(card.index);
}

// The address a card of `index` is shown by for an IPv6 packet: an IPv6
// one, that of the network `near` is on first, then a global one; else its
// IPv4 one, or only its index.
CardAddress Ipv6CardOf(const std::vector<CardAddress>& cards, unsigned index, const std::optional<Ipv6Bytes>& near) {
    const CardAddress* pick = nullptr;
    const auto rank = [&](const CardAddress& c) {
        if (!c.Ipv6()) return 0;
        if (near && OnIpv6NetworkOf(c, *near)) return 3;
        return Ipv6Host{c.address6, {}}.LinkLocal() ? 1 : 2;
    };
    for (const CardAddress& card : cards)
        if (card.index == index && (!pick || rank(card) > rank(*pick))) pick = &card;
    return pick ? *pick : CardAddress{"interface " + std::to_string(index), index, {}, 0, false};
}

// One machine's IPv6 address (a wake: field's) goes where the routes say:
// by which card, through which router, or nowhere.
void RouteIpv6(const Machine& machine, const Ipv6Host& to, const std::vector<CardAddress>& cards,
               const std::map<std::string, RouteFound>& routes6, MachineCheck& check) {
    const std::string toText = Ipv6Text(to);
    const auto found = routes6.find(toText);
    const RouteFound route = found == routes6.end() ? RouteFound{} : found->second;
    if (route.unknown) {
        check.routeUnknown = true;
        return;
    }
    const bool own = std::any_of(cards.begin(), cards.end(),
                                 [&](const CardAddress& c) { return c.Ipv6() && c.address6 == to.bytes; });
    if (own || route.local) {
        check.loopback = true;
        check.findings.push_back({FindingKind::ThisComputer,
                                  toText + " (its wake: field) is this computer's own address: the system delivers "
                                           "the packet to itself by loopback, and it never leaves",
                                  "change its wake: field to the machine's own address, or remove it"});
        return;
    }
    if (!route.found) {
        check.findings.push_back({FindingKind::NoRoute,
                                  "no route leads to " + toText +
                                      " (its wake: field): the system sends its packet nowhere",
                                  "add an IPv6 route to that network (or a default route), or correct its wake: "
                                  "field"});
        return;
    }
    for (const unsigned index : route.cards)
        check.leavesBy.push_back(Ipv6CardOf(cards, index, route.gateway6 ? route.gateway6 : to.bytes));
    check.gateway6 = route.gateway6;
    check.byDefaultRoute = route.onlyDefault;
    for (const CardAddress& card : check.leavesBy)
        if (!card.Ipv6() || !card.up)
            check.findings.push_back({FindingKind::NoIpv6Card,
                                      "its packet leaves by " + card.card + ", which has no IPv6 or is down",
                                      "bring IPv6 up on " + card.card + ", or correct its wake: field"});
    // The machine's own address: whoever hands it the packet last must find
    // it by neighbour discovery, which a sleeping machine does not answer.
    const bool ownAddress = machine.address6 && machine.address6->bytes == to.bytes;
    if (ownAddress && !route.gateway6 && !route.onlyDefault && !check.leavesBy.empty())
        check.findings.push_back(
            {FindingKind::OwnAddressOnLink,
             toText + " (its wake: field) is the machine's own address on " + check.leavesBy.front().card +
                 "'s link: asleep, it answers no neighbour solicitation, so the packet waits for an answer that "
                 "never comes and is dropped",
             "remove its wake: field, so that its packet goes to the all-nodes group ff02::1"});
    if (ownAddress && (route.gateway6 || route.onlyDefault))
        check.findings.push_back(
            {FindingKind::ThroughRouter,
             toText + " is its own address, and " +
                 (route.onlyDefault ? std::string("only the default route leads there")
                                    : "the route there goes through the router " + Ipv6Text(*route.gateway6)) +
                 ": the last router must hand the packet to a machine that is asleep",
             "keep a static neighbour (NDP) entry for it on that router (see the README's \"Several networks\")"});
}

// Where an IPv6 packet would go and what may keep it from arriving: a group
// of the link leaves by each card with IPv6 that is up (its zone's alone),
// any other address where the routes say.
void CheckIpv6(const Machine& machine, const Ipv6Host& to, const std::vector<CardAddress>& cards,
               const std::map<std::string, RouteFound>& routes6, MachineCheck& check) {
    check.to6 = to;
    // The loopback card is the one that holds ::1; no group leaves by it.
    constexpr Ipv6Bytes kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const auto loopback = [&](unsigned index) {
        return std::any_of(cards.begin(), cards.end(),
                           [&](const CardAddress& c) { return c.index == index && c.Ipv6() && c.address6 == kLoopback; });
    };
    std::vector<CardAddress> ipv6;  // the first address of each card with IPv6 that is up, not loopback
    for (const CardAddress& card : cards) {
        if (!card.Ipv6() || !card.up || loopback(card.index)) continue;
        if (std::none_of(ipv6.begin(), ipv6.end(), [&](const CardAddress& c) { return c.index == card.index; }))
            ipv6.push_back(card);
    }
    const std::optional<Ipv6Host>& own = machine.address6;
    if (own && own->LinkLocal() && own->zone.empty())
        check.findings.push_back({FindingKind::NoZone,
                                  "its address is link-local with no zone: which link it is on is not said, so its "
                                  "packet goes out of every card with IPv6",
                                  "write its card after the address (" + Ipv6Text(own->bytes) + "%eth0)"});
    if (to.Multicast() && !to.AllNodes())
        check.findings.push_back({FindingKind::OtherGroup,
                                  "its wake: field names the group " + Ipv6Text(to) +
                                      ", not all-nodes ff02::1: a sleeping card has joined no group, so it may not "
                                      "hear the packet",
                                  "write wake:ff02::1 (or leave wake: out), unless the machine's card listens there"});
    if (!to.zone.empty()) {
        const auto named = std::find_if(cards.begin(), cards.end(), [&](const CardAddress& c) { return ZoneNames(to.zone, c); });
        if (named == cards.end()) {
            check.findings.push_back({FindingKind::ZoneNamesNoCard,
                                      "the zone of " + Ipv6Text(to) + " names no card here: no packet can go out",
                                      "write the name or index of the card the machine is reached by after the %"});
            return;
        }
        const auto with = std::find_if(ipv6.begin(), ipv6.end(), [&](const CardAddress& c) { return ZoneNames(to.zone, c); });
        if (with == ipv6.end()) {
            check.leavesBy.push_back(*named);
            check.findings.push_back({FindingKind::NoIpv6Card,
                                      "its packet leaves by " + named->card + ", which has no IPv6 or is down",
                                      "bring IPv6 up on " + named->card + " (it needs at least a link-local address)"});
            return;
        }
        check.leavesBy.push_back(*with);
    } else if (to.LinkScopeMulticast()) {
        check.leavesBy = ipv6;
        if (ipv6.empty())
            check.findings.push_back({FindingKind::NoIpv6Card,
                                      "no card here that is up has IPv6: its packet to " + Ipv6Text(to) +
                                          " leaves by none",
                                      "bring IPv6 up on the card of the machine's link"});
    } else if (!to.Multicast()) {
        RouteIpv6(machine, to, cards, routes6, check);
    }
    // A group of the link reaches this computer's links only: the machine
    // must be on one of them.
    if (!machine.wakeText && own && !own->LinkLocal() &&
        std::none_of(cards.begin(), cards.end(),
                     [&](const CardAddress& c) { return c.Ipv6() && OnIpv6NetworkOf(c, own->bytes); }))
        check.findings.push_back({FindingKind::OffNetwork,
                                  "its address " + Ipv6Text(*own) +
                                      " is on none of this computer's IPv6 networks, and the all-nodes group its "
                                      "packet goes to reaches only this computer's links",
                                  "give it a wake: field with an address its router forwards to its link"});
}

}  // namespace

bool Finding::Blocks() const {
    switch (kind) {
    case FindingKind::NoDestination:
    case FindingKind::MalformedMac:
    case FindingKind::ImpossibleMac:
    case FindingKind::OffNetwork:
    case FindingKind::NoRoute:
    case FindingKind::OtherCard:
    case FindingKind::MachineLikeBroadcastLine:
    case FindingKind::ThisComputer:
    case FindingKind::OneMachineAddress:
    case FindingKind::OwnAddressOnLink:
    case FindingKind::NetworkAddress:
    case FindingKind::NoCarrier:
    case FindingKind::NotBroadcastLink:
    case FindingKind::CardDown:
    case FindingKind::BadWakeField:
    case FindingKind::NoFrames:
    case FindingKind::NoSuchCard:
    case FindingKind::ZoneNamesNoCard:
    case FindingKind::NoIpv6Card:
    case FindingKind::FrameThroughRouter: return true;
    case FindingKind::NoZone:
    case FindingKind::OtherGroup:
    case FindingKind::ThroughRouter:
    case FindingKind::SameMac:
    case FindingKind::SameAddress:
    case FindingKind::SameName:
    case FindingKind::OtherAnsweringMac:
    case FindingKind::NoProbeAddress:
    case FindingKind::NoTcpPort: break;
    }
    return false;
}

std::vector<MachineCheck> CheckMachines(const MachineTable& table, const HostNetworks& host,
                                        const std::vector<std::optional<MacBytes>>& answeredFrom) {
    const auto& machines = table.machines;
    std::vector<MachineCheck> checks(machines.size());
    // The rules below see the cards that are up; those that are down only
    // tell a machine whose network is theirs.
    HostNetworks up;
    up.routes = host.routes;
    std::vector<CardAddress> down;
    // Networks and broadcasts below are IPv4's.
    const std::vector<CardAddress> ipv4Cards = CardsOf(host.cards, AddressFamily::Ipv4);
    for (const CardAddress& card : ipv4Cards) (card.up ? up.cards : down).push_back(card);
    std::vector<std::optional<std::uint32_t>> addresses;
    for (const Machine& machine : machines) addresses.push_back(MachineAddress(machine));
    for (std::size_t i = 0; i < machines.size(); ++i) {
        const Machine& machine = machines[i];
        MachineCheck& check = checks[i];
        if (std::optional<Finding> mac = MacFinding(machine)) check.findings.push_back(std::move(*mac));
        // Told at load as well, where a long list's are cut short.
        if (!HasProbeAddress(machine))
            check.findings.push_back({FindingKind::NoProbeAddress,
                                      "its address (\"" + machine.ip + "\") " + NoProbeAddressWords(machine) +
                                          ": it cannot be probed and shows as unknown",
                                      machine.Ipv6() ? "write one machine's IPv6 address (fe80:: ones with "
                                                       "their card, fe80::1%eth0) as the third field"
                                                     : "write its IPv4 address (four numbers 0-255 with dots) as "
                                                       "the third field"});
        if (machine.badTcpText)
            check.findings.push_back({FindingKind::NoTcpPort,
                                      "its tcp: field (\"" + *machine.badTcpText +
                                          "\") is not a port from 1 to 65535: it is probed by ping alone",
                                      "write a port from 1 to 65535 after tcp:, or leave the field out"});
        check.frame = machine.via.frame;
        check.port = machine.wakePort;
        check.password = machine.password.has_value();
        if (machine.BadWakeField()) {
            WakeFieldFindings(machine, check);
        } else if (machine.via.frame && !machine.via.card.empty()) {
            NamedCard(machine.via.card, ipv4Cards, check);
        } else if (const WakeRoute route = RouteOf(table, machine); route.to6) {
            CheckIpv6(machine, *route.to6, host.cards, host.routes6, check);
        } else if (machine.via.frame && (machine.wakeAddress6 || (machine.Ipv6() && !machine.wakeText))) {
            // A frame for an IPv6 machine: out of its zone's card, or of each
            // card that can broadcast.
            if (!route.via.card.empty()) NamedCard(route.via.card, ipv4Cards, check);
            else check.leavesBy = CardsOf(up.cards, AddressFamily::Ipv4);
        } else if (!(check.to = DestinationOf(table, machine))) {
            check.sent = false;
            check.findings.push_back(
                machine.wakeText
                    ? Finding{FindingKind::NoDestination,
                              "its wake: field (\"" + *machine.wakeText + "\") is not an IPv4 address: no packet is sent",
                              "write its subnet's broadcast address or its own address after wake:"}
                    : Finding{FindingKind::NoDestination,
                              "the broadcast line (\"" + table.broadcastText +
                                  "\") is not an IPv4 address: no packet is sent",
                              "write the broadcast address of its network there, or 255.255.255.255"});
        } else if (const CardAddress* card = DownCardOf(addresses[i], down, up, check)) {
            check.findings.push_back(CardIsDown(*card, check));
        } else {
            Route(machine, addresses[i], up, check);
            Reach(machine, addresses[i], up, check);
            Carrier(addresses[i], up, check);
            if (check.frame) AsFrame(check);
        }
        if (check.sent && check.frame && !host.frameRefusal.empty())
            check.findings.push_back({FindingKind::NoFrames,
                                      "it asks for an Ethernet frame (via:ether), which this program cannot send "
                                      "here: no packet is sent, and no datagram in its place",
                                      "give the program raw rights where the system has them (see the README's "
                                      "\"Probing without root\"), or leave out via:ether to send a datagram"});
        const std::optional<MacBytes> listed = ParseMac(machine.mac);
        if (i < answeredFrom.size() && answeredFrom[i] && listed && *answeredFrom[i] != *listed)
            check.findings.push_back(
                {FindingKind::OtherAnsweringMac,
                 "its address " + machine.ip + " answered from MAC " + MacText(*answeredFrom[i]) +
                     ", not the list's (this computer's neighbour table)",
                 "find out which machine has that address now: correct the MAC, or reserve the address for this "
                 "machine on the DHCP server (a sleep proxy may also answer for it)"});
    }
    Duplicates(table, addresses, checks);
    return checks;
}

std::vector<MachineCheck> CheckAgainst(const MachineTable& table, Network& net) {
    HostNetworks host;
    host.cards = net.CardAddresses();
    if (AsksForFrames(table)) host.frameRefusal = net.FrameRefusal();
    std::vector<std::optional<Ipv4Number>> addresses;
    for (const Machine& machine : table.machines) {
        addresses.push_back(machine.address);
        const std::optional<Ipv4Bytes> to = DestinationOf(table, machine);
        if (to && *to != kLimitedBroadcast && !IsOwnAddress(Host(*to), host.cards) && !host.routes.count(*to))
            host.routes[*to] = net.RouteTo(*to);
        // One machine's IPv6 address without a zone: its card is the route's.
        if (const WakeRoute route = RouteOf(table, machine); !machine.BadWakeField() && route.to6 &&
                                                              !route.to6->Multicast() && route.to6->zone.empty() &&
                                                              !host.routes6.count(Ipv6Text(*route.to6)))
            host.routes6[Ipv6Text(*route.to6)] = net.RouteTo6(*route.to6);
    }
    std::vector<std::optional<MacBytes>> answered =
        addresses.empty() ? std::vector<std::optional<MacBytes>>{} : net.AnsweredFromEach(addresses);
    // IPv6 machines from the IPv6 table, read only when the list has any.
    std::vector<std::optional<Ipv6Host>> addresses6;
    for (const Machine& machine : table.machines) addresses6.push_back(machine.address6);
    if (std::any_of(addresses6.begin(), addresses6.end(), [](const auto& a) { return a.has_value(); })) {
        const std::vector<std::optional<MacBytes>> answered6 = net.AnsweredFromEach6(addresses6);
        for (std::size_t i = 0; i < answered.size() && i < answered6.size(); ++i)
            if (addresses6[i]) answered[i] = answered6[i];
    }
    return CheckMachines(table, host, answered);
}

int PrintCheck(const MachineTable& table, const std::vector<MachineCheck>& checks, std::ostream& out) {
    std::size_t findings = 0, machinesWith = 0;
    const std::optional<Finding> line = MachineLikeBroadcastLine(table);
    if (line) {
        out << "broadcast line " << EscapedField(table.broadcastText) << ":\n  - " << EscapedField(line->words)
            << "\n    change: " << EscapedField(line->hint) << '\n';
        ++findings;
    }
    for (std::size_t i = 0; i < table.machines.size() && i < checks.size(); ++i) {
        const Machine& machine = table.machines[i];
        const MachineCheck& check = checks[i];
        out << EscapedField(machine.name) << ' ' << EscapedField(machine.ip) << ' ' << EscapedField(machine.mac)
            << ": ";
        if (!check.sent) {
            out << "no packet";
        } else if (check.frame) {
            // The frame goes to every machine of the link: its card is what counts.
            out << "Ethernet frame";
            if (check.leavesBy.empty()) out << ", by no card";
            for (std::size_t k = 0; k < check.leavesBy.size(); ++k)
                out << (k == 0 ? " by " : ", ") << CardText(check.leavesBy[k]);
        } else {
            // An IPv6 destination's zone is the list's text, as written.
            out << "to " << (check.to6 ? EscapedField(Ipv6Text(*check.to6)) : Ipv4Text(*check.to)) << " port "
                << check.port;
            // A group beyond the link (ff05::1) goes where the routes say,
            // which are not asked for it; nor are they where the system
            // would not say.
            const bool unasked = check.routeUnknown || (check.to6 && check.to6->Multicast() &&
                                                        !check.to6->LinkScopeMulticast() && check.to6->zone.empty());
            if (check.loopback) out << ", by loopback (this computer's own)";
            else if (check.leavesBy.empty() && !unasked) out << ", by no card";
            for (std::size_t k = 0; k < check.leavesBy.size(); ++k)
                out << (k == 0 ? " by " : ", ") << CardText(check.leavesBy[k]);
            if (check.gateway) out << " via " << Ipv4Text(*check.gateway);
            if (check.gateway6) out << " via " << Ipv6Text(*check.gateway6);
            if (check.byDefaultRoute) out << " (the default route)";
        }
        if (check.sent && check.password) out << ", with a password";
        out << '\n';
        for (const Finding& finding : check.findings)
            out << "  - " << EscapedField(finding.words) << "\n    change: " << EscapedField(finding.hint) << '\n';
        findings += check.findings.size();
        machinesWith += !check.findings.empty();
    }
    const std::size_t n = table.machines.size();
    out << "Checked " << n << (n == 1 ? " machine: " : " machines: ");
    if (findings == 0)
        out << "nothing found.\n";
    else
        out << findings << (findings == 1 ? " finding on " : " findings on ") << machinesWith
            << (machinesWith == 1 ? " machine" : " machines") << (line ? " and the broadcast line.\n" : ".\n");
    out.flush();
    return findings == 0 ? kExitOk : kExitNotAllAwake;
}

std::string BlockingFindingsMessage(const MachineTable& table, const std::vector<MachineCheck>& checks,
                                    const std::string& checkCommand, std::size_t lines) {
    std::vector<std::string> said;
    for (std::size_t i = 0; i < table.machines.size() && i < checks.size(); ++i)
        for (const Finding& finding : checks[i].findings)
            // A destination that is no address, a field that names nothing
            // and frames that cannot be sent were told at load already.
            if (finding.Blocks() && finding.kind != FindingKind::NoDestination &&
                finding.kind != FindingKind::BadWakeField && finding.kind != FindingKind::NoFrames)
                said.push_back(IsolatedInMessage(table.machines[i].name) + ": " + finding.words);
    if (said.empty()) return {};
    std::string text = "These packets cannot reach their machines (" + checkCommand + " says more):";
    for (std::size_t k = 0; k < said.size() && k < lines; ++k) text += "\n" + said[k];
    if (said.size() > lines) text += "\nand " + std::to_string(said.size() - lines) + " more";
    return text;
}
