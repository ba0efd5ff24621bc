#include "core/Destinations.h"

#include <algorithm>

#include "core/Isolation.h"
#include "core/WakeFailures.h"

std::string WakeAddressRefusal(const std::string& wakeText) {
    return LooksIpv6(wakeText) ? Ipv6RefusalWords(ReadIpv6WakeAddress(wakeText).refusal) : "not an IPv4 address";
}

std::optional<Ipv4Bytes> DestinationOf(const MachineTable& table, const Machine& machine) {
    if (machine.wakeText) return machine.wakeAddress;
    if (machine.Ipv6() || !table.broadcastValid) return std::nullopt;
    return table.broadcastAddress;
}

std::optional<Ipv6Host> Ipv6DestinationOf(const Machine& machine) {
    if (machine.wakeText) return machine.wakeAddress6;
    if (!machine.Ipv6()) return std::nullopt;
    // A link-local address is one link's: the group is asked on that link
    // alone. Any other, and an address that names none, on every link.
    Ipv6Host group{kAllNodes, {}};
    if (machine.address6 && machine.address6->LinkLocal()) group.zone = machine.address6->zone;
    return group;
}

WakeOutcome UnsentOutcome(const Machine& machine) {
    return {machine.wakeText ? WakeOutcome::Result::NoWakeAddress : WakeOutcome::Result::NoDestination, 0};
}

WakeRoute RouteOf(const MachineTable& table, const Machine& machine) {
    WakeRoute route;
    route.via = machine.via;
    // A field that says nothing it can mean sends nothing, whatever else
    // the line says: no packet the machine did not ask for.
    if (machine.badPassword) route.refused = WakeOutcome{WakeOutcome::Result::BadPassword, 0};
    else if (machine.badPortText) route.refused = WakeOutcome{WakeOutcome::Result::BadPort, 0};
    else if (machine.badViaText) route.refused = WakeOutcome{WakeOutcome::Result::BadVia, 0};
    if (route.refused) return route;
    // A frame out of a card that is named needs no address.
    if (machine.via.frame && !machine.via.card.empty()) return route;
    if (machine.via.frame && !machine.wakeText && machine.Ipv6()) {
        // A frame knows no IP: an IPv6 machine's leaves by its zone's card,
        // or, as the IPv4 broadcast's copies, by each card that can broadcast.
        const std::optional<Ipv6Host> group = Ipv6DestinationOf(machine);
        if (!group->zone.empty()) route.via.card = group->zone;
        else route.to = Ipv4Bytes{255, 255, 255, 255};
        return route;
    }
    route.to = DestinationOf(table, machine);
    if (!route.to) route.to6 = Ipv6DestinationOf(machine);
    // A frame to an IPv6 wake: address goes out of each card that can
    // broadcast, as the IPv4 broadcast's copies.
    if (route.to6 && machine.via.frame) {
        route.to6.reset();
        route.to = Ipv4Bytes{255, 255, 255, 255};
    }
    if (!route.to && !route.to6) route.refused = UnsentOutcome(machine);
    return route;
}

std::vector<DestinationRun> RunsByDestination(const std::vector<WakeRoute>& routes) {
    // Datagrams, frames and packets not sent are each cut into runs apart,
    // so that a list that mixes frames in among its datagrams still sends
    // its datagrams in one run per destination, not one per line.
    std::vector<DestinationRun> runs;
    // IPv6 datagrams are a kind of their own too: a list that mixes the
    // families line by line sends each family's in one run per destination.
    std::optional<std::size_t> last[4];  // the latest run of each kind
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const WakeRoute& route = routes[i];
        const std::size_t kind = route.refused ? 2 : route.via.frame ? 1 : route.to6 ? 3 : 0;
        const DestinationRun* run = last[kind] ? &runs[*last[kind]] : nullptr;
        const bool same = run && run->to == route.to && run->to6 == route.to6 && run->via == route.via &&
                          (!route.refused || run->refused->result == route.refused->result);
        if (!same) {
            last[kind] = runs.size();
            runs.push_back({route.to, {}, route.via, route.refused, route.to6});
        }
        runs[*last[kind]].items.push_back(i);
    }
    return runs;
}

bool AsksForFrames(const MachineTable& table) {
    return std::any_of(table.machines.begin(), table.machines.end(), [](const Machine& m) { return m.via.frame; });
}

std::string DestinationProblems(const MachineTable& table) {
    std::string text;
    const auto& machines = table.machines;
    // A frame out of a card that is named goes to no address.
    // IPv6 machines without a wake: field go to the all-nodes group, so a
    // list of them alone needs no broadcast line.
    const bool reliedOn = std::any_of(machines.begin(), machines.end(), [](const Machine& m) {
        return !m.wakeText && !m.Ipv6() && !m.BadWakeField() && !(m.via.frame && !m.via.card.empty());
    });
    if (!table.broadcastValid && reliedOn) text = BroadcastLineMessage(table.broadcastText);
    for (const Machine& machine : machines) {
        if (!machine.wakeText || machine.wakeAddress || machine.wakeAddress6) continue;
        if (!text.empty()) text += '\n';
        text += "The wake address of " + IsolatedInMessage(machine.name) + " (\"" + IsolatedInMessage(*machine.wakeText) +
                "\") is " + WakeAddressRefusal(*machine.wakeText) + ": its wake packet will not be sent.";
    }
    return text;
}
