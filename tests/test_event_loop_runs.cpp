// The Qt event loop's runs of the network batches, driven with scripted
// batches so that each situation happens on cue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <QTest>
#include <chrono>
#include <utility>
#include <vector>

#include "app/EventLoopRuns.h"
#include "base/UniqueFd.h"

namespace {

// Counts the wake-ups the event loop delivers to a socket notifier on one
// descriptor, whoever made the notifier.
class NotifierWakeUps : public QObject {
public:
    explicit NotifierWakeUps(int fd) : fd_(fd) { QCoreApplication::instance()->installEventFilter(this); }
    ~NotifierWakeUps() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::SockAct)
            if (const auto* notifier = qobject_cast<QSocketNotifier*>(watched); notifier && notifier->socket() == fd_)
                ++count;
        return false;
    }

private:
    int fd_;
};

// A pass of two packets whose socket is always writable: the first step
// finds the queue full, the next two settle one packet each.
class FullQueueBatch {
public:
    FullQueueBatch(int fd, int* advances) : fd_(fd), advances_(advances) {}
    int Fd() const { return fd_; }
    bool Done() const { return steps_ >= 3; }
    bool WaitsForWritable() const { return !Done(); }
    std::chrono::steady_clock::time_point NextDeadline() const {
        return std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    std::vector<std::pair<std::size_t, WakeOutcome>> Advance() {
        ++*advances_;
        ++steps_;
        if (steps_ == 1) return {};
        return {{static_cast<std::size_t>(steps_ - 2), WakeOutcome{WakeOutcome::Result::SendFailed, 1}}};
    }

private:
    int fd_;
    int* advances_;
    int steps_ = 0;
};

// A box runs a loop of its own, for the pass's failures once it is done
// (and, before, for a packet's failure mid-pass). The run's write notifier
// used to stay on meanwhile, and a writable socket woke the run again and
// again, at full CPU until the box was closed. Now `done` runs from the loop
// once the run is gone, so nothing of it is left to wake; and mid-pass the
// run waits for nothing while `settled` runs.
struct BoxCase {
    const char* label;
    bool atTheEnd;  // the box opens in `done`, else for the first packet
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.label; }

class WakeRunBox : public testing::TestWithParam<BoxCase> {};

TEST_P(WakeRunBox, NothingOfTheRunStepsWhileABoxIsOpen) {
    const bool atTheEnd = GetParam().atTheEnd;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    QObject owner;
    std::vector<std::size_t> settled;
    int advances = 0;
    int advancesDuringBox = -1;
    int wakeUpsDuringBox = -1;
    int runsLeftAtTheEnd = -1;
    bool done = false;
    const auto box = [&] {
        const int before = advances;
        NotifierWakeUps wakeUps(writeEnd.Get());
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        advancesDuringBox = advances - before;
        wakeUpsDuringBox = wakeUps.count;
    };
    new WakeRun<FullQueueBatch>(
        &owner,
        [&](std::size_t index, const WakeOutcome&) {
            settled.push_back(index);
            if (index == 0 && !atTheEnd) box();
        },
        [&] {
            done = true;
            runsLeftAtTheEnd = static_cast<int>(owner.children().size());
            if (atTheEnd) box();
        },
        writeEnd.Get(), &advances);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_EQ(settled, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(runsLeftAtTheEnd, 0) << "the run was still there when its end was told";
    EXPECT_EQ(advancesDuringBox, 0) << "the run stepped while the box was open";
    ASSERT_GE(wakeUpsDuringBox, 0);
    EXPECT_EQ(wakeUpsDuringBox, 0) << "the writable socket woke the run while the box was open";
}

INSTANTIATE_TEST_SUITE_P(Boxes, WakeRunBox,
                         testing::Values(BoxCase{"the pass's failures at its end", true},
                                         BoxCase{"a packet's failure mid-pass", false}));

// A probe batch that answers after a given time.
class TimedProbeBatch {
public:
    explicit TimedProbeBatch(std::chrono::milliseconds after) : end_(std::chrono::steady_clock::now() + after) {}
    int Fd() const { return -1; }
    std::chrono::steady_clock::time_point NextDeadline() const { return end_; }
    void Advance() { ++advances; }
    bool Done() const { return std::chrono::steady_clock::now() >= end_; }
    std::vector<ProbeAnswer> Answers() const { return {ProbeAnswer::Answered, ProbeAnswer::Unknown}; }
    int advances = 0;

private:
    std::chrono::steady_clock::time_point end_;
};

TEST(ProbeRun, AnswersFromTheLoopNeverInsideTheCallAndEndsWithItsOwner) {
    bool answered = false;
    {
        QObject owner;
        std::vector<ProbeAnswer> results;
        int runsLeft = -1;
        new ProbeRun<TimedProbeBatch>(
            &owner,
            [&](std::vector<ProbeAnswer> r) {
                answered = true;
                runsLeft = static_cast<int>(owner.children().size());
                results = std::move(r);
            },
            std::chrono::milliseconds(30));
        EXPECT_FALSE(answered) << "not inside the call";
        QElapsedTimer clock;
        clock.start();
        while (!answered && clock.elapsed() < 2000) QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(answered);
        EXPECT_EQ(results, (std::vector<ProbeAnswer>{ProbeAnswer::Answered, ProbeAnswer::Unknown}));
        EXPECT_EQ(runsLeft, 0) << "answered before the run was gone";
    }
    answered = false;
    {
        QObject owner;
        new ProbeRun<TimedProbeBatch>(&owner, [&](std::vector<ProbeAnswer>) { answered = true; },
                                      std::chrono::milliseconds(30));
    }  // the owner goes first: the run goes with it
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(answered);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
