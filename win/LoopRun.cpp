/*
 * Runs steps from two sources that meet in OnMessage: the window's timer, and RunDue, which calls
 * the window procedure directly with the same WM_TIMER. StepIn enters a run in its thread's
 * waiting set and Hold takes it out; RunDue does neither, so a run stays due until its step calls
 * one of them.
 */
#include "win/LoopRun.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>

#include "base/Diagnostics.h"
#include "base/ErrorText.h"
#include "win/MessageWindow.h"

namespace {

constexpr const wchar_t* kClassName = L"RousefleetLoopRun";
constexpr UINT_PTR kStepTimer = 1;

// This thread's runs waiting for their next step.
std::set<LoopRun*>& Waiting() {
    thread_local std::set<LoopRun*> runs;
    return runs;
}

}  // namespace

LoopRun::LoopRun() {
    window_.reset(MakeMessageWindow(kClassName, &WindowProcedure<LoopRun>::Run, this));
    if (!window_) {
        const DWORD error = ::GetLastError();
        throw std::runtime_error("the run's message window could not be made (" +
                                 SystemErrorText(static_cast<int>(error)) + ", error " + std::to_string(error) + ")");
    }
}

// RunDue would otherwise follow a dangling pointer. The set is per thread, so this must happen on
// the thread that called StepIn.
LoopRun::~LoopRun() { Waiting().erase(this); }

void LoopRun::StepIn(std::chrono::milliseconds delay) {
    // A delay of 0 sets the timer to USER_TIMER_MINIMUM, but dueAt_ keeps the 0, so RunDue can
    // take the step at once.
    const auto ms = static_cast<UINT>(std::max<long long>(delay.count(), USER_TIMER_MINIMUM));
    ::SetTimer(Window(), kStepTimer, ms, nullptr);
    dueAt_ = std::chrono::steady_clock::now() + delay;
    Waiting().insert(this);
}

void LoopRun::Hold() {
    ::KillTimer(Window(), kStepTimer);
    Waiting().erase(this);
}

bool LoopRun::RunDue() {
    const auto now = std::chrono::steady_clock::now();
    for (LoopRun* run : Waiting()) {
        if (run->dueAt_ > now) continue;
        // As if its timer had gone off. It may end runs: the set is not
        // looked at again.
        WindowProcedure<LoopRun>::Run(run->Window(), WM_TIMER, kStepTimer, 0);
        return true;
    }
    return false;
}

LRESULT LoopRun::OnMessage(UINT message, WPARAM, LPARAM) {
    if (message == kWritableMessage)
        Writable();
    else
        Step();
    return 0;
}

LRESULT LoopRun::Failed(UINT, WPARAM, LPARAM, const char* what) {
    Diagnose(what ? std::string("a step of the wake pass failed: ") + what : "a step of the wake pass failed");
    return 0;
}
