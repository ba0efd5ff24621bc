// The Windows window over the wake cycle (win/MainWindow): its size and
// places at any resolution, its buttons, the poll and the wake pass, the
// boxes after a pass, the names it shows.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>

#include <string>
#include <vector>

#include "WindowFixture.h"
#include "base/AnsiText.h"
#include "core/Elision.h"
#include "core/WakeFailures.h"
#include "base/Diagnostics.h"
#include "win/Entry.h"

namespace {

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
    } buttons[] = {{window_->RestButton(), 16, L"&Rest"}, {window_->WakeButton(), 120, L"&Wake"}};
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

// Made shorter than its rows, the window drew its buttons over them and at
// last hid them behind the list: the list shrinks and scrolls instead, and
// the window stops at one row and the buttons.
TEST_F(WindowTest, AShorterWindowShrinksTheListAndKeepsTheButtonsBelowIt) {
    Make(Table(10));
    RECT outer{};
    ::GetWindowRect(window_->Handle(), &outer);
    const int width = outer.right - outer.left;
    for (const int shorter : {50, 200, 300}) {
        SCOPED_TRACE(shorter);
        ::SetWindowPos(window_->Handle(), nullptr, 0, 0, width, outer.bottom - outer.top - shorter,
                       SWP_NOMOVE | SWP_NOZORDER);
        const RECT list = ChildRect(List());
        for (HWND button : {window_->RestButton(), window_->WakeButton()}) {
            EXPECT_GE(ChildRect(button).top, list.bottom);
            RECT client{};
            ::GetClientRect(window_->Handle(), &client);
            EXPECT_LE(ChildRect(button).bottom, client.bottom);
        }
        EXPECT_GE(list.bottom - list.top, S(kRowHeight));
    }
    // Back to its size, the list holds every row again.
    ::SetWindowPos(window_->Handle(), nullptr, 0, 0, width, outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(ChildRect(List()).bottom - ChildRect(List()).top, S(LayoutFor(10).listHeight));

    MINMAXINFO limits{};
    ::SendMessageW(window_->Handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT least{0, 0, S(kDesignedClientWidth), S(kDesignedClientHeight - kListHeight + kRowHeight)};
    ::AdjustWindowRectEx(&least, WS_OVERLAPPEDWINDOW, FALSE, 0);
    EXPECT_EQ(limits.ptMinTrackSize.x, least.right - least.left);
    EXPECT_EQ(limits.ptMinTrackSize.y, least.bottom - least.top);
}

// Moved to a monitor of another resolution: the window goes where the
// system suggests and everything takes its size for that resolution; back
// again, everything is as it was.
TEST_F(WindowTest, AChangeOfResolutionRescalesTheWindowItsControlsRowsAndFonts) {
    Make(Table(6));
    HWND window = window_->Handle();
    RECT start{};
    ::GetWindowRect(window, &start);
    const auto fontHeight = [](HWND control) {
        LOGFONTW font{};
        ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
        return font.lfHeight;
    };
    const LONG baseFont = fontHeight(List());
    ASSERT_NE(baseFont, 0);
    const WindowLayout layout = LayoutFor(6);
    for (const int dpi : {144, 120, 192, 96}) {
        SCOPED_TRACE(dpi);
        RECT suggested{start.left + 10, start.top + 20, 0, 0};
        suggested.right = suggested.left + ::MulDiv(start.right - start.left, dpi, 96);
        suggested.bottom = suggested.top + ::MulDiv(start.bottom - start.top, dpi, 96);
        ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        const auto at = [dpi](int units) { return ::MulDiv(units, dpi, 96); };
        EXPECT_EQ(window_->Scaled(100), at(100));

        RECT outer{};
        ::GetWindowRect(window, &outer);
        EXPECT_EQ(outer.left, suggested.left);
        EXPECT_EQ(outer.top, suggested.top);
        RECT client{};
        ::GetClientRect(window, &client);
        EXPECT_EQ(client.right, at(kDesignedClientWidth));
        EXPECT_EQ(client.bottom, at(layout.clientHeight));

        const RECT list = ChildRect(List());
        EXPECT_EQ(list.left, at(kListLeft));
        EXPECT_EQ(list.top, at(kListTop));
        EXPECT_EQ(list.right - list.left, at(kListWidth));
        EXPECT_EQ(list.bottom - list.top, at(layout.listHeight));
        EXPECT_EQ(::SendMessageW(List(), LB_GETITEMHEIGHT, 0, 0), at(kRowHeight));
        for (const auto& [button, left] :
             {std::pair{window_->RestButton(), kRestLeft}, std::pair{window_->WakeButton(), kWakeLeft}}) {
            const RECT place = ChildRect(button);
            EXPECT_EQ(place.left, at(left));
            EXPECT_EQ(place.top, client.bottom - at(kButtonsFromBottom));
            EXPECT_EQ(place.right - place.left, at(kButtonWidth));
            EXPECT_EQ(place.bottom - place.top, at(kButtonHeight));
            EXPECT_EQ(fontHeight(button), ::MulDiv(baseFont, dpi, 96));
        }
        EXPECT_EQ(fontHeight(List()), ::MulDiv(baseFont, dpi, 96));

        // A click lands on the row under it at the new row height, and the
        // row is painted that tall.
        const int row = 4;
        const int y = at(kRowHeight) * row + at(kRowHeight) / 2;
        ClickRowAt(row, at(kRowHeight), at(100));
        EXPECT_EQ(window_->Cycle().State(row), RowState::Marked);
        const Picture picture = PaintList();
        EXPECT_EQ(picture.At(0, y), Colour(ImageMarked));
        EXPECT_EQ(picture.At(at(kBarWidth) - 1, y), Colour(ImageMarked));
        EXPECT_NE(picture.At(at(kBarWidth), y), Colour(ImageMarked));
        ClickRowAt(row, at(kRowHeight), at(100));  // and back
        EXPECT_EQ(window_->Cycle().State(row), RowState::Asleep);
    }
    RECT end{};
    ::GetWindowRect(window, &end);
    EXPECT_EQ(end.right - end.left, start.right - start.left);
    EXPECT_EQ(end.bottom - end.top, start.bottom - start.top);
    EXPECT_EQ(fontHeight(List()), baseFont);
}

// --- Buttons, the poll and the wake pass ----------------------------------------------

TEST_F(WindowTest, RestMarksEverySleepingMachineAndWakeSendsThemTheirPackets) {
    Make(Table(3), {1});
    Press(window_->RestButton());
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Marked, RowState::Awake, RowState::Marked}));
    EXPECT_FALSE(window_->Polling());
    ExpectWindowStateOfTheRunner();

    Press(window_->WakeButton());
    EXPECT_EQ(net_.wakes, (std::vector<std::string>{"00:00:00:00:00:00", "00:00:00:00:00:02"}));
    EXPECT_EQ(net_.destinations, (std::vector<Ipv4Bytes>(2, Ipv4Bytes{127, 255, 255, 255})));
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Waking, RowState::Awake, RowState::Waking}));
    EXPECT_TRUE(window_->Polling());
    EXPECT_FALSE(::IsWindowEnabled(window_->RestButton()));
    EXPECT_FALSE(::IsWindowEnabled(window_->WakeButton()));
    ExpectWindowStateOfTheRunner();
    ClickRow(0);  // no clicks while machines are pending
    Press(window_->RestButton());
    EXPECT_EQ(window_->Cycle().State(0), RowState::Waking);
    EXPECT_EQ(net_.wakes.size(), 2u);
}

