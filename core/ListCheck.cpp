#include "core/ListCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/AnsweringMac.h"
#include "core/Commands.h"
#include "core/Destinations.h"
#include "core/Discovery.h"
#include "core/ListProblems.h"

namespace {

constexpr Ipv4Bytes kLimitedBroadcast{255, 255, 255, 255};

// Addresses in host order, for masks.
std::uint32_t Host(const Ipv4Bytes& ip) {
    return std::uint32_t{ip[0]} << 24 | std::uint32_t{ip[1]} << 16 | std::uint32_t{ip[2]} << 8 | ip[3];
}

std::string Text(const Ipv4Bytes& ip) { return Ipv4Text(Host(ip)); }

std::uint32_t Mask(unsigned prefix) { return prefix == 0 ? 0 : prefix >= 32 ? ~0u : ~0u << (32 - prefix); }

bool OnNetworkOf(const CardAddress& card, std::uint32_t address) {
    const std::uint32_t mask = Mask(card.prefixLength);
    return (Host(card.address) & mask) == (address & mask);
}

// A /31 (a point-to-point link) and a /32 have no broadcast address.
std::optional<std::uint32_t> BroadcastOf(const CardAddress& card) {
    if (card.prefixLength > 30) return std::nullopt;
    return Host(card.address) | ~Mask(card.prefixLength);
}

std::string NetworkText(const CardAddress& card) {
    return Ipv4Text(Host(card.address) & Mask(card.prefixLength)) + "/" + std::to_string(card.prefixLength);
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
    if (card.address == Ipv4Bytes{}) return card.card;
    return card.card + " (" + Text(card.address) + "/" + std::to_string(card.prefixLength) + ")";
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

// The destination's own findings: where it leaves by, and whether a route
// takes it there at all.
void Route(const Machine& machine, std::optional<std::uint32_t> address, const HostNetworks& host,
           MachineCheck& check) {
    const std::uint32_t to = Host(*check.to);
    const std::string toText = Text(*check.to);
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
    const auto found = host.routes.find(*check.to);
    const RouteFound route = found == host.routes.end() ? RouteFound{} : found->second;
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
    if (!route.onlyDefault) return;
    const bool ownAddress = address && *address == to;
    if (ownAddress)
        check.findings.push_back(
            {FindingKind::OnlyDefaultRoute,
             toText + " is its own address, on none of this computer's networks, and only the default route leads "
                      "there: the last router must hand the packet to a machine that is asleep",
             "keep a static neighbour (ARP) entry for it on that router, or send to its subnet's broadcast "
             "address with a router that forwards directed broadcasts (see the README's \"Several networks\")"});
    else
        check.findings.push_back(
            {FindingKind::OnlyDefaultRoute,
             toText + " is the broadcast address of none of this computer's networks and only the default route "
                      "leads there: a router must forward it as a directed broadcast",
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
                 Text(*check.to) + " stays on this computer's links",
             fix + "its subnet's broadcast address (or its own address), with a router that forwards it (see the "
                   "README's \"Several networks\")"});
        return;
    }
    // Another network of the same card is on the same link: its broadcast
    // reaches the machine all the same.
    if (toCard && !OnNetworkOf(*toCard, *address) && toCard->index != machineCard->index) {
        const std::uint32_t ownBroadcast = BroadcastOf(*machineCard).value_or(*address);
        check.findings.push_back(
            {FindingKind::OtherCard,
             "its packet goes to " + Text(*check.to) + ", the broadcast address of " + toCard->card + "'s network " +
                 NetworkText(*toCard) + ", but its address " + machine.ip + " is on " + machineCard->card +
                 "'s network " + NetworkText(*machineCard),
             fix + Ipv4Text(ownBroadcast) +
                 (machine.wakeText ? std::string()
                                   : ", or make the broadcast line 255.255.255.255, which leaves by every card")});
    }
}

// Lines that share a MAC, an address or a name: each finding names the others.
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
    const auto others = [&](const std::vector<std::size_t>& group, std::size_t self) {
        std::string names;
        std::size_t count = 0;
        for (const std::size_t k : group) {
            if (k == self) continue;
            if (count++ > 0) names += ", ";
            names += machines[k].name;
        }
        return names;
    };
    for (const auto& [mac, group] : byMac) {
        if (group.size() < 2) continue;
        for (const std::size_t i : group)
            checks[i].findings.push_back(
                {FindingKind::SameMac,
                 "its MAC " + MacText(mac) + " is also on the line of " + others(group, i) +
                     ": their packets wake one card, so one of the lines is not its machine's",
                 "correct the MAC that is wrong; " + std::string(kCopyTheMac)});
    }
    for (const auto& [address, group] : byAddress) {
        if (group.size() < 2) continue;
        for (const std::size_t i : group)
            checks[i].findings.push_back(
                {FindingKind::SameAddress,
                 "its address " + Ipv4Text(address) + " is also on the line of " + others(group, i) +
                     ": whichever machine answers there shows them all awake",
                 "correct the address that is wrong"});
    }
    for (const auto& [name, group] : byName) {
        if (group.size() < 2) continue;
        for (const std::size_t i : group)
            checks[i].findings.push_back(
                {FindingKind::SameName,
                 "its name is on " + std::to_string(group.size()) + " lines: --wake " + EscapedField(name) +
                     " wakes all " + std::to_string(group.size()) + " of them",
                 "give each machine a name of its own"});
    }
}

}  // namespace

