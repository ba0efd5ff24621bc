#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/MachineState.h"
#include "core/Platform.h"
#include "core/RowLooks.h"
#include "core/WakeFailures.h"
#include "inventory/Machines.h"
#include "inventory/WakeOutcome.h"

// The rules of the wake cycle, kept apart from any window: which input is
// accepted when, what a packet sent or a probe answered changes, when
// polling runs, elapsed times. A window shows what this says; CycleRunner
// drives it over a network.
class WakeCycle {
public:
    // Rows start awake or asleep as the load's probe found the machines
    // (`states`, in the machines' order; a machine without one is asleep).
    // The wake destination is the loaded broadcast address, fixed from here
    // on. The table is kept as read; what the cycle finds is kept per row.
    explicit WakeCycle(MachineTable table, const std::vector<MachineState>& states = {});

    std::size_t RowCount() const { return rows_.size(); }
    const MachineTable& Table() const { return table_; }
    const Machine& MachineAt(std::size_t row) const { return table_.machines.at(row); }
    RowState State(std::size_t row) const { return rows_.at(row).state; }
    // An asleep row the last probe could not ask has the unknown picture.
    StatusPicture Picture(std::size_t row) const { return PictureOf(State(row), Unknown(row)); }
    // The last probe of the row's machine could not ask: "asleep" may be wrong.
    bool Unknown(std::size_t row) const { return rows_.at(row).unknown; }
    // Days from the row's last packet to its last unanswered probe; nothing
    // until a tick has found it silent. Kept once the machine answers.
    std::optional<double> Elapsed(std::size_t row) const;
    // The row's state in words for a screen reader and a tooltip: its state
    // word, or "unknown" for a machine the last probe could not ask.
    std::string Described(std::size_t row) const;
    // What an awake row's machine answered from, when not the list's MAC.
    void NoteAnsweredFrom(std::size_t row, std::optional<std::string> otherMac);
    // The elapsed time of a row still waited for, as a screen reader says it;
    // nothing for other rows.
    std::optional<double> WaitedFor(std::size_t row) const;

    // Machines sent a packet in this cycle that have not answered yet.
    int PendingWakes() const;
    bool Waking() const { return PendingWakes() > 0; }
    // A Wake pass is under way (it may take a while when it is paced).
    bool Sending() const { return sending_; }
    // Clicks, Rest and Wake are taken only while nothing is pending or being
    // sent: the buttons are enabled exactly then.
    bool AcceptsInput() const { return !Waking() && !sending_; }
    // The window polls while machines are pending and the pass is over.
    bool Polls() const { return Waking() && !sending_; }

    enum class ClickEffect { Ignored, Toggled, ClearSelection };
    // A click on a row: marks an asleep machine or unmarks a marked one; an
    // awake row only loses the selection. Nothing while input is refused.
    ClickEffect Click(std::size_t row);
    // Marks every asleep machine; false (nothing done) while input is refused.
    bool Rest();

    // A Wake pass in steps: the rows to send to, in order (where each
    // packet goes is core/Destinations.h's to say), or nothing while input
    // is refused; then each row's outcome as it is known, stamped with the
    // monotonic time `now` (seconds); then the end of the pass, which gives
    // what is to be told.
    std::optional<std::vector<std::size_t>> BeginWake();
    void WakeSent(std::size_t row, const WakeOutcome& outcome, double now);
    // What a pass leaves to tell, once every packet of it is out (no box
    // holds one back): its failures in order (FailureNotices and
    // FailureLines say them), and whether the program is to end (a
    // malformed MAC).
    struct PassEnd {
        std::vector<WakeFailure> failures;
        bool terminate = false;
    };
    PassEnd EndWake();
    // Rows a pass left marked, their packets not sent, turn asleep: a script
    // waits only for the machines it sent packets to. Not while a pass is
    // being sent.
    void UnmarkUnsent();

    // A pending row let go ("Stop waiting"): it turns asleep again, keeps its
    // elapsed time, and no longer counts; with none left pending the waiting
    // ends. Only pending rows, and not while a pass is being sent.
    bool CanStopWaiting(std::size_t row) const;
    bool StopWaiting(std::size_t row);

    // The rows a tick probes, or nothing when a tick's probes are still out
    // (ticks never overlap) or no row is marked.
    std::optional<std::vector<std::size_t>> BeginTick();
    // The two-probe rule's answers for the rows BeginTick gave (missing
    // answers count as unknown): answering machines turn awake, the others
    // waiting get their elapsed time up to `now` (monotonic seconds). True
    // when the last pending machine answered: every woken machine is up.
    bool EndTick(const std::vector<std::size_t>& rows, const std::vector<ProbeAnswer>& answers, double now);
    bool Ticking() const { return probing_; }

private:
    struct Row {
        RowState state = RowState::Asleep;
        std::optional<double> elapsedSeconds;
        bool unknown = false;
        std::optional<std::string> otherMac;  // answered from, when not the list's
        double wakeTime = 0.0;                 // monotonic seconds of its last packet sent
    };
    static bool IsMarked(RowState state) { return state == RowState::Marked || state == RowState::Waking; }

    MachineTable table_;
    std::vector<Row> rows_;
    bool probing_ = false;
    bool sending_ = false;
    bool endRequested_ = false;
    std::vector<WakeFailure> failures_;  // of the pass under way
};
