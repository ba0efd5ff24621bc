/*
 * Finds the awake machines that answered from a MAC other than the one on their list line, and
 * words that for the user. The whole batch is looked up at once in the neighbour tables, IPv4
 * first and then IPv6, and each result is matched to its machine by position, so the order of the
 * machines must be kept throughout.
 */
#include "core/AnsweringMac.h"

#include <cstdio>

#include "core/RowLooks.h"

std::string MacText(const MacBytes& mac) {
    // Twelve digits, five colons and the closing null: 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return std::string(text);
}

std::vector<std::optional<std::string>> OtherAnsweringMacs(const std::vector<const Machine*>& machines,
                                                           Network& net) {
    std::vector<std::optional<Ipv4Number>> addresses;
    addresses.reserve(machines.size());
    for (const Machine* machine : machines) addresses.push_back(machine->address);
    // One reading of the neighbour table for all: a tick in which thousands
    // answer must not read it once per machine.
    std::vector<std::optional<MacBytes>> answered = net.AnsweredFromEach(addresses);
    // IPv6 machines from the IPv6 table, read only when the list has any.
    std::vector<std::optional<Ipv6Host>> addresses6;
    bool anyIpv6 = false;
    for (const Machine* machine : machines) {
        addresses6.push_back(machine->address6);
        anyIpv6 = anyIpv6 || machine->address6;
    }
    if (anyIpv6) {
        const std::vector<std::optional<MacBytes>> answered6 = net.AnsweredFromEach6(addresses6);
        // An IPv6 machine takes its answer from this table alone, even when that is nothing.
        for (std::size_t i = 0; i < answered.size() && i < answered6.size(); ++i)
            if (addresses6[i]) answered[i] = answered6[i];
    }
    std::vector<std::optional<std::string>> other(machines.size());
    for (std::size_t i = 0; i < machines.size() && i < answered.size(); ++i) {
        // Compared as bytes, so a difference in spelling alone is not reported.
        const std::optional<MacBytes> listed = ParseMac(machines[i]->mac);
        if (listed && answered[i] && *answered[i] != *listed) other[i] = MacText(*answered[i]);
    }
    return other;
}

std::string AwakeWords(const std::optional<std::string>& otherMac) {
    std::string words = StateWord(RowState::Awake);
    if (otherMac) words += " (answers from MAC " + *otherMac + ", not the list's)";
    return words;
}
