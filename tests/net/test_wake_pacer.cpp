// The wake pass's order and pace on a clock the test moves, with scripted
// sends: one packet per slot, catching up after a late wake-up but never by
// more than a slice, packets put off by a full queue or for want of buffers
// tried again (never told twice), malformed MACs settled without a send.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/WakePacer.h"

namespace {

using namespace std::chrono_literals;
using Clock = WakePacer::Clock;
using Settled = std::vector<std::pair<std::size_t, WakeOutcome>>;

constexpr auto kSent = WakeOutcome::Result::Sent;
constexpr auto kMalformed = WakeOutcome::Result::MalformedMac;
constexpr auto kFailed = WakeOutcome::Result::SendFailed;

const std::string kMac = "02:00:00:00:00:01";

// A clock that stands still until the test (or a send) moves it.
struct FakeClock {
    Clock::time_point now = Clock::time_point{} + 1000s;
    std::function<Clock::time_point()> Reader() {
        return [this] { return now; };
    }
};

// Sends as scripted: each try of a packet takes the next result its script
// has for it (sent when the script has no more), and moves the clock by
// `cost`.
struct ScriptedSend {
    using Script = std::map<std::size_t, std::vector<PacketTry>>;
    explicit ScriptedSend(FakeClock& c, Script s = {}, Clock::duration d = {})
        : clock(c), script(std::move(s)), cost(d) {}

    FakeClock& clock;
    Script script;
    Clock::duration cost;
    std::vector<std::size_t> tries;
    std::vector<std::size_t> lastTries;  // the tries that were not allowed to put off

