#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "core/Clock.h"
#include "core/Network.h"
#include "core/Platform.h"
#include "core/WakeCycle.h"

// How often a window polls the machines it waits for.
inline constexpr std::chrono::milliseconds kPollInterval{5000};

// What a window shows of the cycle. The runner calls it after every change;
// the window reads the cycle and shows it, deciding nothing itself.
class CycleView {
public:
    virtual ~CycleView() = default;
    // One row's picture, elapsed time or description changed.
    virtual void ShowRow(std::size_t row) = 0;
    virtual void ShowRows() = 0;
    // AcceptsInput (the buttons) or Polls (the poll timer) may have changed.
    virtual void ShowWindowState() = 0;
};

// Who drives a runner. A window's event loop: probes and passes answer
// later, and a pass's failures are told in boxes. A script: each probe and
// pass is waited for within the call (the network's blocking forms), a
// pass's failures are told a line each, and the machines whose packets
// were not sent are not waited for.
enum class RunBy { EventLoop, Script };

// Runs the wake cycle for a window or a script: forwards input to the
// rules, sends the Wake pass and runs the poll's ticks over the network,
// and tells the view what changed. Results that arrive after the runner (or
// the cycle it ran them for) is gone are dropped.
class CycleRunner {
public:
    CycleRunner(Network& net, Platform& platform, Clock& clock, CycleView& view, RunBy by = RunBy::EventLoop);
    ~CycleRunner();
    CycleRunner(const CycleRunner&) = delete;
    CycleRunner& operator=(const CycleRunner&) = delete;

    // A new cycle over these machines, as the load found them; anything
    // still out for the old one is dropped.
    void Fill(MachineTable table, const std::vector<MachineState>& states = {});
    const WakeCycle& Cycle() const { return cycle_; }

    WakeCycle::ClickEffect Click(std::size_t row);
    void Rest();
    // Sends every marked machine its packet, to its own wake address or the
    // list's broadcast line, one paced run per destination; polling starts
    // once the pass is over. Its failures are told at its end.
    void Wake();
    // Lets a pending row go (the row's "Stop waiting"); nothing for another.
    void StopWaiting(std::size_t row);
    bool CanStopWaiting(std::size_t row) const { return cycle_.CanStopWaiting(row); }
    // One tick of the poll, from the window's timer: probes the marked
    // machines unless the last tick's probes are still out. A probe that
    // cannot start ends the tick as one with no answers, and says so in the
    // diagnostics, so that the next tick runs. When the last pending machine
    // answers, a window not in front asks for the user's attention.
    void Tick();

    bool AcceptsInput() const { return cycle_.AcceptsInput(); }
    bool Polls() const { return cycle_.Polls(); }

private:
    struct Pass;
    static void SendRuns(const std::weak_ptr<CycleRunner*>& alive, const std::shared_ptr<Pass>& pass);
    static void Settle(const std::weak_ptr<CycleRunner*>& alive, std::size_t row, const WakeOutcome& outcome);
    void EndPass();

    Network& net_;
    Platform& platform_;
    Clock& clock_;
    CycleView& view_;
    RunBy by_;
    WakeCycle cycle_{MachineTable{}};
    // Callbacks hold it weakly: gone, they do nothing.
    std::shared_ptr<CycleRunner*> alive_;
};
