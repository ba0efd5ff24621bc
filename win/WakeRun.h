#pragma once

#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>

#include "core/Network.h"
#include "win/LoopRun.h"

// A wake run, as on Linux (app/EventLoopRuns.h): the packets of one
// Network::WakeAll, which the core asks for each run of one destination
// (core/Destinations.h). One wake batch (Advance giving settled outcomes,
// Done, NextDeadline, WaitsForWritable, Sockets) driven by the message loop:
// a timer for its pace, FD_WRITE while a queue is full. Each step sends for
// a few milliseconds at most; `settled` runs for every packet (it opens no
// box), `done` once from the last step, both from the loop and never inside
// the constructor. `done` only lets the owner know: the owner lets the run
// go from the loop before it tells the pass's end (WinNetwork::WakeAll).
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
        // The step timer repeats until held. Held, too, while `done` tells
        // the pass's failures in a box, whose loop handles this thread's
        // messages; a socket's word meanwhile finds the run finished.
        Hold();
        for (const auto& [index, outcome] : batch_.Advance()) settled_(index, outcome);
        if (batch_.Done()) {
            finished_ = true;
            auto done = std::move(done_);
            done();
            return;
        }
        if (batch_.WaitsForWritable()) return;  // FD_WRITE comes
        using std::chrono::milliseconds;
        const auto left =
            std::chrono::ceil<milliseconds>(batch_.NextDeadline() - std::chrono::steady_clock::now());
        StepIn(std::clamp(left, milliseconds(0), milliseconds(1000)));
    }

    void Writable() override {
        if (!finished_ && batch_.WaitsForWritable()) Step();
    }

    Batch batch_;
    Network::WakeSettled settled_;
    std::function<void()> done_;
    bool finished_ = false;
};
