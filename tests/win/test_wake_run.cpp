// The wake pass driven by the thread's message loop: a scripted batch for
// its steps, its wait for the socket and a box opened at its end;
// the real adapter's pass to this machine (127.0.0.1), and the window
// answering while 10,000 packets go out. Needs a display.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FakePlatform.h"
#include "core/Commands.h"
#include "core/StartUp.h"
#include "net/WakePacer.h"
#include "ProcessCounts.h"
#include "win/MainWindow.h"
#include "win/WakeRun.h"
#include "win/WinNetwork.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Handles what is queued until `done` or the time is up, as a loop would.
template <class Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = 10000ms) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        MSG message{};
        if (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        } else {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
        }
    }
    return true;
}

// A pass as a script: `perStep` packets settle per Advance; after packet
// `blockAfter` the queue is full (the pass waits for the socket) until the
// test makes room.
struct PassScript {
    std::size_t packets = 0;
    std::size_t perStep = 1;
    std::size_t blockAfter = static_cast<std::size_t>(-1);
    bool room = true;
    bool full = false;
    int advances = 0;
    std::size_t next = 0;
};

class ScriptedPass {
public:
    explicit ScriptedPass(PassScript& script) : script_(script) {}
    std::vector<std::pair<std::size_t, WakeOutcome>> Advance() {
        ++script_.advances;
        std::vector<std::pair<std::size_t, WakeOutcome>> settled;
        // As a socket does: tried again, a full queue says so again.
        script_.full = !script_.room;
        if (script_.full) return settled;
        for (std::size_t i = 0; i < script_.perStep && !Done(); ++i) {
            settled.emplace_back(script_.next, WakeOutcome{});
            if (script_.next++ == script_.blockAfter) {
                script_.room = false;
                script_.full = true;
                break;
            }
        }
        return settled;
    }
    bool Done() const { return script_.next >= script_.packets; }
    Clock::time_point NextDeadline() const { return Clock::now(); }
    bool WaitsForWritable() const { return script_.full; }
    std::vector<SOCKET> Sockets() const { return {}; }

private:
    PassScript& script_;
};

struct Told {
    std::vector<std::size_t> settled;
    int done = 0;
};

std::unique_ptr<WakeRun<ScriptedPass>> Start(PassScript& script, Told& told,
                                             std::function<void(std::size_t)> also = {}) {
    return std::make_unique<WakeRun<ScriptedPass>>(
        [&told, also](std::size_t index, const WakeOutcome&) {
            told.settled.push_back(index);
            if (also) also(index);
        },
        [&told] { ++told.done; }, script);
}

std::vector<std::size_t> Upto(std::size_t count) {
    std::vector<std::size_t> indices(count);
    for (std::size_t i = 0; i < count; ++i) indices[i] = i;
    return indices;
}

TEST(WakeRun, TellsEveryPacketInStepsFromTheLoopThenEndsOnce) {
    PassScript script{.packets = 50, .perStep = 7};
    Told told;
    auto run = Start(script, told);
    EXPECT_TRUE(told.settled.empty()) << "told inside the call";
    EXPECT_EQ(script.advances, 0);
    ASSERT_TRUE(PumpUntil([&] { return told.done > 0; }));
    EXPECT_EQ(told.settled, Upto(50));
    EXPECT_EQ(script.advances, 8) << "seven packets a step";
    EXPECT_TRUE(run->Finished());
    PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(told.done, 1);
}

// A full queue is waited out on the socket's word, without steps meanwhile.
TEST(WakeRun, AFullQueueWaitsForTheSocketWithoutSpinning) {
    PassScript script{.packets = 10, .perStep = 3, .blockAfter = 4};
    Told told;
    auto run = Start(script, told);
    ASSERT_TRUE(PumpUntil([&] { return script.full && told.settled.size() == 5; }));
    const int advances = script.advances;
    PumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(script.advances, advances) << "stepped while the queue was full";
    EXPECT_EQ(told.done, 0);
    script.room = true;
    ::PostMessageW(run->Window(), LoopRun::kWritableMessage, 0, FD_WRITE);
    ASSERT_TRUE(PumpUntil([&] { return told.done > 0; }));
    EXPECT_EQ(told.settled, Upto(10));
}

