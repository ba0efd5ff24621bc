#include "core/CycleRunner.h"

#include <exception>
#include <string>
#include <utility>

#include "core/AnsweringMac.h"
#include "core/Destinations.h"
#include "base/Diagnostics.h"

CycleRunner::CycleRunner(Network& net, Platform& platform, Clock& clock, CycleView& view, RunBy by)
    : net_(net), platform_(platform), clock_(clock), view_(view), by_(by),
      alive_(std::make_shared<CycleRunner*>(this)) {}

CycleRunner::~CycleRunner() = default;

void CycleRunner::Fill(MachineTable table, const std::vector<MachineState>& states) {
    alive_ = std::make_shared<CycleRunner*>(this);
    cycle_ = WakeCycle(std::move(table), states);
    view_.ShowRows();
    view_.ShowWindowState();
}

WakeCycle::ClickEffect CycleRunner::Click(std::size_t row) {
    const WakeCycle::ClickEffect effect = cycle_.Click(row);
    if (effect == WakeCycle::ClickEffect::Toggled) view_.ShowRow(row);
    return effect;
}

void CycleRunner::Rest() {
    if (cycle_.Rest()) view_.ShowRows();
}

namespace {

// The runner behind a callback, or nothing once it is gone (a window
// closed while a probe or a pass was out).
CycleRunner* Live(const std::weak_ptr<CycleRunner*>& alive) {
    const auto self = alive.lock();
    return self ? *self : nullptr;
}

std::string Reason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

// A Wake pass under way: its rows, cut into runs of one destination each,
// sent one run after the other.
struct CycleRunner::Pass {
    std::vector<std::size_t> rows;
    std::vector<DestinationRun> runs;
    std::size_t next = 0;
    bool inCall = false;      // inside the network's WakeAll
    bool doneInCall = false;  // ... which finished its run before returning
};

void CycleRunner::Wake() {
    auto rows = cycle_.BeginWake();
    if (!rows) return;
    view_.ShowWindowState();
    std::vector<WakeRoute> routes;
    routes.reserve(rows->size());
    for (const std::size_t row : *rows) routes.push_back(RouteOf(cycle_.Table(), cycle_.MachineAt(row)));
    auto pass = std::make_shared<Pass>();
    pass->runs = RunsByDestination(routes);
    pass->rows = std::move(*rows);
    SendRuns(alive_, pass);
}

void CycleRunner::Settle(const std::weak_ptr<CycleRunner*>& alive, std::size_t row, const WakeOutcome& outcome) {
    CycleRunner* runner = Live(alive);
    if (!runner) return;
    runner->cycle_.WakeSent(row, outcome, runner->clock_.Seconds());
    runner->view_.ShowRow(row);
}

// Runs that finish within the network's call go on in this loop, runs that
// finish later from their own `done`: either way no stack grows per run.
void CycleRunner::SendRuns(const std::weak_ptr<CycleRunner*>& alive, const std::shared_ptr<Pass>& pass) {
    for (;;) {
        CycleRunner* runner = Live(alive);
        if (!runner) return;
        if (pass->next == pass->runs.size()) {
            runner->EndPass();
            return;
        }
        const DestinationRun& run = pass->runs[pass->next++];
        if (run.refused) {
            // A text that names no address, or a field that names nothing:
            // nothing is sent anywhere.
            for (const std::size_t k : run.items) Settle(alive, pass->rows[k], *run.refused);
            continue;
        }
        std::vector<WakePacket> packets;
        packets.reserve(run.items.size());
        for (const std::size_t k : run.items) packets.push_back(runner->cycle_.MachineAt(pass->rows[k]).Packet());
        auto settled = [alive, pass, items = run.items](std::size_t i, const WakeOutcome& outcome) {
            if (i < items.size()) Settle(alive, pass->rows[items[i]], outcome);
        };
        auto done = [alive, pass] {
            if (pass->inCall) pass->doneInCall = true;
            else SendRuns(alive, pass);
        };
        pass->inCall = true;
        pass->doneInCall = false;
        try {
            Network& net = runner->net_;
            if (runner->by_ == RunBy::Script) {
                const std::vector<WakeOutcome> sent = run.via.frame ? net.WakeFramesNow(packets, run.to, run.via)
                                                      : run.to6     ? net.WakeAllNow6(packets, *run.to6)
                                                                    : net.WakeAllNow(packets, *run.to);
                for (std::size_t i = 0; i < packets.size(); ++i)
                    settled(i, i < sent.size() ? sent[i] : WakeOutcome{WakeOutcome::Result::SendFailed, 0});
                done();
            } else if (run.via.frame) {
                net.WakeFrames(packets, run.to, run.via, std::move(settled), std::move(done));
            } else if (run.to6) {
                net.WakeAll6(packets, *run.to6, std::move(settled), std::move(done));
            } else {
                net.WakeAll(packets, *run.to, std::move(settled), std::move(done));
            }
        } catch (...) {
            pass->inCall = false;
            // The rows not yet sent stay marked; the window must not stay
            // locked in a pass that no longer runs.
            if (CycleRunner* still = Live(alive)) still->EndPass();
            throw;
        }
        pass->inCall = false;
        if (!pass->doneInCall) return;  // the run goes on from the event loop
    }
}

// The pass's failures are told only now, every packet out, and after the
// window shows where the pass left it. A box runs a loop of its own, in
// which the window may be closed: nothing of the runner is used after it.
void CycleRunner::EndPass() {
    const WakeCycle::PassEnd end = cycle_.EndWake();
    if (by_ == RunBy::Script) cycle_.UnmarkUnsent();
    view_.ShowRows();
    view_.ShowWindowState();
    Platform& platform = platform_;
    if (by_ == RunBy::Script) {
        for (const std::string& line : FailureLines(end.failures)) platform.ShowMessage(line);
    } else {
        for (const Notice& notice : FailureNotices(end.failures)) platform.ShowNotice(notice);
    }
    if (end.terminate) platform.Terminate();
}

void CycleRunner::StopWaiting(std::size_t row) {
    if (!cycle_.StopWaiting(row)) return;
    view_.ShowRow(row);
    view_.ShowWindowState();
}

void CycleRunner::Tick() {
    auto rows = cycle_.BeginTick();
    if (!rows) return;
    std::vector<ProbeTarget> targets;
    targets.reserve(rows->size());
    for (const std::size_t row : *rows) targets.push_back(cycle_.MachineAt(row).Target());
    const std::weak_ptr<CycleRunner*> alive = alive_;
    auto done = [alive, rows = *rows](std::vector<ProbeAnswer> answered) {
        CycleRunner* runner = Live(alive);
        if (!runner) return;
        const bool allUp = runner->cycle_.EndTick(rows, answered, runner->clock_.Seconds());
        std::vector<std::size_t> up;
        std::vector<const Machine*> machines;
        for (std::size_t k = 0; k < rows.size() && k < answered.size(); ++k) {
            if (answered[k] != ProbeAnswer::Answered) continue;
            up.push_back(rows[k]);
            machines.push_back(&runner->cycle_.MachineAt(rows[k]));
        }
        if (!up.empty()) {
            std::vector<std::optional<std::string>> other = OtherAnsweringMacs(machines, runner->net_);
            for (std::size_t i = 0; i < up.size(); ++i) runner->cycle_.NoteAnsweredFrom(up[i], std::move(other[i]));
        }
        runner->view_.ShowRows();
        runner->view_.ShowWindowState();
        // Once, for the user who turned to other work while waiting.
        if (allUp && !runner->platform_.WindowInFront()) runner->platform_.AskForAttention();
    };
    std::vector<ProbeAnswer> answered;
    try {
        if (by_ == RunBy::EventLoop) return net_.ProbeAll(targets, std::move(done));
        answered = net_.ProbeAllNow(targets).answers;
    } catch (...) {
        Diagnose("the poll's probes could not start: " + Reason(std::current_exception()));
        cycle_.EndTick(*rows, {}, clock_.Seconds());
        view_.ShowRows();
        view_.ShowWindowState();
        return;
    }
    done(std::move(answered));
}
