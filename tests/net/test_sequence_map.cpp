// Which request of a batch a reply's sequence number names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "net/SequenceMap.h"

namespace {

// One call of Find with the answer it must give; nullopt means that no open request may be named
// for this channel and number.
struct Lookup {
    std::size_t channel;
    std::uint16_t sequence;
    std::optional<std::uint32_t> request;
};

struct MapRow {
    const char* name;
    // Requests are numbered straight through the channels in the order they are added: {10, 3},
    // {10, 3}, {65535, 2} gives 0 to 2 to channel 0, 3 to 5 to channel 1, and 6 and 7 to channel
    // 2.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> channels;  // first sequence, capacity
    // Counted after the cut to 65536 per channel: asking for 70000 leaves 65536, since a 16-bit
    // number cannot tell more requests apart.
    std::uint32_t capacity;             // requests over all channels
    std::vector<std::uint32_t> sent;    // opened, in this order
    std::vector<std::uint32_t> closed;  // answered or given up afterwards
    std::vector<Lookup> lookups;
};
void PrintTo(const MapRow& row, std::ostream* os) { *os << row.name; }

class Sequences : public ::testing::TestWithParam<MapRow> {
protected:
    // Channels come first because a request belongs nowhere until a channel covers it; closing
    // comes last, so a request listed in both sent and closed ends up closed.
    SequenceMap Build() const {
        SequenceMap map;
        for (const auto& [first, capacity] : GetParam().channels) map.AddChannel(first, capacity);
        for (const std::uint32_t request : GetParam().sent) map.Open(request);
        for (const std::uint32_t request : GetParam().closed) map.Close(request);
        return map;
    }
};

TEST_P(Sequences, NameOnlyOpenRequestsOfTheirOwnChannel) {
    const MapRow& row = GetParam();
    const SequenceMap map = Build();
    EXPECT_EQ(map.Channels(), row.channels.size());
    EXPECT_EQ(map.Capacity(), row.capacity);
    for (const Lookup& lookup : row.lookups)
        EXPECT_EQ(map.Find(lookup.channel, lookup.sequence), lookup.request)
            << "channel " << lookup.channel << ", sequence " << lookup.sequence;
}

TEST_P(Sequences, EveryOpenRequestIsFoundByTheNumberItWasSentWith) {
    const MapRow& row = GetParam();
    const SequenceMap map = Build();
    for (const std::uint32_t request : row.sent) {
        const bool closed =
            std::find(row.closed.begin(), row.closed.end(), request) != row.closed.end();
        EXPECT_EQ(map.IsOpen(request), !closed) << request;
        // A closed request can still be asked for its channel and number, but Find must then give
        // nullopt for them.
        const auto found = map.Find(map.ChannelOf(request), map.SequenceOf(request));
        EXPECT_EQ(found, closed ? std::nullopt : std::optional<std::uint32_t>(request)) << request;
    }
}

using std::nullopt;

// A request's number is the channel's first plus its place in the channel, modulo 65536. With
// {65534, 5}, request 2 comes to 65536, which wraps to 0; with {40000, 65536}, request 25535 gets
// 65535, 25536 gets 0 and the last one, 65535, gets 39999, just below the first.
INSTANTIATE_TEST_SUITE_P(
    Table, Sequences,
    ::testing::Values(
        MapRow{"NumbersCountUpFromTheFirst", {{100, 10}}, 10, {0, 3, 9}, {},
               {{0, 100, 0}, {0, 103, 3}, {0, 109, 9},
                {0, 101, nullopt},    // in range, never sent
                {0, 110, nullopt},    // one past the channel's run
                {0, 99, nullopt}}},   // just before it
        MapRow{"WrapsPast65535", {{65534, 5}}, 5, {0, 1, 2, 3, 4}, {},
               {{0, 65534, 0}, {0, 65535, 1}, {0, 0, 2}, {0, 2, 4},
                {0, 3, nullopt}, {0, 65533, nullopt}}},
        MapRow{"FullChannelUsesEveryNumberOnce", {{40000, 65536}}, 65536, {0, 25535, 25536, 65535}, {},
               {{0, 40000, 0}, {0, 65535, 25535}, {0, 0, 25536}, {0, 39999, 65535},
                {0, 40001, nullopt}}},
        MapRow{"CapacityOverTheLimitIsCut", {{0, 70000}}, 65536, {65535, 0}, {},
               {{0, 65535, 65535}, {0, 0, 0}}},
        MapRow{"AnsweredOrGivenUpNamesNothingMore", {{7, 4}}, 4, {0, 1, 2}, {0, 2},
               {{0, 7, nullopt},    // a repeated reply to an answered request
                {0, 8, 1},
                {0, 9, nullopt}}},  // a late reply to an expired one
        MapRow{"SameNumberOnOtherChannelsIsAnotherRequest", {{10, 3}, {10, 3}, {65535, 2}}, 8,
               {0, 1, 2, 3, 4, 5, 6, 7}, {},
               {{0, 10, 0}, {0, 12, 2}, {1, 10, 3}, {1, 12, 5}, {2, 65535, 6}, {2, 0, 7},
                {0, 13, nullopt},    // past channel 0: channel 1's request is not named
                {2, 1, nullopt},
                {3, 10, nullopt}}},  // no such channel
        MapRow{"ShorterLastChannel", {{500, 4}, {900, 1}}, 5, {3, 4}, {},
               {{0, 503, 3}, {1, 900, 4}, {1, 901, nullopt}, {0, 504, nullopt}}},
        MapRow{"NothingSentNothingNamed", {{0, 2}}, 2, {}, {}, {{0, 0, nullopt}, {0, 1, nullopt}}}),
    [](const auto& info) { return info.param.name; });

TEST(SequenceMap, RequestsOutsideEveryChannelAreNeverOpen) {
    SequenceMap map;
    // A map without channels must answer both questions with no.
    EXPECT_FALSE(map.IsOpen(0));
    EXPECT_FALSE(map.Find(0, 0).has_value());
    // This covers requests 0 and 1 only, so 2 is one past the end and 70000 is more than a single
    // channel can hold.
    map.AddChannel(1, 2);
    map.Open(1);
    EXPECT_TRUE(map.IsOpen(1));
    EXPECT_FALSE(map.IsOpen(2));
    EXPECT_FALSE(map.IsOpen(70000));
}

}  // namespace
