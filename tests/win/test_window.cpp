// The Windows window over the wake cycle, with a scripted desktop and
// network; needs a display (run under Xvfb by with_display.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FakeNetwork.h"
#include "FakePlatform.h"
#include "TempDir.h"
#include "base/AnsiText.h"
#include "base/UniqueHandle.h"
#include "core/WindowLayout.h"
#include "win/Entry.h"
#include "win/Gdi.h"
#include "win/MainWindow.h"
#include "win/Texts.h"
#include "win/WinPlatform.h"

namespace {

using namespace std::chrono_literals;

// n machines m0.. at 127.0.0.1.., those in `alive` starting awake.
MachineTable Table(int n, const std::vector<int>& alive = {}) {
    MachineTable table;
    for (int i = 0; i < n; ++i) {
        Machine machine{"m" + std::to_string(i), "00:00:00:00:00:0" + std::to_string(i % 10),
                        "127.0.0." + std::to_string(i + 1)};
        for (int a : alive) machine.status = a == i ? kStatusAlive : machine.status;
        table.machines.push_back(machine);
    }
    table.machineCount = n;
    table.broadcastText = "127.255.255.255";
    table.broadcastAddress = {127, 255, 255, 255};
    return table;
}

// A child's place in its parent's client area.
RECT ChildRect(HWND child) {
    RECT place{};
    ::GetWindowRect(child, &place);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// Handles what is queued until `done` or the time is up.
template <class Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(5);
    }
    return true;
}

class WindowTest : public testing::Test {
protected:
    void Make(MachineTable table) {
        window_ = std::make_unique<MainWindow>(::GetModuleHandleW(nullptr), platform_, net_);
        window_->Fill(std::move(table));
    }
    int S(int units) const { return window_->Scaled(units); }
    HWND List() const { return window_->List(); }

