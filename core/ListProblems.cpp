/*
 * Turns what is wrong with a loaded machine list into plain text for the user, each function
 * returning an empty string when it has nothing to tell. The text is built from the table's own
 * fields and from the checks of other modules, and nothing is changed or sent. Names, addresses,
 * field texts and paths taken from the list go through IsolatedInMessage before they are put into
 * a sentence.
 */
#include "core/ListProblems.h"

#include <algorithm>

#include "core/Destinations.h"
#include "core/Isolation.h"
#include "core/ListCheck.h"
#include "core/MachineState.h"

// A zero otherSeparator means there is nothing to explain; a value other than ';' is reported as
// tabs.
std::string NoMachinesReason(const MachineTable& table) {
    if (!table.otherSeparator) return {};
    return std::string("Its lines hold ") + (table.otherSeparator == ';' ? "semicolons" : "tabs") +
           ": the fields of a machine (name,MAC,IP) must be separated by commas.";
}

// Problems are gathered in full first and cut to `lines` at the end, so the order of the steps
// decides what stays visible: those of the whole list come before those of single machines.
std::string ListProblems(const MachineTable& table, const std::string& checkCommand, const std::string& frameRefusal,
                         std::size_t lines) {
    std::vector<std::string> said;
    // Once for the list, whatever the number of machines it holds back.
    if (!frameRefusal.empty() && AsksForFrames(table)) said.push_back(frameRefusal);
    // One line each: the broadcast line, then every wake: field.
    const std::string destinations = DestinationProblems(table);
    // When no newline is left, find gives npos and min turns it into the size, so the last line is
    // taken whole and the loop ends. "a\nb" gives "a" and "b"; an empty text gives no entry.
    for (std::size_t from = 0; from < destinations.size();) {
        const std::size_t end = std::min(destinations.find('\n', from), destinations.size());
        said.push_back(destinations.substr(from, end - from));
        from = end + 1;
    }
    // The first letters are overwritten, not upper-cased: both texts must be non-empty and begin
    // with these same letters, or the sentence is garbled.
    if (std::optional<Finding> line = MachineLikeBroadcastLine(table)) {
        line->words.front() = 'T';
        line->hint.front() = 'W';
        said.push_back(line->words + ". " + line->hint + ".");
    }
    // The tests are independent, so one machine can add several entries, each counting towards the
    // limit.
    for (const Machine& machine : table.machines) {
        if (!HasProbeAddress(machine))
            said.push_back("The address of " + IsolatedInMessage(machine.name) + " (\"" +
                           IsolatedInMessage(machine.ip) + "\") " + NoProbeAddressWords(machine) +
                           ": it cannot be probed and shows as unknown.");
        if (machine.badTcpText)
            said.push_back("The tcp: field of " + IsolatedInMessage(machine.name) + " (\"" +
                           IsolatedInMessage(*machine.badTcpText) +
                           "\") is not a port from 1 to 65535: it is probed by ping alone.");
        // The password's text is never shown, not even a wrong one: it may
        // be the secret with a slip in it.
        if (machine.badPassword)
            said.push_back("The password: field of " + IsolatedInMessage(machine.name) +
                           " is neither six bytes written as a MAC nor four as an IPv4 address: its wake packet "
                           "will not be sent.");
        if (machine.badPortText)
            said.push_back("The port: field of " + IsolatedInMessage(machine.name) + " (\"" +
                           IsolatedInMessage(*machine.badPortText) +
                           "\") is not a port from 1 to 65535: its wake packet will not be sent.");
        if (machine.badViaText)
            said.push_back("The via: field of " + IsolatedInMessage(machine.name) + " (\"" +
                           IsolatedInMessage(*machine.badViaText) +
                           "\") is neither ether nor ether:IFACE: its wake packet will not be sent.");
    }
    std::string text;
    // With seven entries and a limit of five, five are shown and "and 2 more" follows.
    for (std::size_t k = 0; k < said.size() && k < lines; ++k) text += (k == 0 ? "" : "\n") + said[k];
    if (said.size() > lines)
        text += "\nand " + std::to_string(said.size() - lines) + " more (" + checkCommand + " lists them all)";
    return text;
}

std::string PasswordExposure(const MachineTable& table, const std::string& path) {
    // Both conditions are needed: a readable list without passwords gives no warning.
    if (!table.readableByOthers || !table.HoldsPasswords()) return {};
    return IsolatedInMessage(path) + " holds wake passwords and can be read by other users: chmod 600 " +
           IsolatedInMessage(path);
}
