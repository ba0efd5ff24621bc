// How soon the reverse-name lookups end at their budget when the resolver
// never answers: 100 addresses whose lookups block (the lab's lookups on a
// machine whose name server is out of reach), and a few that answer at
// once, for budgets of 200 ms and 1 s. The call should return within a
// second of its budget whatever the lookups still blocked do, with the
// names that came in time; the Windows program's NamesOf is the same call
// over GetNameInfoW.
//
//   bench_names

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Gate.h"
#include "net/NameLookups.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main() {
    // The ones that answer first, so that the first workers take them.
    std::vector<std::string> ips;
    for (int i = 1; i <= 4; ++i) ips.push_back("127.0.0." + std::to_string(i));
    for (int i = 1; i <= 100; ++i) ips.push_back("10.216.9." + std::to_string(i));
    std::printf("%-10s %12s %10s  goal: the budget and under 1 s more\n", "budget ms", "returned ms", "named");
    for (const auto budget : {std::chrono::milliseconds(200), std::chrono::milliseconds(1000)}) {
        const auto gate = std::make_shared<Gate>();
        const auto start = Clock::now();
        const auto names = LookUpNames(ips, budget, [gate](const std::string& ip) -> std::optional<std::string> {
            if (ip.starts_with("127.")) return "local";
            gate->Wait();
            return std::nullopt;
        });
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        std::size_t named = 0;
        for (const auto& name : names) named += name.has_value();
        std::printf("%-10lld %12lld %10zu\n", static_cast<long long>(budget.count()),
                    static_cast<long long>(took.count()), named);
        gate->Open();
        // The blocked workers end once let go; the last lets the gate go.
        while (gate.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}
