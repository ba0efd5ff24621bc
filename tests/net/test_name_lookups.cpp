// Reverse-name lookups run side by side within one budget, with scripted
// lookups: names in their places, the budget kept while lookups still block,
// no more threads than allowed, and late lookups that touch nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Gate.h"
#include "net/NameLookups.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <filesystem>
#endif
#include <set>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::optional<std::string>>;

// Counts lookups in flight and their peak, and every call.
struct Tally {
    std::atomic<int> inFlight{0};
    std::atomic<int> peak{0};
    std::atomic<int> calls{0};
    void Enter() {
        ++calls;
        const int now = ++inFlight;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    void Leave() { --inFlight; }
};

// Waits until `owners` hold `shared` and no more: every worker given a
// lookup that holds it has ended and let it go. False after 30 s.
template <class T>
bool OnlyHeldBy(const std::shared_ptr<T>& shared, long owners) {
    const auto until = Clock::now() + 30s;
    while (shared.use_count() > owners && Clock::now() < until) std::this_thread::sleep_for(1ms);
    return shared.use_count() == owners;
}

// The ids of the threads this process has now.
std::set<unsigned long> Threads() {
    std::set<unsigned long> ids;
#ifdef _WIN32
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ids.insert(entry.th32ThreadID);
    ::CloseHandle(snapshot);
#else
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::stoul(task.path().filename().string()));
#endif
    return ids;
}