    void ClickRow(int row) {
        const int y = S(kRowHeight) * row + S(kRowHeight) / 2;
        ::SendMessageW(List(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(S(100), y));
        ::SendMessageW(List(), WM_LBUTTONUP, 0, MAKELPARAM(S(100), y));
    }
    void Key(int row, WPARAM key) {
        ::SendMessageW(List(), LB_SETCURSEL, static_cast<WPARAM>(row), 0);
        ::SendMessageW(List(), WM_KEYDOWN, key, 0);
        ::SendMessageW(List(), WM_KEYUP, key, 0);
    }
    // What a button sends its window when clicked; BM_CLICK depends on
    // where the pointer and the capture are.
    void Press(HWND button) {
        ::SendMessageW(window_->Handle(), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                       reinterpret_cast<LPARAM>(button));
    }
    void Tick() {
        ::SendMessageW(window_->Handle(), WM_TIMER, MainWindow::kPollTimer, 0);
    }
    std::vector<RowState> States() const {
        std::vector<RowState> out;
        for (std::size_t row = 0; row < window_->Cycle().RowCount(); ++row) out.push_back(window_->Cycle().State(row));
        return out;
    }

    // The list as it paints itself, 32-bit pixels, row 0 at the top.
    struct Picture {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
        COLORREF At(int x, int y) const {
            const std::uint32_t p = pixels.at(static_cast<std::size_t>(y) * width + x);
            return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        }
    };
    Picture PaintList() const {
        RECT client{};
        ::GetClientRect(List(), &client);
        Picture picture{client.right, client.bottom, {}};
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), picture.width, -picture.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HDC screen = ::GetDC(nullptr);
        GdiObject<HBITMAP> bitmap(::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        HDC dc = ::CreateCompatibleDC(screen);
        {
            Selected selected(dc, bitmap.Get());
            ::SendMessageW(List(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
            ::GdiFlush();
            const auto* p = static_cast<const std::uint32_t*>(bits);
            picture.pixels.assign(p, p + static_cast<std::size_t>(picture.width) * picture.height);
        }
        ::DeleteDC(dc);
        ::ReleaseDC(nullptr, screen);
        return picture;
    }
    // Whether anything but the row's background was painted in [left, right),
    // the focus frame's lines along the row's top and bottom not counted.
    static bool Inked(const Picture& picture, int row, int rowHeight, int left, int right) {
        const COLORREF background = picture.At(right - 1, row * rowHeight + 2);
        for (int y = row * rowHeight + 2; y < (row + 1) * rowHeight - 2; ++y)
            for (int x = left; x < right; ++x)
                if (picture.At(x, y) != background) return true;
        return false;
    }

    FakePlatform platform_;
    FakeNetwork net_;
    std::unique_ptr<MainWindow> window_;
};

// --- Size and places -----------------------------------------------------------

class WindowSize : public WindowTest, public testing::WithParamInterface<int> {};

TEST_P(WindowSize, FollowsTheNumberOfMachines) {
    const int machines = GetParam();
    Make(Table(machines));
    const WindowLayout layout = LayoutFor(machines);
    RECT client{};
    ::GetClientRect(window_->Handle(), &client);
    EXPECT_EQ(client.right, S(kDesignedClientWidth));
    EXPECT_EQ(client.bottom, S(layout.clientHeight));

    const RECT list = ChildRect(List());
    EXPECT_EQ(list.left, S(8));
    EXPECT_EQ(list.top, S(8));
    EXPECT_EQ(list.right - list.left, S(313));
    EXPECT_EQ(list.bottom - list.top, S(layout.listHeight));
    const struct {
        HWND button;
        int left;
        const wchar_t* text;
    } buttons[] = {{window_->RestButton(), 16, L"Rest"}, {window_->WakeButton(), 120, L"Wake"}};
    for (const auto& b : buttons) {
        const RECT place = ChildRect(b.button);
        EXPECT_EQ(place.left, S(b.left));
        EXPECT_EQ(place.top, S(layout.buttonsTop));
        EXPECT_EQ(place.right - place.left, S(80));
        EXPECT_EQ(place.bottom - place.top, S(22));
        wchar_t text[16] = {};
        ::GetWindowTextW(b.button, text, 16);
        EXPECT_STREQ(text, b.text);
    }
    // Every row fits without scrolling.
    EXPECT_EQ(::SendMessageW(List(), LB_GETCOUNT, 0, 0), machines);
    if (machines > 0) {
        RECT last{};
        ::SendMessageW(List(), LB_GETITEMRECT, machines - 1, reinterpret_cast<LPARAM>(&last));
        RECT inside{};
        ::GetClientRect(List(), &inside);
        EXPECT_LE(last.bottom, inside.bottom);
    }
    wchar_t caption[32] = {};
    ::GetWindowTextW(window_->Handle(), caption, 32);
    EXPECT_STREQ(caption, L"Rousefleet");
}

INSTANTIATE_TEST_SUITE_P(Machines, WindowSize, testing::Values(0, 1, 4, 6));

// The tests' display is 1024 x 768: 30 machines want 1,405 px.
TEST_F(WindowTest, ListsTallerThanTheScreenScrollInsideAWindowThatFitsIt) {
    for (const int machines : {30, 1000}) {
        SCOPED_TRACE(machines);
        Make(Table(machines));
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(window_->Handle(), MONITOR_DEFAULTTONEAREST), &monitor));
        RECT outer{};
        ::GetWindowRect(window_->Handle(), &outer);
        EXPECT_LE(outer.bottom - outer.top, monitor.rcWork.bottom - monitor.rcWork.top) << "frame included";
        EXPECT_GT(outer.bottom - outer.top, (monitor.rcWork.bottom - monitor.rcWork.top) - S(44)) << "as tall as fits";
        RECT client{};
        ::GetClientRect(window_->Handle(), &client);
        const RECT list = ChildRect(List());
        EXPECT_EQ(list.top, S(8));
        EXPECT_LE(list.bottom, client.bottom - S(53) - S(23)) << "the list ends above the buttons";
        EXPECT_EQ(ChildRect(window_->RestButton()).top, client.bottom - S(53));
        EXPECT_EQ(ChildRect(window_->WakeButton()).top, client.bottom - S(53));
        // The last row can be scrolled to.
        ::SendMessageW(List(), LB_SETTOPINDEX, machines - 1, 0);
        EXPECT_GT(::SendMessageW(List(), LB_GETTOPINDEX, 0, 0), 0);
        RECT last{};
        ::SendMessageW(List(), LB_GETITEMRECT, machines - 1, reinterpret_cast<LPARAM>(&last));
        RECT inside{};
        ::GetClientRect(List(), &inside);
        EXPECT_LE(last.bottom, inside.bottom);
        EXPECT_GE(last.top, 0);
    }
}

TEST_F(WindowTest, ButtonsFollowTheBottomEdgeAndTheListKeepsItsHeight) {
    Make(Table(2));
    const RECT listBefore = ChildRect(List());
    const RECT restBefore = ChildRect(window_->RestButton());
    RECT outer{};
    ::GetWindowRect(window_->Handle(), &outer);
    ::SetWindowPos(window_->Handle(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top + 100,
                   SWP_NOMOVE | SWP_NOZORDER);
    const RECT restAfter = ChildRect(window_->RestButton());
    EXPECT_EQ(restAfter.top - restBefore.top, 100);
    EXPECT_EQ(ChildRect(window_->WakeButton()).top, restAfter.top);
    const RECT listAfter = ChildRect(List());
    EXPECT_EQ(listAfter.bottom - listAfter.top, listBefore.bottom - listBefore.top);
}

// --- What the rows show ----------------------------------------------------------

TEST_F(WindowTest, RowsShowTheirStateInExactlyTheDesignedColours) {
    Make(Table(3, {0}));
    ClickRow(1);  // asleep -> marked
    const Picture picture = PaintList();
    const int rowHeight = S(kRowHeight);
    const COLORREF expected[] = {MainWindow::kGreen, MainWindow::kYellow, MainWindow::kRed};
    for (int row = 0; row < 3; ++row) {
        const int middle = row * rowHeight + rowHeight / 2;
        for (const int x : {0, S(11), S(22) - 1}) EXPECT_EQ(picture.At(x, middle), expected[row]) << row << "," << x;
        EXPECT_NE(picture.At(S(22), middle), expected[row]) << "the bar is 22 wide, row " << row;
        EXPECT_TRUE(Inked(picture, row, rowHeight, S(46), S(46 + 121))) << "no name in row " << row;
        EXPECT_FALSE(Inked(picture, row, rowHeight, S(24), S(44))) << "ink between bar and name, row " << row;
        EXPECT_FALSE(Inked(picture, row, rowHeight, S(206), S(300))) << "an elapsed time before any wake, row " << row;
    }
}

TEST_F(WindowTest, ASilentWakingRowShowsItsElapsedTime) {
    Make(Table(2));
    platform_.now = 1000.0;
    ClickRow(1);
    Press(window_->WakeButton());
    platform_.now = 1000.0 + 65.0 / 86400;
    Tick();
    ASSERT_TRUE(PumpUntil([&] { return window_->Cycle().Elapsed(1).has_value(); }));
    const Picture picture = PaintList();
    EXPECT_TRUE(Inked(picture, 1, S(kRowHeight), S(206), S(300)));
    EXPECT_FALSE(Inked(picture, 0, S(kRowHeight), S(206), S(300)));
}

// --- Clicks, keys and buttons ------------------------------------------------------

TEST_F(WindowTest, ClicksSpaceAndEnterOnARowAreClicksOfTheCycle) {
    Make(Table(4, {3}));
    ClickRow(0);
    Key(1, VK_SPACE);
    Key(2, VK_RETURN);
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Marked, RowState::Marked, RowState::Marked, RowState::Awake}));
    ClickRow(0);
    Key(1, VK_SPACE);
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Asleep, RowState::Asleep, RowState::Marked, RowState::Awake}));
}

