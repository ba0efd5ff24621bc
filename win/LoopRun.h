#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>

#include "win/WindowProc.h"

// Work run in steps by the thread's message loop, through a message-only
// window of its own: a timer says when the next step is due, and a message
// that a socket can send again (WSAAsyncSelect) wakes it too. A timer's
// message is the last the loop takes, so input and painting go first; the
// program's own loop also runs a due step as soon as its queue is empty
// (RunDue), not only at the timer's least interval.
class LoopRun {
public:
    // The message WSAAsyncSelect posts for a socket of the run.
    static constexpr UINT kWritableMessage = WM_APP + 1;

    LoopRun(const LoopRun&) = delete;
    LoopRun& operator=(const LoopRun&) = delete;
    HWND Window() const { return window_.get(); }

    // For the program's own message loop, when its queue is empty: runs one
    // step of this thread's runs that is due, rather than wait for its
    // timer; false when none is.
    static bool RunDue();

protected:
    // Throws when the window cannot be made.
    LoopRun();
    virtual ~LoopRun();

    // The next step in `delay` (rounded up to the system's least timer
    // interval); replaces any step asked for before.
    void StepIn(std::chrono::milliseconds delay);
    // No step until asked for again.
    void Hold();

    virtual void Step() = 0;
    virtual void Writable() = 0;

private:
    friend struct WindowProcedure<LoopRun>;
    // The timer's and the sockets' messages, once the window is made and
    // until it is destroyed.
    bool Takes(UINT message) const {
        return window_ && (message == WM_TIMER || message == kWritableMessage);
    }
    // A step, or a socket's word.
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Failed(UINT message, WPARAM wParam, LPARAM lParam, const char* what);

    OwnedWindow window_;
    std::chrono::steady_clock::time_point dueAt_;
};
