#include "net/NameLookups.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// Owned together by the caller and every worker: a worker blocked past the
// budget finds it still there when its lookup returns.
struct Lookups {
    Lookups(std::vector<std::string> addresses, NameLookup look)
        : ips(std::move(addresses)), lookup(std::move(look)), names(ips.size()) {}

    const std::vector<std::string> ips;
    const NameLookup lookup;
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::optional<std::string>> names;
    std::size_t next = 0;
    std::size_t finished = 0;
    bool given = false;  // the caller has taken the names and gone
};

void Work(const std::shared_ptr<Lookups>& lookups) {
    for (;;) {
        std::size_t index = 0;
        {
            const std::lock_guard lock(lookups->mutex);
            if (lookups->given || lookups->next >= lookups->ips.size()) return;
            index = lookups->next++;
        }
        std::optional<std::string> name;
        try {
            name = lookups->lookup(lookups->ips[index]);
        } catch (...) {
            // No name is all a failed lookup can give.
        }
        {
            const std::lock_guard lock(lookups->mutex);
            if (lookups->given) return;
            lookups->names[index] = std::move(name);
            ++lookups->finished;
        }
        lookups->ended.notify_all();
    }
}

}  // namespace

std::vector<std::optional<std::string>> LookUpNames(const std::vector<std::string>& ips,
                                                    std::chrono::milliseconds budget, NameLookup lookup,
                                                    std::size_t workers) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    if (ips.empty() || budget <= std::chrono::milliseconds::zero() || workers == 0 || !lookup)
        return std::vector<std::optional<std::string>>(ips.size());
    const auto lookups = std::make_shared<Lookups>(ips, std::move(lookup));
    std::size_t started = 0;
    const std::size_t wanted = std::min(workers, ips.size());
    for (; started < wanted && (started == 0 || std::chrono::steady_clock::now() < deadline); ++started) {
        try {
            std::thread([lookups] { Work(lookups); }).detach();
        } catch (const std::system_error&) {
            break;  // out of threads: those running take every address in turn
        }
    }
    std::unique_lock lock(lookups->mutex);
    if (started > 0)
        lookups->ended.wait_until(lock, deadline, [&] { return lookups->finished == lookups->ips.size(); });
    lookups->given = true;
    return lookups->names;
}
