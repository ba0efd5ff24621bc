#include "core/Commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/TerminalText.h"
#include "core/AnsweringMac.h"
#include "core/CycleRunner.h"
#include "core/Destinations.h"
#include "core/ListProblems.h"
#include "core/ListCheck.h"
#include "core/NetworkStart.h"
#include "core/RowLooks.h"
#include "core/StartUp.h"
#include "core/WakeFailures.h"

namespace {

constexpr double kPollSeconds = std::chrono::duration<double>(kPollInterval).count();

}  // namespace

int PrintStatus(const MachineTable& table, const std::vector<MachineState>& states, std::ostream& out) {
    bool allAwake = true;
    bool anyUnknown = false;
    for (std::size_t i = 0; i < table.machines.size(); ++i) {
        const Machine& machine = table.machines[i];
        const MachineState state = i < states.size() ? states[i] : MachineState{};
        allAwake = allAwake && state.awake;
        anyUnknown = anyUnknown || (!state.awake && state.unknown);
        const std::string word = state.awake     ? AwakeWords(state.otherMac)
                                 : state.unknown ? kUnknownWord
                                                 : StateWord(RowState::Asleep);
        out << EscapedField(machine.name) << '\t' << EscapedField(machine.ip) << '\t' << word << '\n';
    }
    out.flush();
    if (anyUnknown) return kExitUnknown;
    return allAwake ? kExitOk : kExitNotAllAwake;
}

namespace {

// The wait as a view of the cycle: each machine that comes up is printed as
// it answers, with the seconds since its packet; one that answers from
// another MAC than the list's is told on `err` as a window's row says it.
class WaitView : public CycleView {
public:
    WaitView(Clock& clock, double sentAt, std::ostream& out, std::ostream& err)
        : clock_(clock), sentAt_(sentAt), out_(out), err_(err) {}
    // The runner's cycle, the same object through every Fill.
    void Watch(const WakeCycle& cycle) { cycle_ = &cycle; }
    void ShowRow(std::size_t) override {}
    void ShowWindowState() override {}
    void ShowRows() override {
        if (!cycle_) return;
        const WakeCycle& cycle = *cycle_;
        if (shown_.size() != cycle.RowCount()) shown_.assign(cycle.RowCount(), RowState::Asleep);
        const long elapsed = std::lround(clock_.Seconds() - sentAt_);
        for (std::size_t row = 0; row < cycle.RowCount(); ++row) {
            const RowState now = cycle.State(row);
            if (shown_[row] == RowState::Waking && now == RowState::Awake) {
                const Machine& machine = cycle.MachineAt(row);
                out_ << EscapedField(machine.name) << '\t' << EscapedField(machine.ip) << '\t'
                     << StateWord(RowState::Awake) << " after " << elapsed << " s\n";
                if (const std::string words = cycle.Described(row); words != StateWord(RowState::Awake))
                    err_ << EscapedField(machine.name) << ": " << words << '\n';
            }
            shown_[row] = now;
        }
        out_.flush();
        err_.flush();
    }

private:
    const WakeCycle* cycle_ = nullptr;
    Clock& clock_;
    double sentAt_;
    std::ostream& out_;
    std::ostream& err_;
    std::vector<RowState> shown_;
};

}  // namespace

