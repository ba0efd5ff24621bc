#include "core/ListProblems.h"

#include "core/Destinations.h"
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
            add("The address of " + machine.name + " (\"" + machine.ip +
                "\") is not an IPv4 address: it cannot be probed and shows as unknown.");
        if (machine.badTcpText)
            add("The tcp: field of " + machine.name + " (\"" + *machine.badTcpText +
                "\") is not a port from 1 to 65535: it is probed by ping alone.");
    }
    return text;
}