bool Finding::Blocks() const {
    switch (kind) {
    case FindingKind::NoDestination:
    case FindingKind::MalformedMac:
    case FindingKind::ImpossibleMac:
    case FindingKind::OffNetwork:
    case FindingKind::NoRoute:
    case FindingKind::OtherCard: return true;
    case FindingKind::OnlyDefaultRoute:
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
    std::vector<std::optional<std::uint32_t>> addresses;
    for (const Machine& machine : machines) addresses.push_back(MachineAddress(machine));
    for (std::size_t i = 0; i < machines.size(); ++i) {
        const Machine& machine = machines[i];
        MachineCheck& check = checks[i];
        if (std::optional<Finding> mac = MacFinding(machine)) check.findings.push_back(std::move(*mac));
        // Told at load as well, where a long list's are cut short.
        if (!HasProbeAddress(machine))
            check.findings.push_back({FindingKind::NoProbeAddress,
                                      "its address (\"" + machine.ip +
                                          "\") is not an IPv4 address: it cannot be probed and shows as unknown",
                                      "write its IPv4 address (four numbers 0-255 with dots) as the third field"});
        if (machine.badTcpText)
            check.findings.push_back({FindingKind::NoTcpPort,
                                      "its tcp: field (\"" + *machine.badTcpText +
                                          "\") is not a port from 1 to 65535: it is probed by ping alone",
                                      "write a port from 1 to 65535 after tcp:, or leave the field out"});
        check.to = DestinationOf(table, machine);
        if (!check.to) {
            check.findings.push_back(
                machine.wakeText
                    ? Finding{FindingKind::NoDestination,
                              "its wake: field (\"" + *machine.wakeText + "\") is not an IPv4 address: no packet is sent",
                              "write its subnet's broadcast address or its own address after wake:"}
                    : Finding{FindingKind::NoDestination,
                              "the broadcast line (\"" + table.broadcastText +
                                  "\") is not an IPv4 address: no packet is sent",
                              "write the broadcast address of its network there, or 255.255.255.255"});
        } else {
            Route(machine, addresses[i], host, check);
            Reach(machine, addresses[i], host, check);
        }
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
    std::vector<std::optional<Ipv4Number>> addresses;
    for (const Machine& machine : table.machines) {
        addresses.push_back(machine.address);
        const std::optional<Ipv4Bytes> to = DestinationOf(table, machine);
        if (to && *to != kLimitedBroadcast && !host.routes.count(*to)) host.routes[*to] = net.RouteTo(*to);
    }
    const std::vector<std::optional<MacBytes>> answered =
        addresses.empty() ? std::vector<std::optional<MacBytes>>{} : net.AnsweredFromEach(addresses);
    return CheckMachines(table, host, answered);
}

int PrintCheck(const MachineTable& table, const std::vector<MachineCheck>& checks, std::ostream& out) {
    std::size_t findings = 0, machinesWith = 0;
    for (std::size_t i = 0; i < table.machines.size() && i < checks.size(); ++i) {
        const Machine& machine = table.machines[i];
        const MachineCheck& check = checks[i];
        out << EscapedField(machine.name) << ' ' << EscapedField(machine.ip) << ' ' << EscapedField(machine.mac)
            << ": ";
        if (!check.to) {
            out << "no packet";
        } else {
            out << "to " << Text(*check.to);
            if (check.leavesBy.empty()) out << ", by no card";
            for (std::size_t k = 0; k < check.leavesBy.size(); ++k)
                out << (k == 0 ? " by " : ", ") << CardText(check.leavesBy[k]);
            if (check.gateway) out << " via " << Text(*check.gateway);
            if (check.byDefaultRoute) out << " (the default route)";
        }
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
            << (machinesWith == 1 ? " machine.\n" : " machines.\n");
    out.flush();
    return findings == 0 ? kExitOk : kExitNotAllAwake;
}

std::string BlockingFindingsMessage(const MachineTable& table, const std::vector<MachineCheck>& checks,
                                    const std::string& checkCommand, std::size_t lines) {
    std::vector<std::string> said;
    for (std::size_t i = 0; i < table.machines.size() && i < checks.size(); ++i)
        for (const Finding& finding : checks[i].findings)
            // A destination that is no address was told at load already.
            if (finding.Blocks() && finding.kind != FindingKind::NoDestination) said.push_back(table.machines[i].name + ": " + finding.words);
    if (said.empty()) return {};
    std::string text = "These packets cannot reach their machines (" + checkCommand + " says more):";
    for (std::size_t k = 0; k < said.size() && k < lines; ++k) text += "\n" + said[k];
    if (said.size() > lines) text += "\nand " + std::to_string(said.size() - lines) + " more";
    return text;
}