// The pass's failures are told in a message box once it is done, and the
// box's loop handles every message of the thread: nothing of the run may
// happen meanwhile, its timer's nor a socket's word. (The box used to open
// for a packet mid-pass, and the run had to hold still inside `settled`.)
TEST(WakeRun, NothingOfTheRunHappensWhileItsEndHoldsABoxOpen) {
    PassScript script{.packets = 20, .perStep = 4, .blockAfter = 5};
    Told told;
    int advancesDuringBox = -1;
    std::unique_ptr<WakeRun<ScriptedPass>> run;
    run = std::make_unique<WakeRun<ScriptedPass>>(
        [&](std::size_t index, const WakeOutcome&) {
            told.settled.push_back(index);
            // The queue is full after packet 5: the socket has room again soon.
            if (index == 5) {
                script.room = true;
                ::PostMessageW(run->Window(), LoopRun::kWritableMessage, 0, FD_WRITE);
            }
        },
        [&] {
            ++told.done;
            // The box: its own loop, for a while, with the socket's word arriving.
            const int advances = script.advances;
            ::PostMessageW(run->Window(), LoopRun::kWritableMessage, 0, FD_WRITE);
            PumpUntil([] { return false; }, 300ms);
            advancesDuringBox = script.advances - advances;
        },
        script);
    ASSERT_TRUE(PumpUntil([&] { return told.done > 0 && advancesDuringBox >= 0; }, 10000ms));
    EXPECT_EQ(advancesDuringBox, 0);
    EXPECT_EQ(told.settled, Upto(20));
    EXPECT_EQ(told.done, 1);
}

TEST(WakeRun, OneThatGoesMidwayTellsNothingMore) {
    PassScript script{.packets = 100, .perStep = 2};
    Told told;
    auto run = Start(script, told);
    ASSERT_TRUE(PumpUntil([&] { return told.settled.size() >= 10; }));
    run.reset();
    const std::size_t told_ = told.settled.size();
    PumpUntil([] { return false; }, 200ms);
    EXPECT_EQ(told.settled.size(), told_);
    EXPECT_EQ(told.done, 0);
}

// --- The adapter's pass, for real, to this machine ------------------------------------

class AdapterPass : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(net_.Start()); }
    WinNetwork net_;
};

TEST_F(AdapterPass, TellsEveryPacketInItsPlaceFromTheLoopThenEndsOnce) {
    const struct {
        const char* label;
        Ipv4Bytes to;
        WakeOutcome::Result good;
        int error;
    } cases[] = {
        {"this machine", Ipv4Bytes{127, 0, 0, 1}, WakeOutcome::Result::Sent, 0},
        {"nowhere", Ipv4Bytes{0, 0, 0, 0}, WakeOutcome::Result::SendFailed, WSAEDESTADDRREQ},
    };
    std::vector<std::string> macs;
    for (int i = 0; i < 3000; ++i) macs.push_back(i % 9 == 4 ? "00:11:22:33:44:zz" : "02:52:46:00:00:0a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::pair<std::size_t, WakeOutcome>> told;
        int done = 0;
        std::size_t settledAtDone = 0;
        net_.WakeAll(PacketsOf(macs), c.to, [&](std::size_t i, const WakeOutcome& o) { told.emplace_back(i, o); },
                     [&] {
                         ++done;
                         settledAtDone = told.size();
                     });
        EXPECT_TRUE(told.empty()) << "told inside the call";
        ASSERT_TRUE(PumpUntil([&] { return done > 0; }));
        EXPECT_EQ(settledAtDone, macs.size());
        ASSERT_EQ(told.size(), macs.size());
        for (std::size_t i = 0; i < macs.size(); ++i) {
            const bool malformed = i % 9 == 4;
            ASSERT_EQ(told[i].first, i);
            ASSERT_EQ(told[i].second.result, malformed ? WakeOutcome::Result::MalformedMac : c.good) << i;
            ASSERT_EQ(told[i].second.error, malformed ? 0 : c.error) << i;
        }
        PumpUntil([] { return false; }, 50ms);
        EXPECT_EQ(done, 1);
    }
    // The blocking form gives the same.
    const std::vector<WakeOutcome> now = net_.WakeAllNow(PacketsOf(macs), {127, 0, 0, 1});
    ASSERT_EQ(now.size(), macs.size());
    for (std::size_t i = 0; i < macs.size(); ++i)
        ASSERT_EQ(now[i].result, i % 9 == 4 ? WakeOutcome::Result::MalformedMac : WakeOutcome::Result::Sent) << i;
}

