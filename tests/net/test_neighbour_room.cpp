// Room in the kernel's neighbour table: the rules with made-up surveys, then
// thousands of sleeping machines on our own link in the private network.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "net/ArpFirstProbe.h"
#include "net/EchoSocket.h"
#include "net/NeighbourRoom.h"
#include "net/Netlink.h"
#include "net/Neighbours.h"
#include "net/ProbeBatch.h"
#include "TestNet.h"
#include "net/testsupport/ProbeHosts.h"

using namespace std::chrono_literals;
using nettest::Addr;
using nettest::Letters;
using testnet::Lab;

namespace {

using Clock = NeighbourRoom::Clock;
const Clock::time_point kStart = Clock::time_point{} + 1000h;

// ---------------------------------------------------------------- the rules

// One thing asked of the room, at milliseconds after the start.
struct RoomStep {
    enum class Kind { Ask, Took, Refused };
    Kind kind = Kind::Ask;
    int at = 0;
    const char* address = "10.0.0.1";
    bool room = true;  // Ask: the answer expected
};
RoomStep Ask(int at, const char* address, bool room) { return {RoomStep::Kind::Ask, at, address, room}; }
RoomStep Took(int at, const char* address) { return {RoomStep::Kind::Took, at, address}; }
RoomStep Refused(int at) { return {RoomStep::Kind::Refused, at}; }

// `count` requests to distinct unresolved addresses 10.1.0.x at `at`.
std::vector<RoomStep> TookMany(int at, int count) {
    static std::deque<std::string> names;  // the steps point into it
    std::vector<RoomStep> steps;
    for (int i = 0; i < count; ++i) {
        names.push_back("10.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
        steps.push_back(Took(at, names.back().c_str()));
    }
    return steps;
}

std::vector<RoomStep> Join(std::initializer_list<std::vector<RoomStep>> parts) {
    std::vector<RoomStep> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct RoomRow {
    const char* name;
    std::size_t budget;
    // What each survey finds, in turn (nothing: the survey fails); the last
    // one repeats.
    std::vector<std::optional<NeighbourRoom::Survey>> surveys;
    std::vector<RoomStep> steps;
    int surveysTaken;
    std::size_t budgetAtEnd;
    std::size_t tableBudget = 0;  // of the whole table; 0: none
};
void PrintTo(const RoomRow& row, std::ostream* os) { *os << row.name; }

NeighbourRoom::Survey Found(std::size_t pinned, std::vector<const char*> resolved = {},
                            std::optional<std::size_t> table = std::nullopt, std::size_t ours = 0) {
    NeighbourRoom::Survey survey{pinned, {}, ours, table};
    for (const char* a : resolved) survey.resolved.push_back(NetAddress::V4(Addr(a)));
    std::sort(survey.resolved.begin(), survey.resolved.end());
    return survey;
}

class Room : public ::testing::TestWithParam<RoomRow> {};

TEST_P(Room, LetsRequestsThroughOnlyWhileTheTableHasRoom) {
    const RoomRow& row = GetParam();
    int taken = 0;
    NeighbourRoom room(row.budget, [&]() -> std::optional<NeighbourRoom::Survey> {
        const std::size_t i = std::min<std::size_t>(taken++, row.surveys.size() - 1);
        return row.surveys[i];
    }, row.tableBudget);
    for (std::size_t k = 0; k < row.steps.size(); ++k) {
        const RoomStep& step = row.steps[k];
        const Clock::time_point at = kStart + std::chrono::milliseconds(step.at);
        switch (step.kind) {
        case RoomStep::Kind::Ask:
            EXPECT_EQ(room.HasRoom(Addr(step.address), at), step.room)
                << "step " << k << ": " << step.address << " at " << step.at << " ms";
            break;
        case RoomStep::Kind::Took: room.Took(Addr(step.address), at); break;
        case RoomStep::Kind::Refused: room.Refused(at); break;
        }
    }
    EXPECT_EQ(taken, row.surveysTaken);
    EXPECT_EQ(room.Budget(), row.budgetAtEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Room,
    ::testing::Values(
        RoomRow{"FirstAskSurveys", 100, {Found(0)}, {Ask(0, "10.0.0.1", true)}, 1, 100},
        // 90 pinned by the survey and 10 sent since fill a budget of 100;
        // until the next survey only resolved machines go.
        RoomRow{"RequestsSinceTheSurveyCount",
                100,
                {Found(90, {"10.0.0.7"})},
                Join({{Ask(0, "10.0.0.1", true)}, TookMany(0, 9), {Ask(1, "10.0.0.2", true)}, TookMany(1, 1),
                      {Ask(2, "10.0.0.2", false), Ask(2, "10.0.0.7", true), Ask(24, "10.0.0.2", false)}}),
                1,
                100},
        RoomRow{"TheNextSurveyShowsWhatWasFreed",
                100,
                {Found(90), Found(95), Found(40)},
                Join({{Ask(0, "10.0.0.1", true)}, TookMany(0, 10),
                      {Ask(25, "10.0.0.2", true)},  // survey 2: 95 pinned, nothing taken since
                      TookMany(25, 5),
                      {Ask(30, "10.0.0.2", false), Ask(50, "10.0.0.2", true)}}),
                3,
                100},
        // A machine resolved since costs nothing, whatever the count.
        RoomRow{"ResolvedMachinesNeverWaitNorCount",
                16,
                {Found(16, {"10.0.0.5", "10.0.0.6"})},
                {Ask(0, "10.0.0.5", true), Took(0, "10.0.0.5"), Ask(0, "10.0.0.6", true), Ask(0, "10.0.0.1", false),
                 Ask(10, "10.0.0.6", true)},
                1,
                16},
        RoomRow{"RefusalWaitsForTheNextSurveyAndTakesLess",
                100,
                {Found(40), Found(20)},
                {Ask(0, "10.0.0.1", true), Refused(5), Ask(6, "10.0.0.1", false), Ask(29, "10.0.0.1", false),
                 Ask(30, "10.0.0.1", true)},
                2,
                30},
        RoomRow{"NoBudgetBelowSixteen",
                4,
                {Found(15)},
                {Ask(0, "10.0.0.1", true), Took(0, "10.0.0.1"), Ask(0, "10.0.0.2", false), Refused(1)},
                1,
                16},
        // The table is the whole machine's: entries of other namespaces are
        // all taken, ours only while the kernel cannot reclaim them.
        RoomRow{"OtherNamespacesEntriesAreTakenFromTheTable",
                1000,
                {Found(10, {}, 100, 20), Found(10, {}, 50, 20)},
                Join({{Ask(0, "10.0.0.1", true)}, TookMany(0, 9),
                      {Ask(1, "10.0.0.1", true)}, TookMany(1, 1),
                      {Ask(2, "10.0.0.1", false), Ask(25, "10.0.0.1", true)}}),
                2,
                1000,
                100},
        // A share of our own is ours alone: others' entries only fill the table.
        RoomRow{"OwnShareIgnoresOtherNamespaces",
                16,
                {Found(0, {}, 500, 0)},
                Join({{Ask(0, "10.0.0.1", true)}, TookMany(0, 15), {Ask(1, "10.0.0.1", true)}, TookMany(1, 1),
                      {Ask(2, "10.0.0.1", false)}}),
                1,
                16,
                960},
        // A survey that fails forgets nothing the last good one saw.
        RoomRow{"FailedSurveyKeepsWhatTheLastOneSaw",
                100,
                {Found(90), std::nullopt},
                Join({{Ask(0, "10.0.0.1", true)}, TookMany(0, 10),
                      {Ask(25, "10.0.0.1", false), Ask(6000, "10.0.0.1", true)}}),
                3,
                100},
        // No survey: each request holds its place for six seconds.
        RoomRow{"WithoutSurveysRequestsCountForSixSeconds",
                16,
                {std::nullopt},
                Join({{Ask(0, "10.0.0.1", true)}, TookMany(0, 8), TookMany(3000, 8),
                      {Ask(3000, "10.0.0.1", false), Ask(5900, "10.0.0.1", false), Ask(6000, "10.0.0.1", true)},
                      TookMany(6000, 8), {Ask(6001, "10.0.0.1", false), Ask(9000, "10.0.0.1", true)}}),
                5,
                16}),
    [](const auto& info) { return info.param.name; });

// The table's note suggests a size with room for every machine that waited
// besides what the table already held, never less than twice the table.
struct NoteRow {
    const char* name;
    std::size_t machines;
    std::size_t size;
    const char* suggested;
    std::size_t held = 0;  // entries of the whole table now
};
void PrintTo(const NoteRow& row, std::ostream* os) { *os << row.name; }
class TableNote : public ::testing::TestWithParam<NoteRow> {};

TEST_P(TableNote, NamesTheCountTheTableAndALargerOne) {
    const NoteRow& row = GetParam();
    const std::vector<std::string> lines = TableLimitNote(row.machines, Addr("10.255.0.9"), row.size, row.held);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind(std::to_string(row.machines) + " machines waited", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("holds " + std::to_string(row.size) + " entries"), std::string::npos) << lines[0];
    // A table that others hold full: said, and the machines not asked are unknown.
    const bool heldFull = row.held >= row.size;
    EXPECT_EQ(lines[0].find("stayed full (" + std::to_string(row.held) + " entries now") != std::string::npos, heldFull)
        << lines[0];
    EXPECT_EQ(lines[0].find("those not asked are unknown") != std::string::npos, heldFull) << lines[0];
    EXPECT_NE(lines[1].find(std::string("gc_thresh3=") + row.suggested + " "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("/etc/sysctl.d/"), std::string::npos);
}

// The IPv6 table has its own size and settings: the note names them, and
// none of IPv4's (a user who set those would see no change).
TEST(TableNote6, NamesTheIpv6TableAndItsSettings) {
    const std::vector<std::string> lines = TableLimitNote(1500, 0, 1024, 0, AF_INET6);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("1500 machines waited for room in the kernel's IPv6 neighbour table", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "  sysctl -w net.ipv6.neigh.default.gc_thresh3=4096 net.ipv6.neigh.default.gc_thresh2=2048 "
                        "net.ipv6.neigh.default.gc_thresh1=512");
    for (const std::string& line : lines) EXPECT_EQ(line.find("ipv4"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TableNote,
    ::testing::Values(NoteRow{"ThreeThousandOnTheDefaultTable", 3000, 1024, "8192"},
                      NoteRow{"AFewOverTheDefaultTable", 100, 1024, "2048"},
                      NoteRow{"ASmallTable", 1500, 256, "2048"},
                      NoteRow{"FillingButNotFull", 100, 1024, "2048", 900},
                      NoteRow{"HeldFullByOthers", 1, 1024, "16384", 10302},
                      NoteRow{"HeldFullAtItsSize", 1, 1024, "2048", 1024}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- the kernel

enum class Mode { Ping, Raw };
void PrintTo(Mode mode, std::ostream* os) { *os << (mode == Mode::Ping ? "ping socket" : "raw socket"); }
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::Ping ? "PingSocket" : "RawSocket";
}

class SleepingLink : public LabTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        ASSERT_TRUE(Lab::Get().SetPingSockets(GetParam() == Mode::Ping));
        ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
    }
    void TearDown() override { Lab::Get().ForgetSubnetNeighbours(); }
};

// The survey sees the entries requests to sleepers take, and sees them go
// once resolution gives up: what the batch's pacing rests on.
TEST_P(SleepingLink, SurveyCountsPendingEntriesUntilResolutionFails) {
    const UniqueFd netlink = OpenNeighbourSurvey();
    ASSERT_TRUE(netlink.Valid());
    const auto before = SurveyNeighbours(netlink.Get());
    ASSERT_TRUE(before.has_value());

    int error = 0;
    auto sock = EchoSocket::Open(&error);
    ASSERT_TRUE(sock.has_value());
    constexpr int kSleepers = 50;
    for (int n = 2; n < 2 + kSleepers; ++n)
        ASSERT_TRUE(sock->Send(Addr(testnet::WideHost(n).c_str()), static_cast<std::uint16_t>(n), &error));
    ASSERT_TRUE(sock->Send(Addr(testnet::WideHost(testnet::kFirstAwakeInWide).c_str()), 1, &error));

    const auto sent = SurveyNeighbours(netlink.Get());
    ASSERT_TRUE(sent.has_value());
    EXPECT_GE(sent->pinned, before->pinned + kSleepers);
    for (int n = 2; n < 2 + kSleepers; ++n)
        EXPECT_FALSE(std::binary_search(sent->resolved.begin(), sent->resolved.end(),
                                        NetAddress::V4(Addr(testnet::WideHost(n).c_str()))));

    // The lab's resolution gives up after half a second; ten is only a guard.
    const auto until = Clock::now() + 10s;
    std::optional<NeighbourRoom::Survey> later;
    do {
        std::this_thread::sleep_for(100ms);
        later = SurveyNeighbours(netlink.Get());
        ASSERT_TRUE(later.has_value());
    } while (later->pinned >= before->pinned + kSleepers && Clock::now() < until);
    EXPECT_LT(later->pinned, before->pinned + kSleepers) << "the failed entries stayed pinned";
    EXPECT_TRUE(std::binary_search(later->resolved.begin(), later->resolved.end(),
                                   NetAddress::V4(Addr(testnet::WideHost(testnet::kFirstAwakeInWide).c_str()))))
        << "the awake machine's entry is not resolved";
}

// Watches this namespace's neighbour table while it lives, through the
// kernel's neighbour events (RTMGRP_NEIGH) read by a thread of its own: the
// most entries held at once, resolving or resolved, until they fail or go.
// The kernel says nothing when it makes an entry, only when the entry
// resolves, fails or goes; the age of its last use (NDA_CACHEINFO, in
// USER_HZ ticks) tells when an entry that failed or went unresolved was
// asked for. So every entry is seen, however short its life, where a look
// at the table every few milliseconds could miss a short overshoot.
class TableWatch {
public:
    TableWatch() : events_(OpenEvents()), stop_(::eventfd(0, EFD_CLOEXEC)) {
        if (!events_.Valid() || !stop_.Valid()) {
            why_ = "the neighbour events cannot be listened to (errno " + std::to_string(errno) + ")";
            return;
        }
        // Subscribed first: an entry that changes during this reading is
        // told again by its event.
        const UniqueFd netlink = OpenNeighbourSurvey();
        const Clock::time_point now = Clock::now();
        const bool read = netlink.Valid() && ReadNeighbours(netlink.Get(), [&](const NeighbourEntry& entry) {
            if (entry.address && Held(entry.state, entry.flags)) open_[*entry.address] = now;
        });
        if (!read) {
            why_ = "the neighbour table cannot be read";
            return;
        }
        thread_ = std::thread([this] { Listen(); });
    }
    ~TableWatch() { Stop(); }
    TableWatch(const TableWatch&) = delete;
    TableWatch& operator=(const TableWatch&) = delete;

    // The most entries held at once; nothing when an event was lost or
    // could not be read (Why() says why).
    std::optional<std::size_t> Most() {
        Stop();
        if (!why_.empty()) return std::nullopt;
        std::vector<std::pair<Clock::time_point, int>> changes = changes_;
        for (const auto& [address, since] : open_) changes.emplace_back(since, +1);
        // An entry that went in the same tick as another came is not
        // counted beside it: the ages are whole ticks.
        std::sort(changes.begin(), changes.end());
        long held = 0;
        long most = 0;
        for (const auto& change : changes) {
            held += change.second;
            most = std::max(most, held);
        }
        return static_cast<std::size_t>(most);
    }
    const std::string& Why() const { return why_; }

private:
    // Resolving or resolved, as the room counts entries against the table:
    // permanent and externally learned ones are not.
    static bool Held(std::uint16_t state, std::uint8_t flags) {
        constexpr std::uint16_t kHeld = NUD_INCOMPLETE | NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE;
        return (state & kHeld) && !(flags & NTF_EXT_LEARNED);
    }

    static UniqueFd OpenEvents() {
        UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
        if (!fd.Valid()) return fd;
        // Thousands of events in a burst: a lost one would make the count
        // wrong, so the buffer is large and a loss (ENOBUFS) is told.
        const int bytes = 64 << 20;
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_NEIGH;
        if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return UniqueFd();
        return fd;
    }

    void Listen() {
        // An event is timed when read: the reader goes first, so that it
        // reads each as it comes.
        const sched_param first{::sched_get_priority_min(SCHED_FIFO)};
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &first);
        std::vector<char> buffer(1 << 16);
        pollfd fds[2] = {{events_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                why_ = "poll failed (errno " + std::to_string(errno) + ")";
                return;
            }
            if (fds[0].revents) {
                const ssize_t got = ::recv(events_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (got < 0 && errno != EAGAIN && errno != EINTR) {
                    why_ = errno == ENOBUFS ? "neighbour events were lost (ENOBUFS)"
                                            : "the neighbour events cannot be read (errno " + std::to_string(errno) + ")";
                    return;
                }
                if (got > 0) Take(buffer.data(), static_cast<std::size_t>(got), Clock::now());
                continue;
            }
            // Stopped: what is still queued happened before.
            if (fds[1].revents) {
                ssize_t got;
                while ((got = ::recv(events_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0)
                    Take(buffer.data(), static_cast<std::size_t>(got), Clock::now());
                return;
            }
        }
    }

    void Take(const char* bytes, std::size_t size, Clock::time_point at) {
        int left = static_cast<int>(size);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(bytes); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type != RTM_NEWNEIGH && message->nlmsg_type != RTM_DELNEIGH) continue;
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) continue;
            const auto* header = static_cast<const ndmsg*>(NLMSG_DATA(message));
            if (header->ndm_family != AF_INET) continue;
            std::optional<std::uint32_t> address;
            std::optional<nda_cacheinfo> times;
            ForEachAttribute(*message, sizeof(ndmsg), [&](const rtattr& attribute) {
                const std::size_t length = RTA_PAYLOAD(&attribute);
                if (attribute.rta_type == NDA_DST && length == 4) {
                    std::uint32_t value;
                    std::memcpy(&value, RTA_DATA(&attribute), 4);
                    address = value;
                } else if (attribute.rta_type == NDA_CACHEINFO && length >= sizeof(nda_cacheinfo)) {
                    nda_cacheinfo value;
                    std::memcpy(&value, RTA_DATA(&attribute), sizeof value);
                    times = value;
                }
            });
            if (!address) continue;
            const bool gone = message->nlmsg_type == RTM_DELNEIGH;
            const bool held = !gone && Held(header->ndm_state, header->ndm_flags);
            // When it was last used: the request that made it resolve, for
            // an entry that failed or went while resolving (its last change
            // is its failure).
            const auto ago = [&](std::uint32_t ticks) {
                return at - std::chrono::milliseconds(times ? 1000L * ticks / ::sysconf(_SC_CLK_TCK) : 0);
            };
            const Clock::time_point changed = ago(times ? times->ndm_used : 0);
            // An entry's hold ends when its state changed, as the kernel
            // times it: read late on a busy machine, it would seem to have
            // been held longer, beside entries that came after it.
            const Clock::time_point ended = gone ? at : ago(times ? times->ndm_updated : 0);
            const auto open = open_.find(*address);
            if (held) {
                if (open == open_.end()) open_[*address] = changed;
                continue;
            }
            if (open != open_.end()) {
                changes_.emplace_back(open->second, +1);
                changes_.emplace_back(std::max(ended, open->second), -1);
                open_.erase(open);
            } else if (header->ndm_state == NUD_FAILED ? !gone : Held(header->ndm_state, header->ndm_flags)) {
                // Failed, or went while resolving, unseen till now.
                changes_.emplace_back(changed, +1);
                changes_.emplace_back(std::max(ended, changed), -1);
            }
        }
    }

    void Stop() {
        if (!thread_.joinable()) return;
        const std::uint64_t one = 1;
        if (::write(stop_.Get(), &one, sizeof one) != sizeof one) why_ = "the watch could not be stopped";
        thread_.join();
    }

    UniqueFd events_;
    UniqueFd stop_;
    std::string why_;
    // Entries held now, since when; entries' lives that ended (+1 at the
    // start, -1 at the end).
    std::map<std::uint32_t, Clock::time_point> open_;
    std::vector<std::pair<Clock::time_point, int>> changes_;
    std::thread thread_;
};

// Twice as many sleepers as the whole table holds, awake machines among and
// after them: every sleeper silent, every awake machine answered, and the
// table never filled into its reserve (a raw socket's request past the end
// would be dropped without a word).
TEST_P(SleepingLink, MoreSleepersThanTheTableHoldsHideNoAwakeMachine) {
    std::vector<ProbeTarget> targets;
    std::string expected;
    const auto add = [&](int n, char answer) {
        targets.push_back({testnet::WideHost(n), 0});
        expected.push_back(answer);
    };
    add(testnet::kFirstAwakeInWide, 'A');
    for (int n = 2; n < 2002; ++n) {
        add(n, 'S');
        if (n == 1000) add(testnet::kFirstAwakeInWide + 1, 'A');
    }
    for (int n = testnet::kFirstAwakeInWide + 2; n <= testnet::kLastAwakeInWide; ++n) add(n, 'A');

    const std::size_t budget = NeighbourBudget(NeighbourTableSize());
    TableWatch watch;
    TableWait waited;
    const std::string answers = Letters(ProbeHostAnswers(targets, ProbeBatchOptions{}, &waited));
    const std::optional<std::size_t> most = watch.Most();
    EXPECT_GT(waited.machines, 0u) << "more sleepers than the table holds, and none waited for it";
    ASSERT_EQ(answers.size(), expected.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (expected[i] != 'A') continue;
        EXPECT_EQ(answers[i], 'A') << targets[i].ip << " is awake";
    }
    EXPECT_EQ(answers, expected);
    ASSERT_TRUE(most.has_value()) << watch.Why();
    // The kernel times entries in clock ticks (10 ms), and one that stays
    // held is timed when its event is read: a little slack.
    EXPECT_LE(*most, budget + 8) << "the table was filled past its reserve";
}

// A few machines fit: nothing waited, and nothing is said.
TEST_P(SleepingLink, AFewMachinesNeverWaitForTheTable) {
    std::vector<ProbeTarget> targets;
    for (int n = 2; n < 12; ++n) targets.push_back({testnet::WideHost(n), 0});
    for (int n = testnet::kFirstAwakeInWide; n <= testnet::kLastAwakeInWide; ++n)
        targets.push_back({testnet::WideHost(n), 0});
    TableWait waited;
    const std::string answers = Letters(ProbeHostAnswers(targets, ProbeBatchOptions{}, &waited));
    EXPECT_EQ(answers, std::string(10, 'S') + std::string(6, 'A'));
    EXPECT_EQ(waited.machines, 0u);
}

// A batch that cannot send everything in its time: what it could not ask is
// Unknown, never asleep; what it asked keeps its true answer.
TEST_P(SleepingLink, MachinesNotAskedBeforeTheBatchGivesUpAreUnknown) {
    std::vector<ProbeTarget> targets;
    for (int n = 2; n < 102; ++n) targets.push_back({testnet::WideHost(n), 0});
    for (int n = testnet::kFirstAwakeInWide; n <= testnet::kLastAwakeInWide; ++n)
        targets.push_back({testnet::WideHost(n), 0});
    // The kernel's own give-up: the first sleepers hold the sixteen entries
    // for 3 s, past the batch's give-up.
    ASSERT_TRUE(Lab::Get().SetNeighbourGiveUp(3, 1000));
    ProbeBatchOptions options;
    options.neighbourEntries = 16;
    options.giveUpAfter = 1500ms;
    ProbeBatch batch(targets, options);
    while (!batch.Done()) {
        WaitReadable(batch.Fd(), batch.NextDeadline());
        batch.Advance();
    }
    const std::string answers = Letters(batch.Answers());

    const std::size_t asked = answers.find_first_not_of('S');
    ASSERT_NE(asked, std::string::npos);
    EXPECT_GE(asked, 1u) << answers;
    EXPECT_LE(asked, 16u) << answers;
    EXPECT_EQ(answers.substr(asked), std::string(answers.size() - asked, 'U')) << answers;
    // How soon it ends once it gave up: bench_probe --give-up.
}

// New neighbour entries made in the peer namespace as fast as it can, to
// addresses nobody owns, while it lives: the table stays full.
class TableFiller {
public:
    explicit TableFiller(int peerNamespace)
        : socket_(Roomy(testnet::SocketIn(peerNamespace, AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0))), thread_([this] {
              sockaddr_in to{};
              to.sin_family = AF_INET;
              to.sin_port = htons(9);
              for (int n = 0; !stop_; n = (n + 1) % 1800) {
                  to.sin_addr.s_addr = Addr(testnet::WideHost(2200 + n).c_str());
                  if (::sendto(socket_.Get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 1)
                      ++sent_;
                  else
                      lastError_ = errno;
                  if (n % 64 == 0) std::this_thread::sleep_for(1ms);
              }
          }) {}
    ~TableFiller() {
        stop_ = true;
        thread_.join();
    }
    bool Valid() const { return socket_.Valid(); }
    std::string Account() const {
        return std::to_string(sent_) + " sent, last error " + std::to_string(lastError_);
    }

private:
    // A datagram waiting for its neighbour to resolve is charged to the
    // socket's send buffer: a small one would fill up with them and stop
    // the filler making new entries long before the test ends.
    static UniqueFd Roomy(UniqueFd socket) {
        const int bytes = 64 << 20;
        if (socket.Valid()) ::setsockopt(socket.Get(), SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes);
        return socket;
    }

    UniqueFd socket_;
    std::atomic<long> sent_{0};
    std::atomic<int> lastError_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The table is one for the whole machine: another namespace keeping it full
// (a container, another program) while we probe must not make an awake
// machine look asleep, though every request that needs an entry may be
// refused (a raw socket's silently). What cannot be asked is unknown.
TEST_P(SleepingLink, ATableKeptFullFromAnotherNamespaceHidesNoAwakeMachine) {
    const Lab& lab = Lab::Get();
    const auto size = lab.NeighbourTableSize();
    ASSERT_TRUE(size.has_value()) << "gc_thresh3 cannot be read";
    struct Restore {
        const Lab& lab;
        std::size_t size;
        ~Restore() { lab.SetNeighbourTableSize(size); }
    } restore{lab, *size};
    ASSERT_TRUE(lab.SetNeighbourTableSize(256));

    const UniqueFd netlink = OpenNeighbourSurvey();
    const auto before = ReadNeighbourTable(netlink.Get());
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->threshold3, 256u);
    TableFiller filler(lab.PeerNamespace());
    ASSERT_TRUE(filler.Valid());
    // Until the kernel has refused an entry: the table is full.
    const auto until = Clock::now() + 10s;
    std::optional<NeighbourTable> now;
    do {
        std::this_thread::sleep_for(10ms);
        now = ReadNeighbourTable(netlink.Get());
        ASSERT_TRUE(now.has_value());
    } while (now->fulls == before->fulls && Clock::now() < until);
    ASSERT_GT(now->fulls, before->fulls) << "the filler never filled the table: " << filler.Account() << "; "
                                         << now->entries << " entries of " << now->threshold3;

    std::vector<ProbeTarget> targets;
    std::string awake;
    const auto add = [&](int n, bool up) {
        targets.push_back({testnet::WideHost(n), 0});
        awake.push_back(up ? 'A' : 'S');
    };
    add(testnet::kFirstAwakeInWide, true);
    for (int n = 2; n < 302; ++n) {
        add(n, false);
        if (n == 150) add(testnet::kFirstAwakeInWide + 1, true);
    }
    for (int n = testnet::kFirstAwakeInWide + 2; n <= testnet::kLastAwakeInWide; ++n) add(n, true);
    ProbeBatchOptions options;
    options.giveUpAfter = 3s;
    const auto check = [&](const std::string& answers, const char* how) {
        ASSERT_EQ(answers.size(), awake.size());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (awake[i] == 'A') EXPECT_NE(answers[i], 'S') << how << ": " << targets[i].ip << " is awake, not asleep";
            else EXPECT_NE(answers[i], 'A') << how << ": " << targets[i].ip << " is asleep";
        }
    };
    // --status and start-up: refused machines asked again while time allows.
    check(Letters(ProbeHostAnswers(targets, options)), "to the end");
    // A window's tick: one batch, the next tick asks again.
    ArpFirstProbe tick(targets, options);
    while (!tick.Done()) {
        WaitReadable(tick.Fd(), tick.NextDeadline());
        tick.Advance();
    }
    check(Letters(tick.Answers()), "one tick");
}

// Entries the kernel never reclaims, made in the peer namespace on a veth
// pair of its own past the whole table's size; deleting the pair takes them
// all, and the namespace goes with this process if it dies first.
class PermanentEntries {
public:
    explicit PermanentEntries(std::size_t count) {
        const Lab& lab = Lab::Get();
        made_ = lab.RunInPeer({"ip", "link", "add", "rfP", "type", "veth", "peer", "name", "rfQ"});
        if (!made_ || !lab.RunInPeer({"ip", "link", "set", "rfP", "up"})) return;
        std::string batch;
        for (std::size_t n = 0; n < count; ++n)
            batch += "neigh add 10.241." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250) +
                     " lladdr 02:00:00:00:00:01 dev rfP nud permanent\n";
        ok_ = lab.RunInPeer({"ip", "-batch", "-"}, batch);
    }
    ~PermanentEntries() {
        if (made_) Lab::Get().RunInPeer({"ip", "link", "del", "rfP"});
    }
    PermanentEntries(const PermanentEntries&) = delete;
    PermanentEntries& operator=(const PermanentEntries&) = delete;
    bool Ok() const { return ok_; }

private:
    bool made_ = false;
    bool ok_ = false;
};

// Another namespace holds the whole table past its size with PERMANENT
// entries (a host of containers, a static-ARP setup): the probe of one
// machine waited for room until its give-up time (two minutes, which a
// script or the window never saw end). Now a table full at every look ends
// the wait: the machine not asked is unknown, counted among those that
// waited, and the note says the table stayed full and which size lifts it.
// The batch's own give-up is put out of reach, so only the room's ends it.
TEST_P(SleepingLink, ATableHeldFullByOthersEndsTheWaitWithUnknownAndSaysWhy) {
    const std::size_t size = NeighbourTableSize();
    PermanentEntries held(size + 100);
    ASSERT_TRUE(held.Ok());
    const UniqueFd netlink = OpenNeighbourSurvey();
    const auto table = ReadNeighbourTable(netlink.Get());
    ASSERT_TRUE(table.has_value());
    ASSERT_GE(table->entries, size + 100);

    const std::vector<ProbeTarget> targets = {{testnet::WideHost(testnet::kFirstAwakeInWide), 0}};
    ProbeBatchOptions options;
    options.giveUpAfter = std::chrono::hours(1);
    // Shorter than the shipped ten seconds: the entries are permanent, so the
    // table is as full after two seconds as after ten.
    options.roomGiveUpAfter = std::chrono::seconds(2);
    TableWait waited;
    EXPECT_EQ(Letters(ProbeHostAnswers(targets, options, &waited)), "U");
    EXPECT_EQ(waited.machines, 1u);
    EXPECT_EQ(waited.first, Addr(targets[0].ip.c_str()));
    const std::vector<std::string> note = TableLimitNote(waited.machines, waited.first, size);
    ASSERT_FALSE(note.empty());
    EXPECT_NE(note[0].find("stayed full"), std::string::npos) << note[0];
    EXPECT_NE(note[0].find("those not asked are unknown"), std::string::npos) << note[0];
}

INSTANTIATE_TEST_SUITE_P(Sockets, SleepingLink, ::testing::Values(Mode::Ping, Mode::Raw), ModeName);

}  // namespace
