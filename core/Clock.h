#pragma once

// Time as the wake cycle and the script commands measure it: seconds on a
// monotonic clock, so that a step of the wall clock (a time sync, the user
// setting the clock) neither freezes nor jumps an elapsed time. Tests hand
// in their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double Seconds() = 0;
};

// A clock that can also be waited on, for the script commands' polls.
class Pause : public Clock {
public:
    virtual void Until(double seconds) = 0;
};

// The system's monotonic clock (std::chrono::steady_clock).
class SteadyClock : public Pause {
public:
    double Seconds() override;
    void Until(double seconds) override;
};