TEST_F(WindowTest, AnAwakeRowOnlyLosesTheSelectionAndBelowTheRowsNothingHappens) {
    Make(Table(2, {0}));
    ClickRow(0);
    EXPECT_EQ(::SendMessageW(List(), LB_GETCURSEL, 0, 0), LB_ERR);
    ClickRow(3);  // the list is taller than its two rows
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Awake, RowState::Asleep}));
}

TEST_F(WindowTest, RestMarksEverySleepingMachineAndWakeSendsThemTheirPackets) {
    Make(Table(3, {1}));
    Press(window_->RestButton());
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Marked, RowState::Awake, RowState::Marked}));
    EXPECT_FALSE(window_->Polling());

    Press(window_->WakeButton());
    EXPECT_EQ(net_.wakes, (std::vector<std::string>{"00:00:00:00:00:00", "00:00:00:00:00:02"}));
    EXPECT_EQ(net_.destinations, (std::vector<Ipv4Bytes>(2, Ipv4Bytes{127, 255, 255, 255})));
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Waking, RowState::Awake, RowState::Waking}));
    EXPECT_TRUE(window_->Polling());
    EXPECT_FALSE(::IsWindowEnabled(window_->RestButton()));
    EXPECT_FALSE(::IsWindowEnabled(window_->WakeButton()));
    ClickRow(0);  // no clicks while machines are pending
    EXPECT_EQ(window_->Cycle().State(0), RowState::Waking);
}