// --- Tooltips --------------------------------------------------------------------

// What the row's picture cannot say is under the pointer: the whole of a
// name cut short, an answer from another MAC, an unknown machine, as the
// Linux window's tooltips say it (the list had none).
TEST_F(WindowTest, TheRowUnderThePointerTellsItsDescriptionAsATooltip) {
    MachineTable table = Table(3);
    const std::string longName = "build-server-in-the-basement-next-to-the-boiler-room";
    table.machines[0].name = longName;
    std::vector<MachineState> states(3);
    states[1].awake = true;
    states[1].otherMac = "02:00:00:00:00:99";
    states[2].unknown = true;
    MakeWith(std::move(table), states);
    ASSERT_NE(window_->Tooltip(), nullptr);
    const auto tipOver = [this](int y) {
        ::SendMessageW(List(), WM_MOUSEMOVE, 0, MAKELPARAM(S(100), y));
        wchar_t text[512] = {};
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = window_->Handle();
        tool.uId = reinterpret_cast<UINT_PTR>(List());
        tool.lpszText = text;
        ::SendMessageW(window_->Tooltip(), TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
        return std::wstring(text);
    };
    const struct {
        const char* label;
        int row;
        std::wstring within;
    } cases[] = {
        {"a name cut short", 0, WideFromAnsi(longName) + L": asleep"},
        {"an answer from another MAC", 1, L"02:00:00:00:00:99"},
        {"an unknown machine", 2, L"unknown"},
    };
    for (const auto& c : cases) {
        const std::wstring tip = tipOver(S(kRowHeight) * c.row + S(kRowHeight) / 2);
        EXPECT_EQ(tip, Items().at(static_cast<std::size_t>(c.row))) << c.label;
        EXPECT_NE(tip.find(c.within), std::wstring::npos) << c.label;
    }
    EXPECT_EQ(tipOver(S(kRowHeight) * 3 + S(kRowHeight) / 2), L"") << "below the rows";

    // The tip follows the row's state while the pointer stays.
    tipOver(S(kRowHeight) / 2);
    ClickRow(0);
    EXPECT_EQ(tipOver(S(kRowHeight) / 2), Items().at(0));
    EXPECT_NE(Items().at(0), WideFromAnsi(longName) + L": asleep");
}

// A name of megabytes froze the window for seconds at every paint of its
// row and every tooltip: the row keeps the name's two ends, as on Linux.
TEST_F(WindowTest, AHugeNameKeepsItsTwoEnds) {
    MachineTable table = Table(2);
    table.machines[0].name = "head-" + std::string(3'000'000, 'x') + "-tail";
    MakeWith(std::move(table), std::vector<MachineState>(2));
    const std::wstring item = Items().at(0);
    EXPECT_LE(item.size(), kMostShownUnits + 20);
    EXPECT_NE(item.find(L"head-xxx"), std::wstring::npos);
    EXPECT_NE(item.find(L"xxx-tail"), std::wstring::npos);
    EXPECT_NE(item.find(L": asleep"), std::wstring::npos);
    EXPECT_EQ(Items().at(1), L"m1: asleep");
    window_->Show();
    const Picture picture = PaintList();
    EXPECT_TRUE(Inked(picture, 0, S(kRowHeight), S(kNameLeft), S(kNameLeft + kNameWidth))) << "the name is drawn";
}

// --- The keyboard ------------------------------------------------------------------

class KeyboardTest : public WindowTest {
protected:
    void SetUp() override {
        Make(Table(3), {1});
        window_->Show();
        Settle();
        ASSERT_EQ(::GetFocus(), List());
    }
    void TearDown() override { SetKeys(false, false); }
    static void SetKeys(bool shift, bool alt) {
        BYTE keys[256] = {};
        ::GetKeyboardState(keys);
        keys[VK_SHIFT] = shift ? 0x80 : 0;
        keys[VK_MENU] = alt ? 0x80 : 0;
        ::SetKeyboardState(keys);
    }
    // A key pressed and released as the keyboard sends it, to the focused
    // control, each message through the program's own loop.
    void Type(WPARAM key, bool shift = false, bool alt = false) {
        SetKeys(shift, alt);
        const HWND focus = ::GetFocus();
        const LPARAM context = alt ? (1 << 29) : 0;
        ::PostMessageW(focus, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, context | 1);
        ::PostMessageW(focus, alt ? WM_SYSKEYUP : WM_KEYUP, key, context | (3u << 30) | 1);
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) HandleLoopMessage(window_->Handle(), message);
        SetKeys(false, false);
    }
};

