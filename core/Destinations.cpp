#include "core/Destinations.h"

#include <algorithm>

#include "core/Isolation.h"
#include "core/WakeFailures.h"

std::string WakeAddressRefusal(const std::string& wakeText) {
    return LooksIpv6(wakeText) ? Ipv6RefusalWords(ReadIpv6WakeAddress(wakeText).refusal) : "not an IPv4 address";
}

std::optional<Ipv4Bytes> DestinationOf(const MachineTable& table, const Machine& machine) {
    if (machine.wakeText) return machine.wakeAddress;
    if (!table.broadcastValid) return std::nullopt;
    return table.broadcastAddress;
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
    route.to = DestinationOf(table, machine);
    if (!route.to) route.refused = UnsentOutcome(machine);
    return route;
}

std::vector<DestinationRun> RunsByDestination(const std::vector<WakeRoute>& routes) {
    // Datagrams, frames and packets not sent are each cut into runs apart,
    // so that a list that mixes frames in among its datagrams still sends
    // its datagrams in one run per destination, not one per line.
    std::vector<DestinationRun> runs;
    std::optional<std::size_t> last[3];  // the latest run of each kind
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const WakeRoute& route = routes[i];
        const std::size_t kind = route.refused ? 2 : route.via.frame ? 1 : 0;
        const DestinationRun* run = last[kind] ? &runs[*last[kind]] : nullptr;
        const bool same = run && run->to == route.to && run->via == route.via &&
                          (!route.refused || run->refused->result == route.refused->result);
        if (!same) {
            last[kind] = runs.size();
            runs.push_back({route.to, {}, route.via, route.refused});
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
