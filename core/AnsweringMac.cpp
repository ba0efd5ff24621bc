#include "core/AnsweringMac.h"

#include <cstdio>

#include "core/RowLooks.h"

std::optional<std::string> OtherAnsweringMac(const Machine& machine, Network& net) {
    const std::optional<MacBytes> listed = ParseMac(machine.mac);
    if (!listed) return std::nullopt;
    const std::optional<MacBytes> answered = net.AnsweredFrom(machine.ip);
    if (!answered || *answered == *listed) return std::nullopt;
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", (*answered)[0], (*answered)[1], (*answered)[2],
                  (*answered)[3], (*answered)[4], (*answered)[5]);
    return std::string(text);
}

std::string AwakeWords(const Machine& machine) {
    std::string words = StateWord(RowState::Awake);
    if (machine.otherMac) words += " (answers from MAC " + *machine.otherMac + ", not the list's)";
    return words;
}
