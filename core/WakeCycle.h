#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/Network.h"
#include "inventory/Machines.h"
#include "inventory/Platform.h"

// Where one machine stands in the user's wake cycle. Marked and Waking look
// alike on screen (yellow); only Waking rows were sent a packet in this
// cycle and are waited for.
enum class RowState { Asleep, Marked, Waking, Awake };

// Indices of the status pictures; a row shows the picture of its state.
enum StatusPicture : int { ImageAwake = 0, ImageAsleep = 1, ImageMarked = 2 };
StatusPicture PictureOf(RowState state);

// The rules of the wake cycle, kept apart from any window: a window forwards
// its events here and then shows what this says (pictures, elapsed times,
// whether it is waking: timer on, both buttons off).
class WakeCycle {
public:
    // Rows start awake or asleep by the machines' statuses. The wake
    // destination is the loaded broadcast address, fixed from here on.
    explicit WakeCycle(MachineTable table);

    std::size_t RowCount() const { return rows_.size(); }
    const MachineTable& Table() const { return table_; }
    const Machine& MachineAt(std::size_t row) const { return table_.machines.at(row); }
    RowState State(std::size_t row) const { return rows_.at(row).state; }
    StatusPicture Picture(std::size_t row) const { return PictureOf(State(row)); }
    // Days from the row's last packet to its last unanswered probe; nothing
    // until a tick has found it silent. Kept once the machine answers.
    std::optional<double> Elapsed(std::size_t row) const { return rows_.at(row).elapsed; }

    // Machines sent a packet in this cycle that have not answered yet.
    int PendingWakes() const;
    // The window polls and refuses input while machines are pending.
    bool Waking() const { return PendingWakes() > 0; }
    // A Wake pass is under way (it may take a while when it is paced); the
    // window refuses input meanwhile and starts polling after it.
    bool Sending() const { return sending_; }

    enum class ClickEffect { Ignored, Toggled, ClearSelection };
    // A click on a row: marks an asleep machine or unmarks a marked one;
    // nothing while machines are pending; an awake row only loses the
    // selection.
    ClickEffect Click(std::size_t row);
    // Marks every asleep machine.
    void Rest();
    // Sends every marked machine its packet, in row order, telling each
    // failure as it happens. A malformed MAC also asks the program to end,
    // once the pass is over.
    void Wake(Network& net, Platform& platform);
    // The same pass in steps, for a window that sends without blocking: the
    // rows to send to, in order (the destination is WakeDestination()); then
    // each row's outcome as it is known; then the end of the pass.
    std::vector<std::size_t> BeginWake();
    void WakeSent(std::size_t row, const WakeOutcome& outcome, Platform& platform);
    void EndWake() { sending_ = false; }
    const Ipv4Bytes& WakeDestination() const { return wakeDestination_; }

    // The rows a tick probes, or nothing when a tick's probes are still out
    // (ticks never overlap) or no row is marked.
    std::optional<std::vector<std::size_t>> BeginTick();
    // The two-probe rule's answers for the rows BeginTick gave: answering
    // machines turn awake, silent waking ones get their elapsed time.
    void EndTick(const std::vector<std::size_t>& rows, const std::vector<bool>& answered, double now);

private:
    struct Row {
        RowState state = RowState::Asleep;
        std::optional<double> elapsed;
    };
    static bool IsMarked(RowState state) { return state == RowState::Marked || state == RowState::Waking; }

    MachineTable table_;
    Ipv4Bytes wakeDestination_{};
    std::vector<Row> rows_;
    bool probing_ = false;
    bool sending_ = false;
};
