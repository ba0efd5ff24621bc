#include "core/CycleRunner.h"

#include <exception>
#include <string>
#include <utility>

#include "net/Diagnostics.h"

CycleRunner::CycleRunner(Network& net, Platform& platform, Clock& clock, CycleView& view)
    : net_(net), platform_(platform), clock_(clock), view_(view), alive_(std::make_shared<CycleRunner*>(this)) {}

CycleRunner::~CycleRunner() = default;

void CycleRunner::Fill(MachineTable table) {
    alive_ = std::make_shared<CycleRunner*>(this);
    cycle_ = WakeCycle(std::move(table));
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

// The runner behind a callback, or nothing once it is gone. No strong
// reference is kept, so a runner destroyed inside a callback (a window
// closed while a box was open) shows as expired straight after.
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

void CycleRunner::Wake() {
    auto rows = cycle_.BeginWake();
    if (!rows) return;
    view_.ShowWindowState();
    std::vector<std::string> macs;
    macs.reserve(rows->size());
    for (const std::size_t row : *rows) macs.push_back(cycle_.MachineAt(row).mac);
    const std::weak_ptr<CycleRunner*> alive = alive_;
    auto settled = [alive, rows = *rows](std::size_t k, const WakeOutcome& outcome) {
        CycleRunner* runner = Live(alive);
        if (!runner || k >= rows.size()) return;
        runner->cycle_.WakeSent(rows[k], outcome, runner->clock_.Seconds(), runner->platform_);
        if (!alive.expired()) runner->view_.ShowRow(rows[k]);
    };
    auto done = [alive] {
        CycleRunner* runner = Live(alive);
        if (!runner) return;
        runner->cycle_.EndWake(runner->platform_);
        runner->view_.ShowRows();
        runner->view_.ShowWindowState();
    };
    // A broadcast line that is no address sends nothing anywhere.
    if (!cycle_.Table().broadcastValid) {
        for (std::size_t k = 0; k < macs.size(); ++k) settled(k, WakeOutcome{WakeOutcome::Result::NoDestination, 0});
        return done();
    }
    try {
        net_.WakeAll(macs, cycle_.WakeDestination(), std::move(settled), std::move(done));
    } catch (...) {
        // The rows not yet sent stay marked; the window must not stay
        // locked in a pass that no longer runs.
        cycle_.EndWake(platform_);
        view_.ShowRows();
        view_.ShowWindowState();
        throw;
    }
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
        runner->cycle_.EndTick(rows, answered, runner->clock_.Seconds());
        runner->view_.ShowRows();
        runner->view_.ShowWindowState();
    };
    try {
        net_.ProbeAll(targets, std::move(done));
    } catch (...) {
        Diagnose("the poll's probes could not start: " + Reason(std::current_exception()));
        cycle_.EndTick(*rows, {}, clock_.Seconds());
        view_.ShowRows();
        view_.ShowWindowState();
    }
}
