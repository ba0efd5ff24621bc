#include "core/ListProblems.h"

#include "core/Destinations.h"
#include "core/Isolation.h"
#include "core/ListCheck.h"

bool HasProbeAddress(const Machine& machine) {
    return machine.address.has_value();
}

ProbeAnswer AnswerFor(const Machine& machine, ProbeAnswer probed) {
    return HasProbeAddress(machine) ? probed : ProbeAnswer::Unknown;
}

std::string ListProblems(const MachineTable& table) {
    std::string text = DestinationProblems(table);
    const auto add = [&text](const std::string& line) {
        if (!text.empty()) text += '\n';
        text += line;
    };
    if (std::optional<Finding> line = MachineLikeBroadcastLine(table)) {
        line->words.front() = 'T';
        line->hint.front() = 'W';
        add(line->words + ". " + line->hint + ".");
    }
    for (const Machine& machine : table.machines) {
        if (!HasProbeAddress(machine))
            add("The address of " + IsolatedInMessage(machine.name) + " (\"" + IsolatedInMessage(machine.ip) + "\") " +
                (NamesLimitedBroadcast(machine.ip) ? "is every network's broadcast address, no machine's"
                                                   : "is not an IPv4 address") +
                ": it cannot be probed and shows as unknown.");
        if (machine.badTcpText)
            add("The tcp: field of " + IsolatedInMessage(machine.name) + " (\"" + IsolatedInMessage(*machine.badTcpText) +
                "\") is not a port from 1 to 65535: it is probed by ping alone.");
    }
    return text;
}