TEST_F(AdapterPass, PassesLeaveNoHandleOrThreadBehind) {
    const std::vector<std::string> macs(2000, "02:52:46:00:00:0a");
    const auto pass = [&] {
        int done = 0;
        net_.WakeAll(PacketsOf(macs), {127, 0, 0, 1}, [](std::size_t, const WakeOutcome&) {}, [&] { ++done; });
        ASSERT_TRUE(PumpUntil([&] { return done > 0; }));
    };
    pass();  // warm-up
    PumpUntil([] { return false; }, 50ms);
    const DWORD handles = HandleCount();
    const int threads = ThreadCount();
    for (int i = 0; i < 10; ++i) pass();
    PumpUntil([] { return false; }, 50ms);
    EXPECT_LE(HandleCount(), handles + 2);
    EXPECT_LE(ThreadCount(), threads);
}

// The window with 10,000 machines marked: while their packets go out it
// answers another thread's messages at once, again and again.
TEST(WindowDuringAPass, AnswersWhileTenThousandPacketsGoOut) {
    FakePlatform platform;
    FakeClock clock;
    WinNetwork net;
    ASSERT_TRUE(net.Start());
    MachineTable table;
    for (int i = 0; i < 10000; ++i)
        table.machines.push_back(
            {"m" + std::to_string(i), "02:52:46:00:00:0a", "127.0.0.1", ReadMachineAddress("127.0.0.1")});
    table.broadcastText = "127.0.0.1";
    table.broadcastAddress = {127, 0, 0, 1};
    // Its own loop runs until the pass is over (the poll then starts).
    const MainWindow* self = nullptr;
    MainWindow window(::GetModuleHandleW(nullptr), platform, net, clock, [&] { return self && self->Polling(); });
    self = &window;
    window.Fill(std::move(table), {});
    ::SendMessageW(window.Handle(), WM_COMMAND, MAKEWPARAM(MainWindow::kRestId, BN_CLICKED),
                   reinterpret_cast<LPARAM>(window.RestButton()));

    std::atomic<bool> passing{true};
    std::atomic<int> answered{0}, unanswered{0};
    std::atomic<long long> slowestMs{0};
    HWND handle = window.Handle();
    ::SendMessageW(handle, WM_COMMAND, MAKEWPARAM(MainWindow::kWakeId, BN_CLICKED),
                   reinterpret_cast<LPARAM>(window.WakeButton()));
    ASSERT_FALSE(window.Polling()) << "the pass went out within the click";
    std::atomic<bool> asking{true};
    std::jthread asker([&] {
        for (; passing; asking = true) {
            const auto sent = Clock::now();
            DWORD_PTR result = 0;
            if (::SendMessageTimeoutW(handle, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &result))
                ++answered;
            else
                ++unanswered;
            // Sent messages are handled inside the loop's wait; a posted one
            // makes it look at its end.
            ::PostMessageW(handle, WM_NULL, 0, 0);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
            slowestMs = std::max<long long>(slowestMs, ms);
            asking = false;
            std::this_thread::sleep_for(2ms);
        }
        asking = false;
    });
    const auto start = Clock::now();
    EXPECT_EQ(window.RunEventLoop(), 0);
    ASSERT_TRUE(window.Polling());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    passing = false;
    // Its last question is answered by this loop too.
    ASSERT_TRUE(PumpUntil([&] { return !asking; }));
    asker.join();
    for (std::size_t row = 0; row < 10000; ++row) ASSERT_EQ(window.Cycle().State(row), RowState::Waking) << row;
    EXPECT_EQ(unanswered, 0);
    EXPECT_GE(answered, 3) << "the pass took " << took << " ms";
    std::printf("10,000 packets in %lld ms; %d answers, the slowest after %lld ms\n", static_cast<long long>(took),
                answered.load(), slowestMs.load());
    EXPECT_TRUE(platform.messages.empty());
}

}  // namespace