// The list used to keep every key, Tab included: the buttons were out of
// the keyboard's reach.
TEST_F(KeyboardTest, TabAndShiftTabGoRoundTheListAndTheButtons) {
    const HWND rest = window_->RestButton();
    const HWND wake = window_->WakeButton();
    const struct {
        bool shift;
        HWND then;
    } steps[] = {{false, rest}, {false, wake}, {false, List()}, {true, wake}, {true, rest}, {true, List()}};
    for (const auto& step : steps) {
        Type(VK_TAB, step.shift);
        EXPECT_EQ(::GetFocus(), step.then) << (step.shift ? "Shift+Tab" : "Tab");
    }
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Asleep, RowState::Awake, RowState::Asleep}))
        << "Tab is no click";
}

// Enter on a row stays the row's click; on a focused button it presses
// that button, which then, disabled by the pass, hands the focus to the
// list so that Delete and the menu key work at once.
TEST_F(KeyboardTest, EnterPressesTheFocusedButtonAndTheListTakesTheFocusFromADisabledOne) {
    ::SendMessageW(List(), LB_SETCURSEL, 0, 0);
    Type(VK_RETURN);
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Marked, RowState::Awake, RowState::Asleep}));
    Type(VK_TAB);
    Type(VK_TAB);
    ASSERT_EQ(::GetFocus(), window_->WakeButton());
    Type(VK_RETURN);
    EXPECT_EQ(net_.wakes, std::vector<std::string>{"00:00:00:00:00:00"});
    EXPECT_FALSE(::IsWindowEnabled(window_->WakeButton()));
    EXPECT_EQ(::GetFocus(), List());
    ::SendMessageW(List(), LB_SETCURSEL, 0, 0);
    Type(VK_DELETE);
    EXPECT_EQ(window_->Cycle().PendingWakes(), 0) << "Delete let the row go";
    EXPECT_TRUE(::IsWindowEnabled(window_->RestButton()));
}

