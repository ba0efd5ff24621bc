#pragma once

#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "core/Network.h"
#include "win/LoopRun.h"

// One wake batch (Advance giving settled outcomes, Done, NextDeadline,
// WaitsForWritable, Sockets) driven by the message loop: a timer for its
// pace, FD_WRITE while a queue is full. Each step sends for a few
// milliseconds at most; `settled` runs for every packet, `done` once at the
// end, both from the loop and never inside the constructor.
template <class Batch>
class WakeRun : public LoopRun {
public:
    template <class... BatchArgs>
    WakeRun(Network::WakeSettled settled, std::function<void()> done, BatchArgs&&... batchArgs)
        : batch_(std::forward<BatchArgs>(batchArgs)...), settled_(std::move(settled)), done_(std::move(done)) {
        // Any of them may be the one a copy waits for; a word from another
        // only costs a step that finds the queue still full.
        for (const SOCKET socket : batch_.Sockets()) ::WSAAsyncSelect(socket, Window(), kWritableMessage, FD_WRITE);
        StepIn(std::chrono::milliseconds(0));
    }
    // Ends the run where it stands: nothing more is sent or told.
    ~WakeRun() override { Hold(); }

    bool Finished() const { return finished_; }

private:
    void Step() override {
        // A failure's message box runs a loop of its own inside `settled_`.
        // Nothing of this run may fire meanwhile: the timer is off, and a
        // socket that can send again is only noted.
        Hold();
        stepping_ = true;
        writable_ = false;
        const std::weak_ptr<char> alive = alive_;
        for (const auto& [index, outcome] : batch_.Advance()) {
            settled_(index, outcome);
            if (alive.expired()) return;  // the owner went while a box was open
        }
        stepping_ = false;
        if (batch_.Done()) {
            finished_ = true;
            auto done = std::move(done_);
            done();
            return;
        }
        if (batch_.WaitsForWritable() && !writable_) return;  // FD_WRITE comes
        using std::chrono::milliseconds;
        const auto left =
            std::chrono::ceil<milliseconds>(batch_.NextDeadline() - std::chrono::steady_clock::now());
        StepIn(batch_.WaitsForWritable() ? milliseconds(0) : std::clamp(left, milliseconds(0), milliseconds(1000)));
    }

    void Writable() override {
        if (stepping_) {
            writable_ = true;
            return;
        }
        if (!finished_ && batch_.WaitsForWritable()) Step();
    }

    Batch batch_;
    Network::WakeSettled settled_;
    std::function<void()> done_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    bool stepping_ = false;
    bool writable_ = false;  // the socket could send again while a step ran
    bool finished_ = false;
};
