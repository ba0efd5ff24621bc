/*
 * Reads the monotonic clock in seconds and sleeps until a given reading of it, returning at once
 * when that has passed.
 */
#include "core/Clock.h"

#include <chrono>
#include <thread>

double SteadyClock::Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::Until(double seconds) {
    const double left = seconds - Seconds();
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}
