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

}  // namespace event_loop_runs

// One probe batch (Fd, NextDeadline, Advance, Done, Answers): its descriptor
// wakes the run when a reply is in, a single-shot timer when its next
// deadline or send is due. Deletes itself when done.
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
        auto done = std::move(done_);
        auto results = batch_.Answers();
        deleteLater();
        done(std::move(results));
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
// milliseconds at most. Deletes itself when done.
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
        // `done` may tell the pass's failures in a box, which runs a loop of
        // its own: nothing of this run may fire meanwhile (a writable socket
        // would wake it again and again, at full CPU, until the box closed).
        timer_.stop();
        if (writable_) writable_->setEnabled(false);
        for (const auto& [index, outcome] : batch_.Advance()) settled_(index, outcome);
        if (batch_.Done()) {
            auto done = std::move(done_);
            deleteLater();
            done();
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