// The same after a press from the mouse, which leaves the focus on the
// button as it is disabled.
TEST_F(KeyboardTest, AMousePressOnWakeLeavesTheKeyboardWithTheList) {
    ClickRow(0);
    ::SetFocus(window_->WakeButton());
    Press(window_->WakeButton());
    EXPECT_FALSE(::IsWindowEnabled(window_->WakeButton()));
    EXPECT_EQ(::GetFocus(), List());
}

// Alt+R and Alt+W wherever the focus is.
TEST_F(KeyboardTest, AccessKeysPressTheButtons) {
    Type('R', false, true);
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Marked, RowState::Awake, RowState::Marked}));
    Type('W', false, true);
    EXPECT_EQ(net_.wakes, (std::vector<std::string>{"00:00:00:00:00:00", "00:00:00:00:00:02"}));
}

// With their access keys a screen reader still hears "Rest" and "Wake":
// the system's object for a button drops the "&". Wine has none for
// buttons (E_NOINTERFACE), so there this is not seen.
TEST_F(KeyboardTest, ScreenReadersHearTheButtonsWithoutTheAmpersand) {
    const struct {
        HWND button;
        const wchar_t* name;
    } buttons[] = {{window_->RestButton(), L"Rest"}, {window_->WakeButton(), L"Wake"}};
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (const auto& b : buttons) {
        IAccessible* accessible = nullptr;
        const HRESULT made = ::AccessibleObjectFromWindow(b.button, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                                          reinterpret_cast<void**>(&accessible));
        if (made == E_NOINTERFACE) {
            if (SUCCEEDED(com)) ::CoUninitialize();
            GTEST_SKIP() << "the system has no accessible object for a button";
        }
        ASSERT_EQ(made, S_OK);
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        EXPECT_EQ(accessible->get_accName(self, &name), S_OK);
        EXPECT_EQ(std::wstring(name ? name : L""), b.name);
        ::SysFreeString(name);
        accessible->Release();
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
}

// A paced pass: no input and no poll until its last packet has settled.
TEST_F(WindowTest, ThePollStartsOnlyOnceThePassIsOver) {
    net_.pacedWakes = true;
    Make(Table(3));
    Press(window_->RestButton());
    Press(window_->WakeButton());
    for (std::size_t sent = 0; sent < 3; ++sent) {
        SCOPED_TRACE(sent);
        EXPECT_EQ(net_.wakes.size(), sent);
        EXPECT_FALSE(window_->Polling());
        EXPECT_FALSE(::IsWindowEnabled(window_->WakeButton()));
        ExpectWindowStateOfTheRunner();
        Press(window_->WakeButton());  // refused: one pass at a time
        ASSERT_TRUE(net_.DeliverWakes(1));
    }
    EXPECT_EQ(net_.wakes.size(), 3u);
    EXPECT_TRUE(window_->Polling());
    ExpectWindowStateOfTheRunner();
}

TEST_F(WindowTest, PollTicksProbeTheWaitedForMachinesAndEndWhenEveryMachineIsUp) {
    Make(Table(3));
    Press(window_->RestButton());
    Press(window_->WakeButton());
    net_.answering = {"127.0.0.2"};
    Tick();
    ASSERT_EQ(net_.tickProbes.size(), 1u);
    EXPECT_EQ(net_.tickProbes[0].size(), 3u);
    net_.FinishProbes();
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Waking, RowState::Awake, RowState::Waking}));
    EXPECT_TRUE(window_->Polling());

    net_.answering = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    Tick();
    ASSERT_EQ(net_.tickProbes.size(), 2u);
    EXPECT_EQ(net_.tickProbes[1].size(), 2u) << "the awake machine is not probed again";
    net_.FinishProbes();
    EXPECT_FALSE(window_->Cycle().Waking());
    EXPECT_FALSE(window_->Polling());
    EXPECT_TRUE(::IsWindowEnabled(window_->RestButton()));
    EXPECT_TRUE(::IsWindowEnabled(window_->WakeButton()));
    ExpectWindowStateOfTheRunner();
}

