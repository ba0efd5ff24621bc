#include "core/AnsweringMac.h"

#include <cstdio>

#include "core/RowLooks.h"

std::string MacText(const MacBytes& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return std::string(text);
}

std::optional<std::string> OtherAnsweringMac(const Machine& machine, Network& net) {
    const std::optional<MacBytes> listed = ParseMac(machine.mac);
    if (!listed) return std::nullopt;
    const std::optional<MacBytes> answered = net.AnsweredFrom(machine.ip);
    if (!answered || *answered == *listed) return std::nullopt;
    return MacText(*answered);
}

std::string AwakeWords(const Machine& machine) {
    std::string words = StateWord(RowState::Awake);
    if (machine.otherMac) words += " (answers from MAC " + *machine.otherMac + ", not the list's)";
    return words;
}
