#include "core/Destinations.h"

#include <algorithm>

#include "core/Isolation.h"
#include "core/WakeFailures.h"

std::optional<Ipv4Bytes> DestinationOf(const MachineTable& table, const Machine& machine) {
    if (machine.wakeText) return machine.wakeAddress;
    if (!table.broadcastValid) return std::nullopt;
    return table.broadcastAddress;
}

WakeOutcome UnsentOutcome(const Machine& machine) {
    return {machine.wakeText ? WakeOutcome::Result::NoWakeAddress : WakeOutcome::Result::NoDestination, 0};
}

std::vector<DestinationRun> RunsByDestination(const std::vector<std::optional<Ipv4Bytes>>& destinations) {
    std::vector<DestinationRun> runs;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        if (runs.empty() || runs.back().to != destinations[i]) runs.push_back({destinations[i], {}});
        runs.back().items.push_back(i);
    }
    return runs;
}

std::string DestinationProblems(const MachineTable& table) {
    std::string text;
    const auto& machines = table.machines;
    const bool reliedOn = std::any_of(machines.begin(), machines.end(), [](const Machine& m) { return !m.wakeText; });
    if (!table.broadcastValid && reliedOn) text = BroadcastLineMessage(table.broadcastText);
    for (const Machine& machine : machines) {
        if (!machine.wakeText || machine.wakeAddress) continue;
        if (!text.empty()) text += '\n';
        text += "The wake address of " + IsolatedInMessage(machine.name) + " (\"" + IsolatedInMessage(*machine.wakeText) +
                "\") is not an IPv4 address: its wake packet will not be sent.";
    }
    return text;
}
