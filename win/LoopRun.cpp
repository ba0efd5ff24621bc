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
    window_.reset(MakeMessageWindow(kClassName, &LoopRun::WindowProc, this));
    if (!window_) {
        const DWORD error = ::GetLastError();
        throw std::runtime_error("the run's message window could not be made (" +
                                 SystemErrorText(static_cast<int>(error)) + ", error " + std::to_string(error) + ")");
    }
}

LoopRun::~LoopRun() { Waiting().erase(this); }

void LoopRun::WindowDestroyer::operator()(HWND window) const {
    // No message reaches the half-destroyed run.
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ::DestroyWindow(window);
}

void LoopRun::StepIn(std::chrono::milliseconds delay) {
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
        run->Handle(false);  // may end runs: the set is not looked at again
        return true;
    }
    return false;
}

void LoopRun::Handle(bool writable) {
    // An error must not unwind through the system's frames.
    try {
        if (writable)
            Writable();
        else
            Step();
    } catch (const std::exception& error) {
        Diagnose(std::string("a step of the wake pass failed: ") + error.what());
    } catch (...) {
        Diagnose("a step of the wake pass failed");
    }
}

LRESULT CALLBACK LoopRun::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<LoopRun*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->window_ || (message != WM_TIMER && message != kWritableMessage))
        return ::DefWindowProcW(window, message, wParam, lParam);
    self->Handle(message == kWritableMessage);
    return 0;
}