    WakePacer::Send Fn() {
        return [this](std::size_t index, const MacBytes& bytes, bool mayPutOff) {
            EXPECT_EQ(bytes, MacBytes({0x02, 0, 0, 0, 0, 0x01}));
            tries.push_back(index);
            if (!mayPutOff) lastTries.push_back(index);
            clock.now += cost;
            auto& left = script[index];
            if (left.empty()) return PacketTry{};
            const PacketTry next = left.front();
            left.erase(left.begin());
            return next;
        };
    }
};

std::vector<std::size_t> Indices(const Settled& settled) {
    std::vector<std::size_t> out;
    for (const auto& s : settled) out.push_back(s.first);
    return out;
}

WakePacing Pacing(Clock::duration pace, Clock::duration slice) {
    WakePacing pacing;
    pacing.pace = pace;
    pacing.slice = slice;
    return pacing;
}

// How many packets one Advance sends after the clock has moved by `gap`
// since the first send, each send taking no time.
TEST(WakePacer, SendsOnePacketPerSlotAndCatchesUpAtMostASliceAfterALateWakeUp) {
    const struct {
        const char* label;
        Clock::duration gap;
        std::size_t second;  // packets the second Advance sends
    } cases[] = {
        {"no time has passed", 0ms, 0},
        {"less than a slot", 999us, 0},
        {"one slot", 1ms, 1},
        {"three slots", 3ms, 3},
        // A 1 s pause would owe a thousand packets: only a slice's worth is
        // made up (the slot that was due, and five more of 1 ms in 5 ms).
        {"a late wake-up", 1s, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeClock clock;
        ScriptedSend send{clock};
        WakePacer pacer(std::vector<std::string>(2000, kMac), Pacing(1ms, 5ms), clock.Reader());
        EXPECT_EQ(pacer.NextDeadline(), clock.now);
        const Settled first = pacer.Advance(send.Fn());
        EXPECT_EQ(Indices(first), std::vector<std::size_t>{0}) << "one packet per slot while the clock stands";
        EXPECT_EQ(pacer.NextDeadline(), clock.now + 1ms);
        clock.now += c.gap;
        const Settled second = pacer.Advance(send.Fn());
        ASSERT_EQ(second.size(), c.second);
        for (std::size_t i = 0; i < second.size(); ++i) {
            EXPECT_EQ(second[i].first, i + 1);
            EXPECT_EQ(second[i].second.result, kSent);
        }
        EXPECT_GT(pacer.NextDeadline(), clock.now) << "the next slot is not due yet";
        EXPECT_FALSE(pacer.WaitsForWritable());
    }
}

// Sends that take time: one Advance stops when its slice is used up, and
// the rest go in later calls, in order.
TEST(WakePacer, OneAdvanceSendsForNoLongerThanItsSlice) {
    FakeClock clock;
    ScriptedSend send{clock, {}, 1ms};
    WakePacer pacer(std::vector<std::string>(12, kMac), Pacing(0ns, 5ms), clock.Reader());
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> all;
    while (!pacer.Done()) {
        const Settled settled = pacer.Advance(send.Fn());
        ASSERT_FALSE(settled.empty());
        sizes.push_back(settled.size());
        for (std::size_t i : Indices(settled)) all.push_back(i);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 5, 2}));
    EXPECT_EQ(all, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(pacer.NextDeadline(), Clock::time_point::max());
}

// A full queue: the packet waits for the socket (no deadline meanwhile),
// is tried again from the next Advance and told once, after those before it.
TEST(WakePacer, APacketPutOffByAFullQueueWaitsForTheSocketAndIsToldOnce) {
    FakeClock clock;
    const PacketTry full{PacketTry::Result::QueueFull, 11};
    ScriptedSend send{clock, {{2, {full, full}}}};
    WakePacer pacer(std::vector<std::string>(4, kMac), Pacing(0ns, 5ms), clock.Reader());

    EXPECT_EQ(Indices(pacer.Advance(send.Fn())), (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(pacer.WaitsForWritable());
    EXPECT_EQ(pacer.NextDeadline(), Clock::time_point::max());
    EXPECT_TRUE(pacer.Advance(send.Fn()).empty()) << "still full";
    EXPECT_TRUE(pacer.WaitsForWritable());
    const Settled rest = pacer.Advance(send.Fn());
    EXPECT_EQ(Indices(rest), (std::vector<std::size_t>{2, 3}));
    for (const auto& s : rest) EXPECT_EQ(s.second.result, kSent);
    EXPECT_FALSE(pacer.WaitsForWritable());
    EXPECT_TRUE(pacer.Done());
    EXPECT_EQ(send.tries, (std::vector<std::size_t>{0, 1, 2, 2, 2, 3}));
}

// Short of buffers: nothing says when there are buffers again, so the packet
// is tried again a millisecond later, not before, and not counted as failed.
TEST(WakePacer, APacketPutOffForWantOfBuffersIsTriedAgainAMillisecondLater) {
    FakeClock clock;
    const PacketTry noBuffers{PacketTry::Result::NoBuffers, 55};
    ScriptedSend send{clock, {{1, {noBuffers}}}};
    WakePacer pacer(std::vector<std::string>(3, kMac), Pacing(0ns, 5ms), clock.Reader());

    EXPECT_EQ(Indices(pacer.Advance(send.Fn())), (std::vector<std::size_t>{0}));
    EXPECT_FALSE(pacer.WaitsForWritable());
    EXPECT_EQ(pacer.NextDeadline(), clock.now + 1ms);
    clock.now += 999us;
    EXPECT_TRUE(pacer.Advance(send.Fn()).empty());
    EXPECT_EQ(send.tries, (std::vector<std::size_t>{0, 1})) << "tried again before its time";
    clock.now += 1us;
    const Settled rest = pacer.Advance(send.Fn());
    EXPECT_EQ(Indices(rest), (std::vector<std::size_t>{1, 2}));
    for (const auto& s : rest) EXPECT_EQ(s.second.result, kSent);
    EXPECT_TRUE(send.lastTries.empty());
}

// Buffers that never come back: the packet's last try, a second after the
// first put-off, settles it with the system's error (the pass ends, and its
// row is told), and the next packet is tried afresh. A want of buffers that
// ends in time never reaches a last try, however often it recurs.
TEST(WakePacer, APacketShortOfBuffersForASecondSettlesWithItsLastTry) {
    FakeClock clock;
    const PacketTry noBuffers{PacketTry::Result::NoBuffers, 55};
    ScriptedSend send{clock, {{0, std::vector<PacketTry>(5, noBuffers)},
                              {1, std::vector<PacketTry>(2000, noBuffers)},
                              {2, {noBuffers}}}};
    WakePacer pacer(std::vector<std::string>(3, kMac), Pacing(0ns, 5ms), clock.Reader());

    Settled all;
    for (int turn = 0; turn < 5000 && !pacer.Done(); ++turn) {
        for (const auto& s : pacer.Advance(send.Fn())) all.push_back(s);
        clock.now = std::max(clock.now, pacer.NextDeadline());
    }
    ASSERT_TRUE(pacer.Done()) << "the pass never ended";
    ASSERT_EQ(Indices(all), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(all[0].second.result, kSent);
    EXPECT_EQ(all[1].second.result, kFailed);
    EXPECT_EQ(all[1].second.error, 55);
    EXPECT_EQ(all[2].second.result, kSent);
    EXPECT_EQ(send.lastTries, (std::vector<std::size_t>{1}));
    // Tried every millisecond for the second, then once more.
    EXPECT_EQ(std::count(send.tries.begin(), send.tries.end(), 1u), 1001);
}

// What each packet became, in its place: malformed MACs settle without a
// send and take no slot; a failure keeps the system's error.
TEST(WakePacer, EveryPacketIsToldInItsPlaceWithWhatBecameOfIt) {
    FakeClock clock;
    ScriptedSend send{clock, {{2, {PacketTry{PacketTry::Result::Settled, 10051}}}}};
    const std::vector<std::string> macs = {"bogus", "00:11:22", kMac, kMac, "02:00:00:00:00:0g", kMac};
    WakePacer pacer(macs, Pacing(1ms, 5ms), clock.Reader());
    Settled all;
    std::vector<std::size_t> sizes;
    while (!pacer.Done()) {
        const Settled settled = pacer.Advance(send.Fn());
        sizes.push_back(settled.size());
        all.insert(all.end(), settled.begin(), settled.end());
        clock.now += 1ms;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 1, 2})) << "malformed MACs do not wait for a slot";
    const std::vector<std::pair<WakeOutcome::Result, int>> expected = {
        {kMalformed, 0}, {kMalformed, 0}, {kFailed, 10051}, {kSent, 0}, {kMalformed, 0}, {kSent, 0}};
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].first, i);
        EXPECT_EQ(all[i].second.result, expected[i].first) << i;
        EXPECT_EQ(all[i].second.error, expected[i].second) << i;
    }
    EXPECT_EQ(send.tries, (std::vector<std::size_t>{2, 3, 5}));
}