namespace {

// A UDP socket at 127.0.0.1 on a port of the system's choosing.
SOCKET LoopbackListener(std::uint16_t* port) {
    const SOCKET sock = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int size = sizeof at;
    if (sock == INVALID_SOCKET || ::bind(sock, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&at), &size) != 0)
        return INVALID_SOCKET;
    *port = ::ntohs(at.sin_port);
    return sock;
}

// Every datagram that comes within a short while.
std::vector<std::string> Received(SOCKET sock) {
    std::vector<std::string> got;
    for (;;) {
        fd_set readable{};
        readable.fd_count = 1;
        readable.fd_array[0] = sock;
        timeval wait{0, 300'000};
        if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return got;
        char data[2048];
        const int n = ::recv(sock, data, sizeof data, 0);
        if (n <= 0) return got;
        got.emplace_back(data, static_cast<std::size_t>(n));
    }
}

std::string Hex(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string Copies(const std::string& macHex) {
    std::string out = "ffffffffffff";
    for (int i = 0; i < 16; ++i) out += macHex;
    return out;
}

}  // namespace

// port: and password: on Windows: each datagram at its own port, the
// password after the MAC's sixteen copies, byte for byte.
TEST_F(AdapterPass, EachDatagramGoesToItsPortWithItsPassword) {
    std::uint16_t first = 0, second = 0;
    const SOCKET one = LoopbackListener(&first), other = LoopbackListener(&second);
    ASSERT_NE(one, INVALID_SOCKET);
    ASSERT_NE(other, INVALID_SOCKET);
    const std::vector<WakePacket> packets = {
        {"02:aa:00:00:00:01", WakePassword{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 6}, first},
        {"02:aa:00:00:00:02", WakePassword{{192, 0, 2, 7, 0, 0}, 4}, second},
        {"02:aa:00:00:00:03", std::nullopt, second}};
    for (const WakeOutcome& outcome : net_.WakeAllNow(packets, {127, 0, 0, 1})) EXPECT_TRUE(outcome.Sent());
    EXPECT_EQ(Received(one), std::vector<std::string>{Hex(Copies("02aa00000001") + "112233445566")});
    EXPECT_EQ(Received(other), (std::vector<std::string>{Hex(Copies("02aa00000002") + "c0000207"),
                                                         Hex(Copies("02aa00000003"))}));
    ::closesocket(one);
    ::closesocket(other);
}

// via:ether on Windows: told once at load, and each such machine's wake
// fails with that reason; no datagram is sent in its place.
TEST_F(AdapterPass, AFrameIsToldAtLoadAndFailsWithItsReason) {
    std::uint16_t port = 0;
    const SOCKET listener = LoopbackListener(&port);
    ASSERT_NE(listener, INVALID_SOCKET);
    const std::string list = (std::filesystem::temp_directory_path() /
                              ("rousefleet-frames-" + std::to_string(::GetCurrentProcessId()) + ".txt"))
                                 .string();
    std::ofstream(list) << "127.0.0.1\nframe,02:aa:00:00:00:04,127.0.0.1,via:ether,port:" << port << "\n"
                        << "other,02:aa:00:00:00:05,127.0.0.1,via:ether:eth0,port:" << port << "\n";
    FakePlatform platform;
    const LoadResult loaded = StartUp(platform, net_, list);
    std::filesystem::remove(list);
    ASSERT_FALSE(loaded.failure);
    const auto told = std::count_if(platform.messages.begin(), platform.messages.end(), [](const std::string& m) {
        return m.find("Windows sends no Ethernet frame without a driver") != std::string::npos;
    });
    EXPECT_EQ(told, 1) << "once for the list";
    platform.messages.clear();
    WakeRequest request;
    request.all = true;
    std::ostringstream out, err;
    SteadyClock clock;
    EXPECT_EQ(WakeFromList(loaded.table, request, platform, net_, clock, out, err), kExitNotAllAwake);
    EXPECT_EQ(platform.messages,
              (std::vector<std::string>{
                  "MP failed to 02:aa:00:00:00:04 (frame: Windows sends no Ethernet frame (via:ether) without a driver)",
                  "MP failed to 02:aa:00:00:00:05 (other: Windows sends no Ethernet frame (via:ether) without a driver)"}));
    EXPECT_TRUE(Received(listener).empty()) << "a datagram went in a frame's place";
    ::closesocket(listener);
}