int WakeFromList(const MachineTable& table, const WakeRequest& request, Platform& console, Network& net, Pause& pause,
                 std::ostream& out, std::ostream& err) {
    std::vector<std::size_t> chosen;
    if (request.all) {
        for (std::size_t i = 0; i < table.machines.size(); ++i) chosen.push_back(i);
    } else {
        const bool inUtf8 = table.namesUtf8 && request.utf8Names.size() == request.names.size();
        const std::vector<std::string>& names = inUtf8 ? request.utf8Names : request.names;
        for (std::size_t n = 0; n < names.size(); ++n) {
            // Its stand-in ("?") is no name: it must not wake a machine
            // that happens to be called so.
            const bool unwritable = !inUtf8 && n < request.unwritable.size() && request.unwritable[n];
            const std::size_t before = chosen.size();
            for (std::size_t i = 0; i < table.machines.size() && !unwritable; ++i)
                if (table.machines[i].name == names[n]) chosen.push_back(i);
            if (chosen.size() == before) {
                const bool spelt = unwritable && n < request.utf8Names.size();
                err << "rousefleet: no machine named \"" << TerminalText(spelt ? request.utf8Names[n] : names[n])
                    << "\" in the list\n";
                if (unwritable)
                    err << "rousefleet: the list is not UTF-8, and its code page cannot write this name; save the "
                           "list as UTF-8 to use it\n";
                return kExitUsage;
            }
        }
        // A name given twice wakes its machine once.
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    }

    // The window's pass and poll, each waited for: every machine starts
    // asleep (nothing was probed), the chosen ones are marked and sent.
    const double sentAt = pause.Seconds();
    WaitView view(pause, sentAt, out, err);
    // The pass's failures go where every other message of the script goes,
    // in the console's own encoding.
    CycleRunner runner(net, console, pause, view, RunBy::Script);
    view.Watch(runner.Cycle());
    runner.Fill(table);
    for (const std::size_t i : chosen) runner.Click(i);
    runner.Wake();
    err.flush();
    const WakeCycle& cycle = runner.Cycle();
    const bool allSent = cycle.PendingWakes() == static_cast<int>(chosen.size());
    if (!request.waitSeconds) return allSent ? kExitOk : kExitNotAllAwake;

    const double deadline = sentAt + std::max(0, *request.waitSeconds);
    double nextPoll = std::min(sentAt + kPollSeconds, deadline);
    // Nothing sent, nothing to wait for.
    while (runner.Polls()) {
        pause.Until(nextPoll);
        runner.Tick();
        if (nextPoll >= deadline) break;
        nextPoll = std::min(nextPoll + kPollSeconds, deadline);
    }
    const long waited = std::lround(deadline - sentAt);
    for (std::size_t row = 0; row < cycle.RowCount(); ++row) {
        if (cycle.State(row) != RowState::Waking) continue;
        out << EscapedField(table.machines[row].name) << '\t' << EscapedField(table.machines[row].ip) << '\t'
            << (cycle.Unknown(row) ? kUnknownWord : StateWord(RowState::Asleep)) << " after " << waited << " s\n";
    }
    out.flush();
    return allSent && !cycle.Waking() ? kExitOk : kExitNotAllAwake;
}

int RunScriptCommand(ScriptCommand command, const WakeRequest& request, const std::string& listFile,
                     Platform& console, Network& net, Pause& pause, std::ostream& out, std::ostream& err) {
    // Asked about every machine of a list that has none, a script would
    // otherwise hear "all fine".
    const auto noMachines = [&](const LoadResult& loaded) {
        if (!loaded.table.machines.empty()) return false;
        err << "rousefleet: no machines in " << TerminalText(listFile) << '\n';
        if (const std::string reason = NoMachinesReason(loaded.table); !reason.empty())
            err << "rousefleet: " << reason << '\n';
        err.flush();
        return true;
    };
    if (command == ScriptCommand::Status) {
        const LoadResult loaded = StartUp(console, net, listFile);
        if (loaded.failure) {
            console.ShowNotice({loaded.failure->message, loaded.failure->reason});
            return kExitUnreadableList;
        }
        if (noMachines(loaded)) return kExitUnreadableList;
        return PrintStatus(loaded.table, loaded.states, out);
    }
    StartNetwork(net, console);
    // Nothing is probed before the packets leave.
    const auto unprobed = [](const std::vector<ProbeTarget>& targets) {
        return std::vector<ProbeAnswer>(targets.size(), ProbeAnswer::Silent);
    };
    const LoadResult loaded = LoadListFile(listFile, unprobed);
    if (loaded.failure) {
        console.ShowNotice({loaded.failure->message, loaded.failure->reason});
        return kExitUnreadableList;
    }
    if ((request.all || command == ScriptCommand::Check) && noMachines(loaded)) return kExitUnreadableList;
    // The check says all there is to say about the list itself.
    if (command == ScriptCommand::Check) {
        if (const std::string exposed = PasswordExposure(loaded.table, loaded.path); !exposed.empty())
            console.ShowMessage(exposed);
        return PrintCheck(loaded.table, CheckAgainst(loaded.table, net), out);
    }
    TellListProblems(loaded, console, net);
    return WakeFromList(loaded.table, request, console, net, pause, out, err);
}