TEST_F(WindowTest, PollTicksProbeOnAWorkerAndEndWhenEveryMachineIsUp) {
    Make(Table(3));
    Press(window_->RestButton());
    Press(window_->WakeButton());
    net_.answering = {"127.0.0.2"};
    Tick();
    ASSERT_TRUE(PumpUntil([&] { return window_->Cycle().State(1) == RowState::Awake; }));
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Waking, RowState::Awake, RowState::Waking}));
    EXPECT_TRUE(window_->Polling());

    net_.answering = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    Tick();
    ASSERT_TRUE(PumpUntil([&] { return !window_->Cycle().Waking(); }));
    EXPECT_FALSE(window_->Polling());
    EXPECT_TRUE(::IsWindowEnabled(window_->RestButton()));
    EXPECT_TRUE(::IsWindowEnabled(window_->WakeButton()));
}

TEST_F(WindowTest, TicksDoNotOverlapWhileProbesAreOut) {
    Make(Table(2));
    Press(window_->RestButton());
    Press(window_->WakeButton());
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> probes{0};
    net_.onProbeAllNow = [&] {
        ++probes;
        ::WaitForSingleObject(release, 5000);
    };
    Tick();
    Tick();  // the first tick's probes are still out
    ::SetEvent(release);
    PumpUntil([&] { return false; }, 300ms);
    ::CloseHandle(release);
    EXPECT_EQ(probes, 1);
}

TEST_F(WindowTest, AMalformedMacIsToldAndEndsTheMessageLoop) {
    MachineTable table = Table(2);
    table.machines[0].mac = "00:11:22";
    net_.malformedMacs = {"00:11:22"};
    Make(std::move(table));
    Press(window_->RestButton());
    Press(window_->WakeButton());
    EXPECT_EQ(platform_.messages, (std::vector<std::string>{"MAC format error 00:11:22", "MP failed to 00:11:22"}));
    EXPECT_EQ(platform_.terminateRequests, 1);
    ::PostMessageW(window_->Handle(), WM_NULL, 0, 0);
    EXPECT_EQ(RunMessageLoop(window_->Handle(), [&] { return platform_.terminateRequests > 0; }), 0);
}

// --- Start-up ----------------------------------------------------------------------

class StartUpTest : public TempDirTest {
protected:
    FakePlatform platform_;
    FakeNetwork net_;
};

