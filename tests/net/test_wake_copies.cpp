// "Any copy sent means sent" with a scripted "send one copy": no socket.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <vector>

#include "net/WakeCopies.h"

namespace {

// Made-up codes, so that nothing here leans on one system's.
constexpr int kNoDestination = 1001;
constexpr int kNoWayOut = 1002;
constexpr int kQueueFull = 11;
constexpr int kNoBuffers = 12;
constexpr int kRefused = 5;
constexpr int kDown = 6;

constexpr CopyCodes kCodes{kNoDestination, kNoWayOut, {kQueueFull, kNoBuffers}};

const Ipv4Bytes kLimited{255, 255, 255, 255};

struct CopiesRow {
    const char* name;
    Ipv4Bytes to;
    std::size_t copies;
    bool mayPutOff;
    std::vector<int> script;          // what each send of a copy gives, in order
    std::vector<int> returns;         // of each call, for one packet
    std::vector<std::size_t> sent;    // the copies tried, in order
};
void PrintTo(const CopiesRow& row, std::ostream* os) { *os << row.name; }

class Copies : public ::testing::TestWithParam<CopiesRow> {};

TEST_P(Copies, AnyCopySentMeansSent) {
    const CopiesRow& row = GetParam();
    std::vector<std::size_t> sent;
    std::size_t scripted = 0;
    const SendOneCopy send = [&](std::size_t copy) {
        sent.push_back(copy);
        return scripted < row.script.size() ? row.script[scripted++] : 0;
    };
    CopyProgress progress;
    std::vector<int> returns;
    for (std::size_t call = 0; call < row.returns.size(); ++call) {
        returns.push_back(SendCopies(row.to, row.copies, send, kCodes, progress, row.mayPutOff));
        if (call + 1 < row.returns.size()) {
            EXPECT_EQ(progress.next, sent.empty() ? 0 : sent.back()) << "a put-off copy is next";
        }
    }
    EXPECT_EQ(returns, row.returns);
    EXPECT_EQ(sent, row.sent);
    EXPECT_EQ(scripted, row.script.size()) << "script not used up";
    // Settled: every copy was tried (none where nothing could be).
    EXPECT_EQ(progress.next, row.sent.empty() ? 0 : row.copies);
    EXPECT_EQ(progress.anySent, row.returns.back() == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Copies,
    ::testing::Values(
        CopiesRow{"OneCopySent", {10, 0, 0, 7}, 1, true, {0}, {0}, {0}},
        CopiesRow{"OneCopyOfThreeSentIsSent", kLimited, 3, false, {kRefused, 0, kDown}, {0}, {0, 1, 2}},
        CopiesRow{"EveryCopyFailedGivesTheLastFailure", kLimited, 2, true, {kRefused, kDown}, {kDown}, {0, 1}},
        CopiesRow{"NoCardToSendByIsNoWayOut", kLimited, 0, true, {}, {kNoWayOut}, {}},
        CopiesRow{"NoAddressIsRefusedWithNothingSent", {0, 0, 0, 0}, 2, true, {}, {kNoDestination}, {}},
        CopiesRow{"APutOffCopyIsResumedWhereItStopped", kLimited, 3, true, {0, kQueueFull, 0, kRefused},
                  {kQueueFull, 0}, {0, 1, 1, 2}},
        CopiesRow{"ACopySentBeforeAPutOffStillCounts", kLimited, 3, true, {0, kNoBuffers, kRefused, kDown},
                  {kNoBuffers, 0}, {0, 1, 1, 2}},
        CopiesRow{"PutOffAtTheFirstCopyThenFailed", kLimited, 2, true, {kQueueFull, kRefused, kDown},
                  {kQueueFull, kDown}, {0, 0, 1}},
        CopiesRow{"PutOffTwiceOnTheSameCopy", {10, 0, 0, 7}, 1, true, {kQueueFull, kQueueFull, 0},
                  {kQueueFull, kQueueFull, 0}, {0, 0, 0}},
        // Where the caller may not wait (one packet on its own), a full
        // queue is a failure like any other.
        CopiesRow{"WithoutPutOffAFullQueueIsAFailure", kLimited, 2, false, {kQueueFull, kNoBuffers}, {kNoBuffers},
                  {0, 1}}),
    [](const auto& info) { return info.param.name; });

// The one reading of a send's error that every sender takes: a full queue
// and a want of buffers put a packet off, anything else settles it.
TEST(Copies, OnlyAFullQueueOrAWantOfBuffersPutsAPacketOff) {
    const struct {
        const char* label;
        int error;
        PutOff putOff;
    } cases[] = {
        {"sent", 0, PutOff::No},
        {"a full queue", kQueueFull, PutOff::QueueFull},
        {"a want of buffers", kNoBuffers, PutOff::NoBuffers},
        {"refused", kRefused, PutOff::No},
        {"no destination", kNoDestination, PutOff::No},
        {"no way out", kNoWayOut, PutOff::No},
    };
    for (const auto& c : cases) EXPECT_EQ(PutOffBy(c.error, kCodes.putOff), c.putOff) << c.label;
}

// A settled packet's progress is left at its end: sending on with it sends
// nothing more and gives the same result; a fresh one starts from the first
// copy.
TEST(Copies, ASettledPacketStaysSettled) {
    std::vector<std::size_t> sent;
    std::vector<int> script = {kRefused, kDown, 0, kDown};
    std::size_t scripted = 0;
    const SendOneCopy send = [&](std::size_t copy) {
        sent.push_back(copy);
        return script[scripted++];
    };
    CopyProgress progress;
    EXPECT_EQ(SendCopies(kLimited, 2, send, kCodes, progress, true), kDown);
    EXPECT_EQ(SendCopies(kLimited, 2, send, kCodes, progress, true), kDown);
    EXPECT_EQ(sent, (std::vector<std::size_t>{0, 1}));
    progress = {};
    EXPECT_EQ(SendCopies(kLimited, 2, send, kCodes, progress, true), 0);
    EXPECT_EQ(sent, (std::vector<std::size_t>{0, 1, 0, 1}));
}

}  // namespace
