#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>

// A window's repeating timer, on or off as told; killed with its owner
// object at the latest (a destroyed window has lost it already).
class PollTimer {
public:
    PollTimer(HWND window, UINT_PTR id, std::chrono::milliseconds interval)
        : window_(window), id_(id), interval_(interval) {}
    ~PollTimer() { Run(false); }
    PollTimer(const PollTimer&) = delete;
    PollTimer& operator=(const PollTimer&) = delete;

    void Run(bool on) {
        if (on && !running_)
            running_ = ::SetTimer(window_, id_, static_cast<UINT>(interval_.count()), nullptr) != 0;
        if (!on && running_) {
            ::KillTimer(window_, id_);
            running_ = false;
        }
    }
    bool Running() const { return running_; }

private:
    HWND window_;
    UINT_PTR id_;
    std::chrono::milliseconds interval_;
    bool running_ = false;
};
