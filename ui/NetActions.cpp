#include "ui/NetActions.h"

#include <QSocketNotifier>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

#include "net/ProbeBatch.h"
#include "net/Wake.h"
#include "net/WakeBatch.h"

namespace {

// Drives one ProbeBatch from the event loop: its socket wakes us when a reply
// is in, a single-shot timer when its next deadline or send is due. The
// window keeps painting and taking input in between.
class BatchRun : public QObject {
public:
    BatchRun(const std::vector<ProbeTarget>& targets, QObject* context, std::function<void(std::vector<bool>)> done)
        : QObject(context), batch_(targets, {}), done_(std::move(done)) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, &BatchRun::Step);
        if (batch_.Fd() >= 0) {
            notifier_ = std::make_unique<QSocketNotifier>(batch_.Fd(), QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, &BatchRun::Step);
        }
        // The first step runs from the loop, so `done` never runs inside
        // the caller's own call.
        timer_.start(0);
    }

private:
    void Step() {
        batch_.Advance();
        if (batch_.Done()) {
            timer_.stop();
            if (notifier_) notifier_->setEnabled(false);
            auto done = std::move(done_);
            auto results = batch_.Results();
            deleteLater();
            done(std::move(results));
            return;
        }
        using namespace std::chrono;
        const auto wait = duration_cast<milliseconds>(batch_.NextDeadline() - steady_clock::now());
        timer_.start(static_cast<int>(std::clamp<milliseconds::rep>(wait.count() + 1, 0, 1000)));
    }

    ProbeBatch batch_;
    std::function<void(std::vector<bool>)> done_;
    QTimer timer_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Drives one WakeBatch from the event loop: a precise timer for its pace, a
// write notifier while its queue is full. Each step sends for a few
// milliseconds at most, so the window keeps painting and taking input.
class WakeRun : public QObject {
public:
    WakeRun(const std::vector<std::string>& macs, const Ipv4Bytes& to, QObject* context,
            NetActions::WakeSettled settled, std::function<void()> done)
        : QObject(context), batch_(macs, to), settled_(std::move(settled)), done_(std::move(done)) {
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
        // A failure's message box runs a loop of its own, in which this run's
        // timer may fire again: the outer step goes on once the box is closed.
        if (stepping_) return;
        stepping_ = true;
        const QPointer<WakeRun> alive(this);
        for (const auto& [index, outcome] : batch_.Advance()) {
            settled_(index, outcome);
            if (!alive) return;  // the window went while a box was open
        }
        stepping_ = false;
        if (batch_.Done()) {
            timer_.stop();
            if (writable_) writable_->setEnabled(false);
            auto done = std::move(done_);
            deleteLater();
            done();
            return;
        }
        if (writable_) writable_->setEnabled(batch_.WaitsForWritable());
        if (batch_.WaitsForWritable()) return;
        using namespace std::chrono;
        const auto wait = duration_cast<milliseconds>(batch_.NextDeadline() - steady_clock::now());
        timer_.start(static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, 1000)));
    }

    WakeBatch batch_;
    NetActions::WakeSettled settled_;
    std::function<void()> done_;
    QTimer timer_;
    std::unique_ptr<QSocketNotifier> writable_;
    bool stepping_ = false;
};

}  // namespace

void NetActions::WakeAll(const std::vector<std::string>& macs, const Ipv4Bytes& to, QObject* context,
                         WakeSettled settled, std::function<void()> done) {
    const QPointer<QObject> alive(context);
    for (std::size_t i = 0; i < macs.size(); ++i) {
        const WakeOutcome outcome = Wake(macs[i], to);
        if (!alive) return;
        settled(i, outcome);
        if (!alive) return;
    }
    done();
}

void RealNetActions::WakeAll(const std::vector<std::string>& macs, const Ipv4Bytes& to, QObject* context,
                             WakeSettled settled, std::function<void()> done) {
    new WakeRun(macs, to, context, std::move(settled), std::move(done));  // owned by context; deletes itself when done
}

std::vector<WakeOutcome> RealNetActions::WakeAllNow(const std::vector<std::string>& macs, const Ipv4Bytes& to) {
    return WakeMachines(macs, to);
}

bool RealNetActions::Start() {
    return StartNetwork();
}

std::vector<bool> RealNetActions::ProbeAllNow(const std::vector<ProbeTarget>& targets) {
    return ProbeHosts(targets);
}

void RealNetActions::ProbeAll(const std::vector<ProbeTarget>& targets, QObject* context,
                              std::function<void(std::vector<bool>)> done) {
    new BatchRun(targets, context, std::move(done));  // owned by context; deletes itself when done
}

WakeOutcome RealNetActions::Wake(const std::string& mac, const Ipv4Bytes& to) {
    return WakeMachine(mac, to);
}
