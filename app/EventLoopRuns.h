#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "inventory/Machines.h"
#include "inventory/WakeOutcome.h"

// Runs of the non-blocking network batches driven by Qt's event loop, so the
// window keeps painting and taking input while they work. Templates over the
// batch, so that tests can drive them with a scripted one.

namespace event_loop_runs {

// Milliseconds until `deadline`, rounded up: a timer that fires a little
// early would find nothing due and only spin once more.
inline int MsUntil(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    return static_cast<int>(std::clamp<milliseconds::rep>(left.count() + 1, 0, 1000));
}

// Runs `done` from `owner`'s loop once `run` is deleted: a run's end may be
// told in a box, which runs a loop of its own, and nothing of the run is left
// by then to wake meanwhile. When the owner goes first, it takes the run
// with it and `done` is not run.
template <class Done>
void EndFromTheLoop(QObject* run, Done done) {
    QMetaObject::invokeMethod(
        run->parent(),
        [run, done = std::move(done)]() mutable {
            delete run;
            done();
        },
        Qt::QueuedConnection);
}

}  // namespace event_loop_runs

// One probe batch (Fd, NextDeadline, Advance, Done, Answers): its descriptor
// wakes the run when a reply is in, a single-shot timer when its next
// deadline or send is due. When done it is deleted, and then `done` runs
// from the loop; an owner that goes first takes the run with it, and `done`
// never runs.
template <class Batch>
class ProbeRun : public QObject {
public:
    template <class... BatchArgs>
    ProbeRun(QObject* owner, std::function<void(std::vector<ProbeAnswer>)> done, BatchArgs&&... batchArgs)
        : QObject(owner), batch_(std::forward<BatchArgs>(batchArgs)...), done_(std::move(done)) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &ProbeRun::Step);
        if (batch_.Fd() >= 0) {
            readable_ = std::make_unique<QSocketNotifier>(batch_.Fd(), QSocketNotifier::Read);
            connect(readable_.get(), &QSocketNotifier::activated, this, &ProbeRun::Step);
        }
        // The first step runs from the loop, so `done` never runs inside the
        // caller's own call.
        timer_.start(0);
    }

private:
    void Step() {
        batch_.Advance();
        if (!batch_.Done()) {
            timer_.start(event_loop_runs::MsUntil(batch_.NextDeadline()));
            return;
        }
        timer_.stop();
        if (readable_) readable_->setEnabled(false);
        event_loop_runs::EndFromTheLoop(
            this, [done = std::move(done_), results = batch_.Answers()]() mutable { done(std::move(results)); });
    }

    Batch batch_;
    std::function<void(std::vector<ProbeAnswer>)> done_;
    QTimer timer_;
    std::unique_ptr<QSocketNotifier> readable_;
};

// A wake run, as on Windows (win/WakeRun.h): the packets of one
// Network::WakeAll, which the core asks for each run of one destination
// (core/Destinations.h). One wake batch (Fd, NextDeadline, Advance giving
// settled outcomes, Done, WaitsForWritable): a precise timer for its pace,
// a write notifier while its queue is full. Each step sends for a few
// milliseconds at most; `settled` runs for every packet (it opens no box).
// When done the run is deleted, and then `done` runs from the loop.
template <class Batch>
class WakeRun : public QObject {
public:
    using Settled = std::function<void(std::size_t index, const WakeOutcome& outcome)>;

    template <class... BatchArgs>
    WakeRun(QObject* owner, Settled settled, std::function<void()> done, BatchArgs&&... batchArgs)
        : QObject(owner), batch_(std::forward<BatchArgs>(batchArgs)...), settled_(std::move(settled)),
          done_(std::move(done)) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &WakeRun::Step);
        if (batch_.Fd() >= 0) {
            writable_ = std::make_unique<QSocketNotifier>(batch_.Fd(), QSocketNotifier::Write);
            writable_->setEnabled(false);
            connect(writable_.get(), &QSocketNotifier::activated, this, &WakeRun::Step);
        }
        timer_.start(0);
    }

private:
    void Step() {
        // Each step asks afresh for what wakes the next: a socket that stays
        // writable would otherwise wake the run again and again.
        timer_.stop();
        if (writable_) writable_->setEnabled(false);
        for (const auto& [index, outcome] : batch_.Advance()) settled_(index, outcome);
        if (batch_.Done()) {
            event_loop_runs::EndFromTheLoop(this, std::move(done_));
            return;
        }
        if (batch_.WaitsForWritable()) {
            if (writable_) writable_->setEnabled(true);
            return;
        }
        timer_.start(event_loop_runs::MsUntil(batch_.NextDeadline()));
    }

    Batch batch_;
    Settled settled_;
    std::function<void()> done_;
    QTimer timer_;
    std::unique_ptr<QSocketNotifier> writable_;
};