TEST_F(WindowTest, TicksDoNotOverlapWhileProbesAreOut) {
    Make(Table(2));
    Press(window_->RestButton());
    Press(window_->WakeButton());
    Tick();
    Tick();  // the first tick's probes are still out
    EXPECT_EQ(net_.tickProbes.size(), 1u);
    net_.FinishProbes();
    Tick();
    EXPECT_EQ(net_.tickProbes.size(), 2u);
}

TEST_F(WindowTest, ATickWhoseProbeCannotStartEndsAndTheNextTickRuns) {
    std::vector<std::string> lines;
    ScopedDiagnosticSink sink([&](std::string_view line) { lines.emplace_back(line); });
    Make(Table(2));
    Press(window_->RestButton());
    Press(window_->WakeButton());
    net_.probeThrows = true;
    Tick();
    EXPECT_FALSE(window_->Cycle().Ticking());
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Waking, RowState::Waking}));
    EXPECT_TRUE(window_->Polling());
    EXPECT_TRUE(platform_.exceptions.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no socket"), std::string::npos) << lines[0];

    net_.probeThrows = false;
    net_.answering = {"127.0.0.1", "127.0.0.2"};
    Tick();
    ASSERT_EQ(net_.tickProbes.size(), 1u);
    net_.FinishProbes();
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Awake, RowState::Awake}));
    EXPECT_FALSE(window_->Polling());
}

// The paced pass's packets, one per timer tick of the thread, from inside
// the window's own message loop.
struct PaceDriver {
    FakeNetwork* net = nullptr;
    FakePlatform* platform = nullptr;
    std::vector<int> endRequestsBeforeEachPacket;
    int idleTicks = 0;
};
PaceDriver* g_pace = nullptr;

void CALLBACK SendNextPacket(HWND, UINT, UINT_PTR, DWORD) {
    PaceDriver& pace = *g_pace;
    if (pace.net->PassOpen()) {
        pace.endRequestsBeforeEachPacket.push_back(pace.platform->terminateRequests);
        pace.net->DeliverWakes(1);
    } else if (++pace.idleTicks > 200) {
        ::PostQuitMessage(7);  // the pass is over and the loop still runs
    }
}