TEST(WakePacer, NothingToSendIsDoneAtOnce) {
    FakeClock clock;
    ScriptedSend send{clock};
    WakePacer pacer({}, WakePacing{}, clock.Reader());
    EXPECT_TRUE(pacer.Done());
    EXPECT_EQ(pacer.NextDeadline(), Clock::time_point::max());
    EXPECT_TRUE(pacer.Advance(send.Fn()).empty());
    EXPECT_TRUE(send.tries.empty());
}

// The pacer's reading of a send: what PutOffBy says of the system's error.
TEST(WakePacer, ASendIsPutOffAsTheSystemsCodesSay) {
    constexpr PutOffCodes codes{11, 55};
    const struct {
        const char* label;
        int error;
        PacketTry::Result result;
    } cases[] = {
        {"sent", 0, PacketTry::Result::Settled},
        {"a full queue", 11, PacketTry::Result::QueueFull},
        {"a want of buffers", 55, PacketTry::Result::NoBuffers},
        {"failed", 10051, PacketTry::Result::Settled},
    };
    for (const auto& c : cases) {
        const PacketTry tried = TryOf(c.error, codes);
        EXPECT_EQ(tried.result, c.result) << c.label;
        EXPECT_EQ(tried.error, c.error) << c.label;
    }
}

// A batch as RunPassToEnd sees one: Advance settles what its script says,
// and says when it waits for the socket.
struct ScriptedBatch {
    struct Step {
        bool waitsForWritable;
        Settled settles;
    };
    std::vector<Step> steps;
    std::size_t at = 0;
    std::vector<bool> askedWhileWaiting;  // per Advance: whether it followed a wait for the socket
    bool waited = false;

    bool Done() const { return at >= steps.size(); }
    bool WaitsForWritable() const { return steps[at].waitsForWritable; }
    Clock::time_point NextDeadline() const { return Clock::now(); }
    Settled Advance() {
        askedWhileWaiting.push_back(std::exchange(waited, false));
        return steps[at++].settles;
    }
};

// Run to its end, a pass waits for the socket only while a packet is put
// off by a full queue, and gives each packet's outcome in its place, in
// whatever order the batch settled them.
TEST(WakePacer, APassRunToItsEndWaitsForTheSocketOnlyWhenPutOffAndTellsEveryPacket) {
    const WakeOutcome failed{kFailed, 10051};
    ScriptedBatch batch;
    batch.steps = {
        {false, {{0, WakeOutcome{}}}},
        {true, {}},
        {true, {{2, failed}}},
        {false, {{1, WakeOutcome{kMalformed, 0}}, {3, WakeOutcome{}}}},
    };
    int waits = 0;
    const std::vector<WakeOutcome> outcomes = RunPassToEnd(batch, 4, [&] {
        ++waits;
        batch.waited = true;
    });
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(batch.askedWhileWaiting, (std::vector<bool>{false, true, true, false}));
    ASSERT_EQ(outcomes.size(), 4u);
    const std::vector<std::pair<WakeOutcome::Result, int>> expected = {
        {kSent, 0}, {kMalformed, 0}, {kFailed, 10051}, {kSent, 0}};
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].result, expected[i].first) << i;
        EXPECT_EQ(outcomes[i].error, expected[i].second) << i;
    }

    ScriptedBatch none;
    EXPECT_TRUE(RunPassToEnd(none, 0, [] { ADD_FAILURE() << "waited with nothing to send"; }).empty());
}

}  // namespace