TEST_F(StartUpTest, NoListIsShownAndItsStatusReturnedBeforeAnyWindowShows) {
    bool shown = false;
    const int status = RunRousefleet(::GetModuleHandleW(nullptr), SW_SHOWNORMAL, platform_, net_,
                                     [] { return true; },
                                     [&](MainWindow& window) { shown = ::IsWindowVisible(window.Handle()); });
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(shown);
    EXPECT_EQ(platform_.messages, (std::vector<std::string>{"machines.txt needed", "Could not open the filemachines.txt"}));
}

TEST_F(StartUpTest, AListIsLoadedAndProbedBeforeTheWindowShows) {
    Write("machines.txt", "#bc\r\n10.1.2.255\r\nup,00:00:00:00:00:01,127.0.0.1\r\ndown,00:00:00:00:00:02,127.0.0.2\r\n");
    platform_.existing = {"machines.txt"};
    net_.answering = {"127.0.0.1"};
    MainWindow* seen = nullptr;
    const int status = RunRousefleet(::GetModuleHandleW(nullptr), SW_SHOWNORMAL, platform_, net_,
                                     [&] {
                                         // The loop asks after each message: the window is up by then.
                                         EXPECT_TRUE(seen && ::IsWindowVisible(seen->Handle()));
                                         EXPECT_EQ(seen->Cycle().State(0), RowState::Awake);
                                         EXPECT_EQ(seen->Cycle().State(1), RowState::Asleep);
                                         return true;
                                     },
                                     [&](MainWindow& window) { seen = &window; });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(net_.probedAtStart, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_TRUE(platform_.messages.empty());
}

// --- Texts and the clock -------------------------------------------------------------

TEST(ElapsedText, TimeUnderADayDateAndTimeBeyond) {
    const struct {
        double days;
        const wchar_t* text;
    } cases[] = {
        {0.0, L"12:00:00 AM"},
        {1.0 / 86400, L"12:00:01 AM"},
        {0.5 + 61.0 / 86400, L"12:01:01 PM"},
        {-0.25, L"12:00:00 AM"},  // a clock set back
        {1.0, L"12/31/1899"},
        {2.25, L"1/1/1900 6:00:00 AM"},
    };
    for (const auto& c : cases) EXPECT_EQ(ElapsedText(c.days, L"en-US"), c.text) << c.days;
}

class DesktopTest : public TempDirTest {};

TEST_F(DesktopTest, OnlyFilesExistForTheListAndNamesAreReadInTheAnsiCodePage) {
    Write("machines.txt", "b\n");
    std::filesystem::create_directory(dir_ / "folder");
    const struct {
        std::string path;
        bool exists;
    } cases[] = {
        {"machines.txt", true},
        {(dir_ / "machines.txt").string(), true},
        {"folder", false},
        {"missing.txt", false},
        {"", false},
    };
    WinPlatform platform;
    for (const auto& c : cases) EXPECT_EQ(platform.FileExists(c.path), c.exists) << '"' << c.path << '"';

    // A name in the ANSI code page, as a list file written on that system holds it.
    const std::string ansiName = "caf\xe9.txt";
    const std::wstring wideName = WideFromAnsi(ansiName);
    ASSERT_FALSE(wideName.empty());
    UniqueHandle made(::CreateFileW((dir_.wstring() + L"\\" + wideName).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(made.Valid());
    made.Reset();
    EXPECT_TRUE(platform.FileExists(ansiName));
    EXPECT_EQ(ReadWholeFile(ansiName), "");
}

TEST(LocalClock, CountsDaysFromTheThirtiethOfDecember1899) {
    const struct {
        SYSTEMTIME time;
        double days;
    } cases[] = {
        {{1899, 12, 0, 30, 0, 0, 0, 0}, 0.0},
        {{1899, 12, 0, 31, 0, 0, 0, 0}, 1.0},
        {{1900, 1, 0, 1, 18, 0, 0, 0}, 2.75},
        {{2026, 12, 0, 16, 12, 0, 0, 0}, 46372.5},
    };
    for (const auto& c : cases) EXPECT_NEAR(DaysSinceDayZero(c.time), c.days, 1e-9) << c.days;
}

}  // namespace