std::vector<std::string> Addresses(int count, const std::string& prefix = "10.20.") {
    std::vector<std::string> ips;
    for (int i = 0; i < count; ++i) ips.push_back(prefix + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    return ips;
}

TEST(NameLookups, EachAddressGetsItsOwnNameInItsPlace) {
    const std::map<std::string, std::string> known = {
        {"10.0.0.1", "one.lan"}, {"10.0.0.3", "three.lan"}, {"127.0.0.1", "localhost"}};
    const auto lookup = [known](const std::string& ip) -> std::optional<std::string> {
        // Later addresses answer sooner, so the order the answers come in
        // is not the order asked.
        std::this_thread::sleep_for(std::chrono::milliseconds(ip.size() % 3 * 5));
        const auto found = known.find(ip);
        if (found == known.end()) return std::nullopt;
        return found->second;
    };
    const struct {
        const char* label;
        std::vector<std::string> ips;
        Names names;
        std::size_t workers;
    } cases[] = {
        {"nothing to look up", {}, {}, 64},
        {"one with a name", {"10.0.0.1"}, {"one.lan"}, 64},
        {"one without", {"10.0.0.2"}, {std::nullopt}, 64},
        {"mixed, with an address twice",
         {"10.0.0.3", "10.0.0.2", "127.0.0.1", "10.0.0.1", "10.0.0.3"},
         {"three.lan", std::nullopt, "localhost", "one.lan", "three.lan"},
         64},
        {"fewer workers than addresses",
         {"10.0.0.3", "10.0.0.2", "127.0.0.1", "10.0.0.1", "10.0.0.9"},
         {"three.lan", std::nullopt, "localhost", "one.lan", std::nullopt},
         2},
        {"one worker", {"127.0.0.1", "10.0.0.1"}, {"localhost", "one.lan"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(LookUpNames(c.ips, 5s, lookup, c.workers), c.names);
    }
}

// Many fast lookups: every address is looked up once, never more than the
// workers allowed at a time, and all of them finish well within the budget.
TEST(NameLookups, EveryAddressIsLookedUpOnceByNoMoreThanTheWorkersAllowed) {
    for (const std::size_t workers : {std::size_t{1}, std::size_t{7}, kNameWorkers}) {
        SCOPED_TRACE(workers);
        const auto tally = std::make_shared<Tally>();
        const std::vector<std::string> ips = Addresses(500);
        const Names names = LookUpNames(
            ips, 20s,
            [tally](const std::string& ip) -> std::optional<std::string> {
                tally->Enter();
                std::this_thread::sleep_for(200us);
                tally->Leave();
                return "host-" + ip;
            },
            workers);
        ASSERT_EQ(names.size(), ips.size());
        for (std::size_t i = 0; i < ips.size(); ++i) ASSERT_EQ(names[i], "host-" + ips[i]) << i;
        EXPECT_EQ(tally->calls.load(), 500);
        EXPECT_LE(tally->peak.load(), static_cast<int>(workers));
        EXPECT_GE(tally->peak.load(), 1);
    }
}

// Lookups that block (a resolver with no server to answer): the call gives
// up at its budget, not when they end, and the blocked ones get nothing
// while those that answered keep their names.
TEST(NameLookups, BlockedLookupsGetNothingOnceTheBudgetIsSpent) {
    const auto gate = std::make_shared<Gate>();
    const auto tally = std::make_shared<Tally>();
    std::vector<std::string> ips = Addresses(300);
    // The first few answer at once: the first workers take them.
    for (int i = 0; i < 10; ++i) ips[static_cast<std::size_t>(i)] = "127.0.0." + std::to_string(i + 1);
    // Should the call wait for what blocks, it is let go after a minute.
    std::jthread watchdog([gate](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait_for(lock, stop, 60s, [] { return false; });
        gate->Open();
    });
    const std::set<unsigned long> threadsBefore = Threads();
    const auto start = Clock::now();
    const Names names = LookUpNames(ips, 200ms, [gate, tally](const std::string& ip) -> std::optional<std::string> {
        if (ip.starts_with("127.")) return "local-" + ip;
        tally->Enter();
        gate->Wait();
        tally->Leave();
        return "late";
    });
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 190ms) << "gave up before the budget";
    EXPECT_FALSE(gate->IsOpen()) << "returned only once the blocked lookups were let go";
    ASSERT_EQ(names.size(), ips.size());
    for (std::size_t i = 0; i < ips.size(); ++i) {
        if (i < 10)
            EXPECT_EQ(names[i], "local-" + ips[i]) << i;
        else
            EXPECT_EQ(names[i], std::nullopt) << i;
    }

    // Every worker started ends up blocked on one address or, finding the
    // budget spent, ends without one (a loaded machine may take its time to
    // run them; none is started once the call is over). Until then some
    // thread of the call's is neither; once each one left is blocked, let
    // them go: they end on their own and take no further address.
    int blocked = -1;
    int workers = 0;
    for (const auto until = Clock::now() + 30s; blocked < 0 && Clock::now() < until;) {
        // Read in this order, workers only end and blocked ones only come,
        // so equal counts stay equal.
        workers = 0;
        for (const unsigned long id : Threads()) workers += !threadsBefore.count(id);
        if (workers == tally->inFlight.load()) blocked = tally->calls.load();
        else std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(blocked, 1) << workers << " threads new since the call, " << tally->inFlight.load() << " blocked";
    EXPECT_LE(blocked, static_cast<int>(kNameWorkers));
    EXPECT_EQ(tally->peak.load(), blocked) << "a worker took a second address while blocked";
    gate->Open();
    // Held by this test and by the lookup of every worker still running.
    EXPECT_TRUE(OnlyHeldBy(tally, 1)) << "workers still running";
    EXPECT_EQ(tally->inFlight.load(), 0);
    EXPECT_EQ(tally->calls.load(), blocked) << "a worker went on after the call had returned";
}

// The names given back are the caller's: a lookup that ends after the call
// writes nothing into them.
TEST(NameLookups, ALookupThatEndsAfterTheBudgetChangesNothingGiven) {
    const auto gate = std::make_shared<Gate>();
    const auto returned = std::make_shared<std::atomic<int>>(0);
    Names names = LookUpNames({"10.0.0.1", "10.0.0.2"}, 100ms,
                              [gate, returned](const std::string& ip) -> std::optional<std::string> {
                                  if (ip == "10.0.0.2") return "prompt.lan";
                                  gate->Wait();
                                  ++*returned;
                                  return "late.lan";
                              });
    const Names given = names;
    gate->Open();
    EXPECT_TRUE(OnlyHeldBy(returned, 1)) << "the late lookup's worker still running";
    EXPECT_EQ(returned->load(), 1);
    EXPECT_EQ(names, given);
    EXPECT_EQ(names, (Names{std::nullopt, "prompt.lan"}));
}

TEST(NameLookups, AFailingLookupGivesNothingAndTheOthersGoOn) {
    const Names names = LookUpNames({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 5s,
                                    [](const std::string& ip) -> std::optional<std::string> {
                                        if (ip == "10.0.0.2") throw std::runtime_error("resolver gone");
                                        return ip + ".lan";
                                    },
                                    1);
    EXPECT_EQ(names, (Names{"10.0.0.1.lan", std::nullopt, "10.0.0.3.lan"}));
}

TEST(NameLookups, NoBudgetOrNoWorkersLooksNothingUp) {
    const auto tally = std::make_shared<Tally>();
    const NameLookup counted = [tally](const std::string&) -> std::optional<std::string> {
        tally->Enter();
        tally->Leave();
        return "x";
    };
    const std::vector<std::string> ips = {"10.0.0.1", "10.0.0.2"};
    EXPECT_EQ(LookUpNames(ips, 0ms, counted), Names(2));
    EXPECT_EQ(LookUpNames(ips, -5ms, counted), Names(2));
    EXPECT_EQ(LookUpNames(ips, 1s, counted, 0), Names(2));
    EXPECT_EQ(LookUpNames(ips, 1s, NameLookup{}), Names(2));
    // The test and `counted`: no worker was given it.
    EXPECT_TRUE(OnlyHeldBy(tally, 2));
    EXPECT_EQ(tally->calls.load(), 0);
}

}  // namespace
