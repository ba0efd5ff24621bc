/*
 * Keeps one Row per machine and moves it between Asleep, Marked, Waking and Awake. Clicks and Rest
 * mark rows; BeginWake, WakeSent and EndWake form a send pass in which a sent packet turns a row
 * Waking; BeginTick and EndTick form a polling round that turns answering rows Awake. sending_
 * holds from BeginWake to EndWake and, like a Waking row, closes input. Row numbers index rows_
 * and table_.machines alike, so both must keep the same length and order.
 */
#include "core/WakeCycle.h"

#include <algorithm>
#include <utility>

#include "core/AnsweringMac.h"
#include "core/Elapsed.h"

WakeCycle::WakeCycle(MachineTable table, const std::vector<MachineState>& states)
    : table_(std::move(table)), rows_(table_.machines.size()) {
    for (std::size_t i = 0; i < rows_.size() && i < states.size(); ++i) {
        rows_[i].state = states[i].awake ? RowState::Awake : RowState::Asleep;
        rows_[i].unknown = states[i].unknown;
        rows_[i].otherMac = states[i].otherMac;
    }
}

std::optional<double> WakeCycle::Elapsed(std::size_t row) const {
    const auto& seconds = rows_.at(row).elapsedSeconds;
    if (!seconds) return std::nullopt;
    return *seconds / kSecondsPerDay;
}

std::string WakeCycle::Described(std::size_t row) const {
    const RowState state = State(row);
    // An awake row is described before the unknown flag is looked at, so the flag never changes
    // its words.
    if (state == RowState::Awake) return AwakeWords(rows_[row].otherMac);
    std::string word = StateWord(state);
    // Red would say "asleep" where the probe could not ask.
    if (Unknown(row) && state == RowState::Asleep) word = kUnknownWord;
    else if (Unknown(row) && state == RowState::Waking) word += std::string(", ") + kUnknownWord;
    return word;
}

void WakeCycle::NoteAnsweredFrom(std::size_t row, std::optional<std::string> otherMac) {
    if (row < rows_.size() && rows_[row].state == RowState::Awake) rows_[row].otherMac = std::move(otherMac);
}

std::optional<double> WakeCycle::WaitedFor(std::size_t row) const {
    if (State(row) != RowState::Waking) return std::nullopt;
    return Elapsed(row);
}

int WakeCycle::PendingWakes() const {
    return static_cast<int>(std::count_if(rows_.begin(), rows_.end(),
                                          [](const Row& row) { return row.state == RowState::Waking; }));
}

WakeCycle::ClickEffect WakeCycle::Click(std::size_t row) {
    if (!AcceptsInput() || row >= rows_.size()) return ClickEffect::Ignored;
    RowState& state = rows_[row].state;
    switch (state) {
    case RowState::Awake: return ClickEffect::ClearSelection;
    case RowState::Asleep: state = RowState::Marked; break;
    case RowState::Marked:
    case RowState::Waking: state = RowState::Asleep; break;
    }
    return ClickEffect::Toggled;
}

bool WakeCycle::Rest() {
    if (!AcceptsInput()) return false;
    for (Row& row : rows_)
        if (row.state == RowState::Asleep) row.state = RowState::Marked;
    return true;
}

std::optional<std::vector<std::size_t>> WakeCycle::BeginWake() {
    if (!AcceptsInput()) return std::nullopt;
    std::vector<std::size_t> rows;
    // Input is accepted only with no row Waking, so these are Marked rows alone. The list may be
    // empty; the pass has still begun and needs EndWake.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (IsMarked(rows_[i].state)) rows.push_back(i);
    sending_ = true;
    failures_.clear();
    return rows;
}

void WakeCycle::WakeSent(std::size_t row, const WakeOutcome& outcome, double now) {
    // A tick may have turned the row awake during the pass; its late outcome is then dropped, even
    // a failure.
    if (!sending_ || row >= rows_.size() || !IsMarked(rows_[row].state)) return;
    const Machine& machine = table_.machines[row];
    const bool malformed = outcome.result == WakeOutcome::Result::MalformedMac;
    // One malformed MAC is enough: later packets that go out do not clear the request before
    // EndWake hands it over.
    endRequested_ = endRequested_ || malformed;
    if (outcome.Sent()) {
        rows_[row].wakeTime = now;
        rows_[row].state = RowState::Waking;
        return;
    }
    // The row stays as it was: marked, or waiting for an earlier packet.
    failures_.push_back({machine.mac, machine.name, FailureReason(outcome), malformed});
}

WakeCycle::PassEnd WakeCycle::EndWake() {
    PassEnd end;
    if (!sending_) return end;
    sending_ = false;
    // Both exchanges reset the members, so the next pass does not report this one's failures or
    // end request again.
    end.failures = std::exchange(failures_, {});
    end.terminate = std::exchange(endRequested_, false);
    return end;
}

void WakeCycle::UnmarkUnsent() {
    if (sending_) return;
    for (Row& row : rows_)
        if (row.state == RowState::Marked) row.state = RowState::Asleep;
}

bool WakeCycle::CanStopWaiting(std::size_t row) const {
    return !sending_ && row < rows_.size() && rows_[row].state == RowState::Waking;
}

bool WakeCycle::StopWaiting(std::size_t row) {
    if (!CanStopWaiting(row)) return false;
    rows_[row].state = RowState::Asleep;
    return true;
}

std::optional<std::vector<std::size_t>> WakeCycle::BeginTick() {
    if (probing_) return std::nullopt;
    std::vector<std::size_t> rows;
    // Marked rows are probed along with Waking ones, so a machine that comes up without a packet
    // turns awake too.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (IsMarked(rows_[i].state)) rows.push_back(i);
    if (rows.empty()) return std::nullopt;
    probing_ = true;
    return rows;
}

bool WakeCycle::EndTick(const std::vector<std::size_t>& rows, const std::vector<ProbeAnswer>& answers, double now) {
    probing_ = false;
    // Taken before the loop changes any state. With two rows Waking and one answering the result
    // is false; when the second answers it is true; with only Marked rows it is false whatever
    // answers.
    const bool waited = Waking();
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::size_t i = rows[k];
        // A row unmarked or let go since BeginTick ignores its answer and stays asleep.
        if (i >= rows_.size() || !IsMarked(rows_[i].state)) continue;
        Row& row = rows_[i];
        const ProbeAnswer answer =
            AnswerFor(table_.machines[i], k < answers.size() ? answers[k] : ProbeAnswer::Unknown);
        row.unknown = answer == ProbeAnswer::Unknown;
        // For a Waking row an unknown answer counts as silence here: with wakeTime 100 and now
        // 103.5, elapsedSeconds becomes 3.5.
        if (answer == ProbeAnswer::Answered) {
            row.state = RowState::Awake;
        } else if (row.state == RowState::Waking) {
            // A row that was never sent a packet has no elapsed time to show.
            row.elapsedSeconds = now - row.wakeTime;
        }
    }
    // A tick only turns rows awake: none left pending means the last answered.
    return waited && !Waking();
}
