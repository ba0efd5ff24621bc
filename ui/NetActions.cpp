#include "ui/NetActions.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

#include "net/ProbeBatch.h"
#include "net/Wake.h"

namespace {

// Drives one ProbeBatch from the event loop: its socket wakes us when a reply
// is in, a single-shot timer when its next deadline or send is due. The
// window keeps painting and taking input in between.
class BatchRun : public QObject {
public:
    BatchRun(const std::vector<std::string>& ips, QObject* context, std::function<void(std::vector<bool>)> done)
        : QObject(context), batch_(ips), done_(std::move(done)) {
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

}  // namespace

bool RealNetActions::Start() {
    return StartNetwork();
}

std::vector<bool> RealNetActions::ProbeAllNow(const std::vector<std::string>& ips) {
    return ProbeHosts(ips);
}

void RealNetActions::ProbeAll(const std::vector<std::string>& ips, QObject* context,
                              std::function<void(std::vector<bool>)> done) {
    new BatchRun(ips, context, std::move(done));  // owned by context; deletes itself when done
}

WakeOutcome RealNetActions::Wake(const std::string& mac, const Ipv4Bytes& to) {
    return WakeMachine(mac, to);
}
