// The Windows batch's thread pool, driven by a scripted probe: no network.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/win/Probe.h"

namespace {

using namespace std::chrono_literals;

// Hosts in `answering` always answer, those in `firstOnly` answer their
// first probe only, all others never. Every call is counted per host, with
// the most calls that were running at once. With `holdFor` set, each call
// waits until that many calls run side by side (or a few seconds passed), so
// that a pool smaller than promised shows as a lower peak, not as luck.
class ScriptedProbe {
public:
    std::set<std::string> answering, firstOnly;
    std::size_t holdFor = 0;

    bool operator()(const std::string& ip) {
        std::unique_lock lock(mutex_);
        const int call = ++calls_[ip];
        peak_ = std::max(peak_, ++running_);
        if (holdFor > 0 && !released_) {
            if (running_ >= holdFor) {
                released_ = true;
                wake_.notify_all();
            } else if (!wake_.wait_for(lock, 5s, [this] { return released_; })) {
                released_ = true;  // the pool never got that wide: let the rest run
                wake_.notify_all();
            }
        }
        --running_;
        if (answering.count(ip)) return true;
        return call == 1 && firstOnly.count(ip) > 0;
    }

    int Calls(const std::string& ip) {
        std::lock_guard lock(mutex_);
        return calls_[ip];
    }
    std::size_t Peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, int> calls_;
    std::size_t running_ = 0;
    std::size_t peak_ = 0;
    bool released_ = false;
};

ProbeOne Through(ScriptedProbe& probe) {
    return [&probe](const std::string& ip) { return probe(ip); };
}

std::vector<std::string> Hosts(int count, const std::string& stem = "10.0.0.") {
    std::vector<std::string> ips;
    for (int i = 0; i < count; ++i) ips.push_back(stem + std::to_string(i));
    return ips;
}

struct RuleCase {
    const char* label;
    std::vector<std::string> ips;
    std::set<std::string> answering, firstOnly;
    std::size_t inFlight;
    std::vector<bool> answered;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.label; }

class PoolRule : public testing::TestWithParam<RuleCase> {};

TEST_P(PoolRule, GivesTheTwoProbeRulesAnswersInOrder) {
    const RuleCase& c = GetParam();
    ScriptedProbe pooled;
    pooled.answering = c.answering;
    pooled.firstOnly = c.firstOnly;
    EXPECT_EQ(ProbeHostsWith(Through(pooled), c.ips, c.inFlight), c.answered);

    // The same script probed host after host is the reference.
    ScriptedProbe serial;
    serial.answering = c.answering;
    serial.firstOnly = c.firstOnly;
    EXPECT_EQ(ProbeEachTwice(Through(serial), c.ips), c.answered);

    // A silent host costs one probe; one that answered the first, two.
    for (const auto& ip : std::set<std::string>(c.ips.begin(), c.ips.end())) {
        const auto times = std::count(c.ips.begin(), c.ips.end(), ip);
        const int each = c.answering.count(ip) || c.firstOnly.count(ip) ? 2 : 1;
        EXPECT_EQ(pooled.Calls(ip), each * times) << ip;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, PoolRule,
    testing::Values(
        RuleCase{"nothing to probe", {}, {}, {}, 256, {}},
        RuleCase{"one answering host", {"a"}, {"a"}, {}, 256, {true}},
        RuleCase{"one silent host", {"s"}, {}, {}, 256, {false}},
        RuleCase{"an answer to the first probe only is no answer", {"f"}, {}, {"f"}, 256, {false}},
        RuleCase{"mixed hosts keep their places", {"s1", "a1", "f1", "a2", "s2"}, {"a1", "a2"}, {"f1"}, 256,
                 {false, true, false, true, false}},
        RuleCase{"more hosts than threads", {"a1", "s1", "a2", "s2", "f1", "a3", "s3"}, {"a1", "a2", "a3"},
                 {"f1"}, 2, {true, false, true, false, false, true, false}},
        RuleCase{"one thread", {"a1", "s1", "a2"}, {"a1", "a2"}, {}, 1, {true, false, true}},
        RuleCase{"a bound of zero still probes", {"a1", "s1"}, {"a1"}, {}, 0, {true, false}},
        RuleCase{"the same answering host twice", {"a", "s", "a"}, {"a"}, {}, 256, {true, false, true}}));

TEST(PoolRule, ManyHostsAnswerInTheirOwnPlaces) {
    const std::vector<std::string> ips = Hosts(3000);
    ScriptedProbe probe;
    std::vector<bool> expected;
    for (std::size_t i = 0; i < ips.size(); ++i) {
        if (i % 3 == 0) probe.answering.insert(ips[i]);
        if (i % 3 == 1) probe.firstOnly.insert(ips[i]);
        expected.push_back(i % 3 == 0);
    }
    EXPECT_EQ(ProbeHostsWith(Through(probe), ips, kMaxProbesInFlight), expected);
}

struct WidthCase {
    int hosts;
    std::size_t inFlight;
    std::size_t peak;  // the most probes out at once
};

void PrintTo(const WidthCase& c, std::ostream* os) {
    *os << c.hosts << " hosts, " << c.inFlight << " at once";
}

class PoolWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(PoolWidth, ProbesAsManyHostsAtOnceAsAllowedAndNoMore) {
    const WidthCase& c = GetParam();
    ScriptedProbe probe;
    probe.holdFor = c.peak;
    const auto answered = ProbeHostsWith(Through(probe), Hosts(c.hosts), c.inFlight);
    EXPECT_EQ(answered, std::vector<bool>(static_cast<std::size_t>(c.hosts), false));
    EXPECT_EQ(probe.Peak(), c.peak);
}

INSTANTIATE_TEST_SUITE_P(Bounds, PoolWidth,
                         testing::Values(WidthCase{1000, kMaxProbesInFlight, kMaxProbesInFlight},
                                         WidthCase{257, kMaxProbesInFlight, kMaxProbesInFlight},
                                         WidthCase{10, kMaxProbesInFlight, 10},
                                         WidthCase{50, 8, 8},
                                         WidthCase{20, 1, 1}));

}  // namespace
