#pragma once

#include <condition_variable>
#include <mutex>

// Holds every lookup (or other work) that waits on it until opened; shared
// with that work, so whatever is still blocked when its caller ends finds it
// there.
class Gate {
public:
    void Wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }
    void Open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    bool IsOpen() {
        const std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};