TEST_F(WindowTest, AMalformedMacEndsTheMessageLoopOnlyOnceEveryOtherPacketIsSent) {
    MachineTable table = Table(3);
    table.machines[1].mac = "00:11:22";
    net_.malformedMacs = {"00:11:22"};
    net_.pacedWakes = true;
    Make(std::move(table));
    Press(window_->RestButton());
    Press(window_->WakeButton());
    ASSERT_TRUE(net_.PassOpen());

    PaceDriver pace{&net_, &platform_, {}, 0};
    g_pace = &pace;
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 10, &SendNextPacket);
    ASSERT_NE(timer, 0u);
    const int status = window_->RunEventLoop();
    ::KillTimer(nullptr, timer);
    g_pace = nullptr;

    EXPECT_EQ(status, 0);
    EXPECT_EQ(net_.wakes, (std::vector<std::string>{"00:00:00:00:00:00", "00:11:22", "00:00:00:00:00:02"}));
    EXPECT_EQ(pace.endRequestsBeforeEachPacket, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(platform_.terminateRequests, 1);
    EXPECT_EQ(platform_.messages, (std::vector<std::string>{"MAC format error 00:11:22", "MP failed to 00:11:22"}));
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Waking, RowState::Marked, RowState::Waking}));
}

// The failures of a pass are told once every packet is out, each box with
// the machine's name and the reason on a second line beneath its own.
TEST_F(WindowTest, FailureBoxesComeAfterThePassAndNameTheMachineAndTheReason) {
    net_.pacedWakes = true;
    net_.failingMacs = {"00:00:00:00:00:00", "00:00:00:00:00:02"};
    Make(Table(4));
    std::vector<std::size_t> sentAtBox;
    platform_.onMessage = [&] { sentAtBox.push_back(net_.wakes.size()); };
    Press(window_->RestButton());
    Press(window_->WakeButton());
    while (net_.DeliverWakes(1)) {
    }
    EXPECT_EQ(net_.wakes.size(), 4u);
    EXPECT_EQ(sentAtBox, (std::vector<std::size_t>{4, 4}));
    const std::string reason = FailureReason({WakeOutcome::Result::SendFailed, EACCES});
    EXPECT_EQ(platform_.messages, (std::vector<std::string>{"MP failed to 00:00:00:00:00:00",
                                                            "MP failed to 1 more machine (" + reason +
                                                                "): 00:00:00:00:00:02"}));
    EXPECT_EQ(platform_.informatives, (std::vector<std::string>{"m0: " + reason, "m2: " + reason}));
    EXPECT_TRUE(window_->Polling()) << "the others were sent";
}

// When the last pending machine answers, a window left behind asks for the
// user's attention, once.
TEST_F(WindowTest, WhenTheLastMachineAnswersAWindowLeftBehindAsksForAttentionOnce) {
    platform_.inFront = false;
    Make(Table(2));
    Press(window_->RestButton());
    Press(window_->WakeButton());
    net_.answering = {"127.0.0.1"};
    Tick();
    net_.FinishProbes();
    EXPECT_EQ(platform_.attentionRequests, 0) << "one still pending";
    net_.answering.insert("127.0.0.2");
    Tick();
    net_.FinishProbes();
    EXPECT_EQ(platform_.attentionRequests, 1);
    Tick();
    net_.FinishProbes();
    EXPECT_EQ(platform_.attentionRequests, 1) << "once";
}

// A list saved as UTF-8 (Notepad's default) showed its accented names
// garbled, read in the ANSI code page; one that is not valid UTF-8 still is.
// Either way a name beyond ASCII keeps its direction to itself (U+2068 ...
// U+2069): an override (U+202E) turned the screen reader's words around.
TEST_F(WindowTest, NamesOfAUtf8ListAreReadAsUtf8AndOthersInTheAnsiCodePage) {
    const struct {
        const char* label;
        std::string name;
        bool utf8;
        std::wstring shown;
    } cases[] = {
        {"UTF-8", "caf\xc3\xa9", true, L"\u2068caf\u00e9\u2069: asleep"},
        {"ANSI", "caf\xe9", false, L"\u2068" + WideFromAnsi("caf\xe9") + L"\u2069: asleep"},
        {"an override", "\xe2\x80\xaenas", true, L"\u2068\u202enas\u2069: asleep"},
    };
    for (const auto& c : cases) {
        MachineTable table;
        table.machines = {Machine{c.name, "00:00:00:00:00:01", "127.0.0.1", ReadMachineAddress("127.0.0.1")}};
        table.namesUtf8 = c.utf8;
        Make(std::move(table));
        EXPECT_EQ(ItemText(List(), 0), c.shown) << c.label;
    }
}

}  // namespace
