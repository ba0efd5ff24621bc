#include "core/Commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/AnsweringMac.h"
#include "core/CycleRunner.h"
#include "core/Destinations.h"
#include "core/ListProblems.h"
#include "core/ListCheck.h"
#include "core/RowLooks.h"
#include "core/StartUp.h"
#include "core/WakeFailures.h"

namespace {

constexpr double kPollSeconds = std::chrono::duration<double>(kPollInterval).count();

}  // namespace

std::string EscapedField(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (byte < 0x20 || byte == 0x7F) out += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
        else out += c;
    }
    return out;
}

int PrintStatus(const MachineTable& table, std::ostream& out) {
    bool allAwake = true;
    bool anyUnknown = false;
    for (const Machine& machine : table.machines) {
        const bool awake = machine.status == kStatusAlive;
        allAwake = allAwake && awake;
        anyUnknown = anyUnknown || (!awake && machine.unknown);
        const std::string word =
            awake ? AwakeWords(machine) : machine.unknown ? kUnknownWord : StateWord(RowState::Asleep);
        out << EscapedField(machine.name) << '\t' << EscapedField(machine.ip) << '\t' << word << '\n';
    }
    out.flush();
    if (anyUnknown) return kExitUnknown;
    return allAwake ? kExitOk : kExitNotAllAwake;
}

int WakeFromList(const MachineTable& table, const WakeRequest& request, Network& net, Pause& pause, std::ostream& out,
                 std::ostream& err) {
    std::vector<std::size_t> chosen;
    if (request.all) {
        for (std::size_t i = 0; i < table.machines.size(); ++i) chosen.push_back(i);
    } else {
        const bool inUtf8 = table.namesUtf8 && request.utf8Names.size() == request.names.size();
        for (const std::string& name : inUtf8 ? request.utf8Names : request.names) {
            const std::size_t before = chosen.size();
            for (std::size_t i = 0; i < table.machines.size(); ++i)
                if (table.machines[i].name == name) chosen.push_back(i);
            if (chosen.size() == before) {
                err << "rousefleet: no machine named \"" << name << "\" in the list\n";
                return kExitUsage;
            }
        }
        // A name given twice wakes its machine once.
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    }

    std::vector<std::string> macs;
    for (const std::size_t i : chosen) macs.push_back(table.machines[i].mac);
    const double sentAt = pause.Seconds();
    // One paced pass per destination; a text that names no address sends
    // nothing anywhere.
    std::vector<std::optional<Ipv4Bytes>> destinations;
    for (const std::size_t i : chosen) destinations.push_back(DestinationOf(table, table.machines[i]));
    std::vector<WakeOutcome> outcomes;
    for (const std::size_t i : chosen) outcomes.push_back(UnsentOutcome(table.machines[i]));
    for (const DestinationRun& run : RunsByDestination(destinations)) {
        if (!run.to) continue;
        std::vector<std::string> runMacs;
        for (const std::size_t k : run.items) runMacs.push_back(macs[k]);
        const std::vector<WakeOutcome> sent = net.WakeAllNow(runMacs, *run.to);
        for (std::size_t j = 0; j < run.items.size(); ++j)
            outcomes[run.items[j]] = j < sent.size() ? sent[j] : WakeOutcome{WakeOutcome::Result::SendFailed, 0};
    }
    bool allSent = true;
    std::vector<std::size_t> woken;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const Machine& machine = table.machines[chosen[k]];
        const WakeOutcome outcome = k < outcomes.size() ? outcomes[k] : WakeOutcome{WakeOutcome::Result::SendFailed, 0};
        if (outcome.result == WakeOutcome::Result::MalformedMac) err << "MAC format error " << machine.mac << '\n';
        if (outcome.Sent()) {
            woken.push_back(chosen[k]);
        } else {
            err << "MP failed to " << machine.mac << " (" << machine.name << ": " << FailureReason(outcome) << ")\n";
            allSent = false;
        }
    }
    err.flush();
    if (!request.waitSeconds) return allSent ? kExitOk : kExitNotAllAwake;

    const double deadline = sentAt + std::max(0, *request.waitSeconds);
    double nextPoll = std::min(sentAt + kPollSeconds, deadline);
    std::vector<bool> unknown(table.machines.size(), false);  // by the last poll
    // Nothing sent, nothing to wait for.
    while (!woken.empty()) {
        pause.Until(nextPoll);
        std::vector<ProbeTarget> targets;
        for (const std::size_t i : woken) targets.push_back(table.machines[i].Target());
        const std::vector<ProbeAnswer> answers =
            targets.empty() ? std::vector<ProbeAnswer>{} : net.ProbeAllNow(targets).answers;
        const long elapsed = std::lround(pause.Seconds() - sentAt);
        std::vector<std::size_t> still;
        for (std::size_t k = 0; k < woken.size(); ++k) {
            const Machine& machine = table.machines[woken[k]];
            const ProbeAnswer answer = AnswerFor(machine, k < answers.size() ? answers[k] : ProbeAnswer::Unknown);
            unknown[woken[k]] = answer == ProbeAnswer::Unknown;
            if (answer == ProbeAnswer::Answered)
                out << EscapedField(machine.name) << '\t' << EscapedField(machine.ip) << '\t' << StateWord(RowState::Awake)
                    << " after " << elapsed << " s\n";
            else
                still.push_back(woken[k]);
        }
        out.flush();
        woken = std::move(still);
        if (nextPoll >= deadline) break;
        nextPoll = std::min(nextPoll + kPollSeconds, deadline);
    }
    const long waited = std::lround(deadline - sentAt);
    for (const std::size_t i : woken)
        out << EscapedField(table.machines[i].name) << '\t' << EscapedField(table.machines[i].ip) << '\t'
            << (unknown[i] ? kUnknownWord : StateWord(RowState::Asleep)) << " after " << waited
            << " s\n";
    out.flush();
    return allSent && woken.empty() ? kExitOk : kExitNotAllAwake;
}

int RunScriptCommand(ScriptCommand command, const WakeRequest& request, const std::string& listFile,
                     Platform& console, Network& net, Pause& pause, std::ostream& out, std::ostream& err) {
    // Asked about every machine of a list that has none, a script would
    // otherwise hear "all fine".
    const auto noMachines = [&](const LoadResult& loaded) {
        if (!loaded.table.machines.empty()) return false;
        err << "rousefleet: no machines in " << listFile << '\n';
        err.flush();
        return true;
    };
    if (command == ScriptCommand::Status) {
        const LoadResult loaded = StartUp(console, net, listFile);
        if (loaded.failure) {
            console.ShowMessage(loaded.failure->message);
            return kExitUnreadableList;
        }
        if (noMachines(loaded)) return kExitUnreadableList;
        return PrintStatus(loaded.table, out);
    }
    if (!net.Start()) console.ShowMessage("winsock init failed");
    // Nothing is probed before the packets leave.
    const auto unprobed = [](const std::vector<ProbeTarget>& targets) {
        return std::vector<ProbeAnswer>(targets.size(), ProbeAnswer::Silent);
    };
    const LoadResult loaded = LoadListFile(listFile, unprobed);
    if (loaded.failure) {
        console.ShowMessage(loaded.failure->message);
        return kExitUnreadableList;
    }
    if ((request.all || command == ScriptCommand::Check) && noMachines(loaded)) return kExitUnreadableList;
    // The check says all there is to say about the list itself.
    if (command == ScriptCommand::Check) return PrintCheck(loaded.table, CheckAgainst(loaded.table, net), out);
    TellBrokenBroadcastLine(loaded, console);
    return WakeFromList(loaded.table, request, net, pause, out, err);
}
