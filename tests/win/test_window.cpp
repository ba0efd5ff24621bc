// The Windows window over the wake cycle, with a scripted desktop, network
// and clock, and the network adapter's hand-over of the poll's answers;
// needs a display (scripts/windows.sh --test runs them under Xvfb).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "FakeNetwork.h"
#include "FakePlatform.h"
#include "TempDir.h"
#include "base/AnsiText.h"
#include "base/UniqueHandle.h"
#include "core/Elapsed.h"
#include "core/WakeFailures.h"
#include "core/WindowLayout.h"
#include "net/Diagnostics.h"
#include "win/Entry.h"
#include "win/Gdi.h"
#include "win/MainWindow.h"
#include "win/RowPainter.h"
#include "win/Texts.h"
#include "win/WinNetwork.h"
#include "win/WinPlatform.h"

namespace {

using namespace std::chrono_literals;

// n machines m0.. at 127.0.0.1.., those in `alive` starting awake.
MachineTable Table(int n, const std::vector<int>& alive = {}) {
    // The last MAC digit is i % 10, so m0 and m10 share 00:00:00:00:00:00. A test that tells
    // machines apart by MAC has to stay at ten rows or fewer.
    MachineTable table;
    for (int i = 0; i < n; ++i) {
        const std::string ip = "127.0.0." + std::to_string(i + 1);
        Machine machine{"m" + std::to_string(i), "00:00:00:00:00:0" + std::to_string(i % 10), ip,
                        ReadMachineAddress(ip)};
        // Keeps the present status when `a` is another machine's number, so a later entry of
        // `alive` cannot undo an earlier match.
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
    // GetWindowRect answers in screen coordinates. The rectangle is then mapped as two points, its
    // top left and bottom right corners, so the result does not depend on where the window stands
    // on the screen.
    RECT place{};
    ::GetWindowRect(child, &place);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// Handles what is queued until `done` or the time is up.
template <class Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = 5000ms) {
    // The condition is asked before the clock, so one that already holds returns true without
    // handling a message, and one that comes true in the last turn still counts. The limit is
    // looked at only between turns that each empty the queue, so a long handler can overrun it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG message{};
        // The null window takes messages of every window of this thread and also those posted to
        // the thread itself. The latter have no window to be dispatched to and are lost here, so a
        // test that waits for one must read the queue inside `done`.
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::Sleep(5);
    }
    return true;
}

// An item's text: what a screen reader says of the row.
std::wstring ItemText(HWND list, int item) {
    // The length leaves out the terminating null, which LB_GETTEXT writes too. The buffer is
    // therefore one unit longer and is cut back afterwards. An index outside the list gives LB_ERR
    // and the text "(no item)", which no row is expected to have.
    const LRESULT length = ::SendMessageW(list, LB_GETTEXTLEN, item, 0);
    if (length == LB_ERR) return L"(no item)";
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(list, LB_GETTEXT, item, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Turns a designed colour into the form Picture::At returns, so that a painted pixel can be
// compared for equality.
COLORREF Colour(StatusPicture picture) {
    const BarColour colour = ColourOf(picture);
    return RGB(colour.red, colour.green, colour.blue);
}

// A real MainWindow over a fake desktop, network and clock. Tests send it the messages that a
// click, a key or the timer would cause, then compare the cycle's states, the list's items or its
// painted pixels. Time moves only when a test adds to clock_.seconds, and the answers to a poll
// come when it calls net_.FinishProbes(). Make must come first, since the other helpers go through
// window_.
class WindowTest : public testing::Test {
protected:
    void Make(MachineTable table) {
        // The old window is destroyed before the next one is built. With the assignment alone, the
        // new window would be constructed while the old one still stood.
        window_.reset();
        // The last argument tells the window's loop when to end: as soon as the fake desktop has
        // counted a request to terminate.
        window_ = std::make_unique<MainWindow>(::GetModuleHandleW(nullptr), platform_, net_, clock_,
                                               [this] { return platform_.terminateRequests > 0; });
        window_->Fill(std::move(table));
    }
    int S(int units) const { return window_->Scaled(units); }
    HWND List() const { return window_->List(); }

    // 100 units from the left lies beyond the 22 units of the status bar, on the name.
    void ClickRow(int row) { ClickRowAt(row, S(kRowHeight), S(100)); }
    void ClickRowAt(int row, int rowHeight, int x) {
        // Aims at the middle of the row: row 2 at a height of 40 gives 2 * 40 + 20 = 100. The
        // point is in the list's client area and takes no account of scrolling, so the row numbers
        // are right only while the list stands at its top.
        const int y = rowHeight * row + rowHeight / 2;
        ::SendMessageW(List(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        ::SendMessageW(List(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    }
    // LB_SETCURSEL makes the row the current one without a selection notice to the parent, so what
    // the test sees afterwards comes from the key. The key messages are sent and not posted, so no
    // WM_CHAR is made from them.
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
    // Sends the timer's message straight to the window. The tick runs before this returns, without
    // waiting for the real timer, and it reaches the window even when that timer has been stopped.
    void Tick() {
        ::SendMessageW(window_->Handle(), WM_TIMER, MainWindow::kPollTimer, 0);
    }
    // Reads the cycle and not the list, so it is up to date before the items' texts have been
    // rewritten.
    std::vector<RowState> States() const {
        std::vector<RowState> out;
        for (std::size_t row = 0; row < window_->Cycle().RowCount(); ++row) out.push_back(window_->Cycle().State(row));
        return out;
    }

    // The list as it paints itself, 32-bit pixels, row 0 at the top.
    struct Picture {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
        // A pixel of the bitmap is 0x00RRGGBB while a COLORREF is 0x00BBGGRR, so the channels are
        // taken apart and put together again: 0x00FF8000 becomes RGB(255, 128, 0). A y below the
        // picture throws, but an x past the width reads on in the next row.
        COLORREF At(int x, int y) const {
            const std::uint32_t p = pixels.at(static_cast<std::size_t>(y) * width + x);
            return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        }
    };
    // Has the list draw itself into a bitmap in memory through WM_PRINTCLIENT, so the pixels do
    // not depend on what covers the window on the screen.
    Picture PaintList() const {
        RECT client{};
        ::GetClientRect(List(), &client);
        // A client rectangle starts at 0, 0, so its right and bottom are the width and height.
        Picture picture{client.right, client.bottom, {}};
        BITMAPINFO info{};
        // The negative height puts the top row first in memory, which is what y * width + x in At
        // relies on. At 32 bits a pixel the rows have no padding, so the pixels can be copied as
        // one block.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), picture.width, -picture.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HDC screen = ::GetDC(nullptr);
        GdiObject<HBITMAP> bitmap(::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        HDC dc = ::CreateCompatibleDC(screen);
        {
            // The inner block ends `selected` before the device context is deleted below.
            Selected selected(dc, bitmap.Get());
            ::SendMessageW(List(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
            ::GdiFlush();
            // The pixels are read directly from the bitmap's memory, so GDI's batched drawing has
            // to be flushed first. They are copied because `bits` belongs to the bitmap, which
            // does not outlive this function.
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
        // The background is sampled at the range's last column, two pixels below the row's top, so
        // the caller must choose a range whose right end stays empty. For row 1 at a height of 40
        // the scan covers y = 42 to 77. A range filled evenly with one colour counts as not inked.
        const COLORREF background = picture.At(right - 1, row * rowHeight + 2);
        for (int y = row * rowHeight + 2; y < (row + 1) * rowHeight - 2; ++y)
            for (int x = left; x < right; ++x)
                if (picture.At(x, y) != background) return true;
        return false;
    }

    // Handles everything queued, as the loop would before a screen reader asks.
    static void Settle() {
        // Empties the queue once and returns. Unlike PumpUntil it does not wait for anything that
        // is posted later.
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    // The items' texts once the window has had its turn.
    std::vector<std::wstring> Items() const {
        // The row texts may still be waiting to be rewritten after a change of the cycle, so the
        // queue is handled before they are read.
        Settle();
        std::vector<std::wstring> out;
        const LRESULT count = ::SendMessageW(List(), LB_GETCOUNT, 0, 0);
        for (int item = 0; item < count; ++item) out.push_back(ItemText(List(), item));
        return out;
    }
    // The buttons and the poll timer as the runner wants them.
    void ExpectWindowStateOfTheRunner() const {
        // Compares the window with its own cycle and not with fixed values, so it can follow any
        // step. It proves agreement between the two; whether the cycle is in the right state has
        // to be checked separately.
        const WakeCycle& cycle = window_->Cycle();
        EXPECT_EQ(::IsWindowEnabled(window_->RestButton()) != FALSE, cycle.AcceptsInput());
        EXPECT_EQ(::IsWindowEnabled(window_->WakeButton()) != FALSE, cycle.AcceptsInput());
        EXPECT_EQ(window_->Polling(), cycle.Polls());
    }

    FakePlatform platform_;
    FakeNetwork net_;
    FakeClock clock_;
    // Declared last and so destroyed first, while the fakes it was built with, and which the
    // loop's condition reads, are still there.
    std::unique_ptr<MainWindow> window_;
};

// --- Size and places -----------------------------------------------------------

class WindowSize : public WindowTest, public testing::WithParamInterface<int> {};

TEST_P(WindowSize, FollowsTheNumberOfMachines) {
    const int machines = GetParam();
    Make(Table(machines));
    // The layout is in design units. S turns them into pixels at the window's resolution, so the
    // expected sizes hold on a display that is scaled.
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
    // With no machines there is no last row, and machines - 1 would be -1, which is not an item's
    // index.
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
    // Both lengths run through the same checks: one that is somewhat too tall for the screen, and
    // one far beyond it. Make replaces the window between them.
    for (const int machines : {30, 1000}) {
        SCOPED_TRACE(machines);
        Make(Table(machines));
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(window_->Handle(), MONITOR_DEFAULTTONEAREST), &monitor));
        RECT outer{};
        ::GetWindowRect(window_->Handle(), &outer);
        EXPECT_LE(outer.bottom - outer.top, monitor.rcWork.bottom - monitor.rcWork.top) << "frame included";
        // Together with the line above this pins the height from both sides. With a work area of
        // 768 px and no scaling, the outer height must lie between 725 and 768.
        EXPECT_GT(outer.bottom - outer.top, (monitor.rcWork.bottom - monitor.rcWork.top) - S(44)) << "as tall as fits";
        RECT client{};
        ::GetClientRect(window_->Handle(), &client);
        const RECT list = ChildRect(List());
        EXPECT_EQ(list.top, S(8));
        // The buttons start 53 units above the client area's bottom edge, and at least 23 more
        // units have to stay free between them and the list.
        EXPECT_LE(list.bottom, client.bottom - S(53) - S(23)) << "the list ends above the buttons";
        EXPECT_EQ(ChildRect(window_->RestButton()).top, client.bottom - S(53));
        EXPECT_EQ(ChildRect(window_->WakeButton()).top, client.bottom - S(53));
        // The last row can be scrolled to.
        ::SendMessageW(List(), LB_SETTOPINDEX, machines - 1, 0);
        // A top index above 0 shows that the list really scrolled. The two checks on the last
        // row's rectangle then make sure that it is in view from top to bottom and not cut by
        // either edge.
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
    // The frame keeps its size, so 100 px more on the outside are 100 px more of client area.
    // ChildRect measures from the parent's top, so buttons held to the bottom edge move down by
    // exactly that much.
    EXPECT_EQ(restAfter.top - restBefore.top, 100);
    EXPECT_EQ(ChildRect(window_->WakeButton()).top, restAfter.top);
    const RECT listAfter = ChildRect(List());
    EXPECT_EQ(listAfter.bottom - listAfter.top, listBefore.bottom - listBefore.top);
}

// Moved to a monitor of another resolution: the window goes where the
// system suggests and everything takes its size for that resolution; back
// again, everything is as it was.
TEST_F(WindowTest, AChangeOfResolutionRescalesTheWindowItsControlsRowsAndFonts) {
    Make(Table(6));
    HWND window = window_->Handle();
    RECT start{};
    ::GetWindowRect(window, &start);
    // A control that was given no font answers WM_GETFONT with null. The LOGFONT then keeps its
    // zeros and the height is 0, which the assertion on baseFont catches before 0 could be
    // compared with 0 at every resolution.
    const auto fontHeight = [](HWND control) {
        LOGFONTW font{};
        ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
        return font.lfHeight;
    };
    const LONG baseFont = fontHeight(List());
    ASSERT_NE(baseFont, 0);
    const WindowLayout layout = LayoutFor(6);
    // Goes up, down, up further and then back to 96, so a size worked out from the previous one
    // would show its rounding errors. 96 has to stay last, because the checks after the loop
    // compare the window with its state at the start.
    for (const int dpi : {144, 120, 192, 96}) {
        SCOPED_TRACE(dpi);
        // Scaled from the starting rectangle in every round: a window 400 px wide at 96 is
        // suggested at 600 px for 144. The offset of 10 and 20 lets the test see that the window
        // takes the suggested position.
        RECT suggested{start.left + 10, start.top + 20, 0, 0};
        suggested.right = suggested.left + ::MulDiv(start.right - start.left, dpi, 96);
        suggested.bottom = suggested.top + ::MulDiv(start.bottom - start.top, dpi, 96);
        ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        // The expected scaling, worked out apart from the window's own Scaled. MulDiv rounds to
        // the nearest whole number: at 120, 100 units become 125 px and 11 units, 13.75, become 14
        // px.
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
            // Measured from the real client height, so the buttons have to follow the bottom edge
            // at each resolution.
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
        // The first and the last column of the bar have its colour and the column right after it
        // does not, which fixes the bar's width at this resolution to the pixel.
        EXPECT_EQ(picture.At(0, y), Colour(ImageMarked));
        EXPECT_EQ(picture.At(at(kBarWidth) - 1, y), Colour(ImageMarked));
        EXPECT_NE(picture.At(at(kBarWidth), y), Colour(ImageMarked));
        // A second click takes the mark off, so the next round again starts from a sleeping row
        // and its first click marks it.
        ClickRowAt(row, at(kRowHeight), at(100));  // and back
        EXPECT_EQ(window_->Cycle().State(row), RowState::Asleep);
    }
    // After the last round, at 96, the outer size and the font must be exactly those of the start.
    // The position is not compared, since the window was moved to the suggested place.
    RECT end{};
    ::GetWindowRect(window, &end);
    EXPECT_EQ(end.right - end.left, start.right - start.left);
    EXPECT_EQ(end.bottom - end.top, start.bottom - start.top);
    EXPECT_EQ(fontHeight(List()), baseFont);
}

// --- What the rows show ----------------------------------------------------------

TEST_F(WindowTest, RowsShowTheirStateInExactlyTheDesignedColours) {
    Make(Table(3, {0}));
    ClickRow(1);  // asleep -> marked
    const Picture picture = PaintList();
    const int rowHeight = S(kRowHeight);
    // Row 0 starts awake, row 1 was marked by the click and row 2 was left asleep, so the three
    // rows cover three different pictures.
    const COLORREF expected[] = {Colour(ImageAwake), Colour(ImageMarked), Colour(ImageAsleep)};
    for (int row = 0; row < 3; ++row) {
        const int middle = row * rowHeight + rowHeight / 2;
        // Samples the first column, one inside and the last one of the 22 unit bar. The check
        // below then looks at the first column beyond it.
        for (const int x : {0, S(11), S(22) - 1}) EXPECT_EQ(picture.At(x, middle), expected[row]) << row << "," << x;
        EXPECT_NE(picture.At(S(22), middle), expected[row]) << "the bar is 22 wide, row " << row;
        EXPECT_TRUE(Inked(picture, row, rowHeight, S(46), S(46 + 121))) << "no name in row " << row;
        EXPECT_FALSE(Inked(picture, row, rowHeight, S(24), S(44))) << "ink between bar and name, row " << row;
        EXPECT_FALSE(Inked(picture, row, rowHeight, S(206), S(300))) << "an elapsed time before any wake, row " << row;
    }
}

TEST_F(WindowTest, ASilentWakingRowShowsItsElapsedTime) {
    Make(Table(2));
    ClickRow(1);
    Press(window_->WakeButton());
    // The clock moves before the tick, so that the tick finds 65 seconds gone. net_.answering is
    // empty, so the row is still waited for when its time is painted.
    clock_.seconds += 65.0;
    Tick();
    net_.FinishProbes();
    ASSERT_TRUE(window_->Cycle().Elapsed(1).has_value());
    const Picture picture = PaintList();
    EXPECT_TRUE(Inked(picture, 1, S(kRowHeight), S(206), S(300)));
    // Row 0 was never marked and so has no time to show. It proves that the ink found in row 1 is
    // not something every row has in that column.
    EXPECT_FALSE(Inked(picture, 0, S(kRowHeight), S(206), S(300)));
}

// What a screen reader hears of each row, through the cycle.
TEST_F(WindowTest, EveryRowIsNamedWithItsStateAndWhileWaitedForItsElapsedTime) {
    Make(Table(4, {3}));
    // Elapsed times are handled in days, hence the division. The expected text comes from the same
    // formatter as the row's, so the test does not depend on the system's time format.
    const std::wstring fifteenSeconds = ElapsedText(ShowElapsed(15.0 / kSecondsPerDay));
    ASSERT_FALSE(fifteenSeconds.empty());
    // The steps run in order on one window, and each starts from the state the one before has
    // left. In the last one the time waited is 15 + 5 = 20 seconds, but the awake row's text no
    // longer mentions it.
    const struct {
        const char* step;
        std::function<void()> act;
        std::vector<std::wstring> items;
    } steps[] = {
        {"loaded", [] {}, {L"m0: asleep", L"m1: asleep", L"m2: asleep", L"m3: awake"}},
        {"marked", [&] { ClickRow(2); }, {L"m0: asleep", L"m1: asleep", L"m2: marked", L"m3: awake"}},
        {"sent", [&] { Press(window_->WakeButton()); }, {L"m0: asleep", L"m1: asleep", L"m2: waking", L"m3: awake"}},
        {"silent for 15 s",
         [&] {
             clock_.seconds += 15.0;
             Tick();
             net_.FinishProbes();
         },
         {L"m0: asleep", L"m1: asleep", L"m2: waking, " + fifteenSeconds, L"m3: awake"}},
        {"answered",
         [&] {
             clock_.seconds += 5.0;
             net_.answering = {"127.0.0.3"};
             Tick();
             net_.FinishProbes();
         },
         {L"m0: asleep", L"m1: asleep", L"m2: awake", L"m3: awake"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        EXPECT_EQ(Items(), step.items);
    }
    // The awake row still shows the time it took; only the words drop it.
    EXPECT_TRUE(window_->Cycle().Elapsed(2).has_value());
}

// A few rows change one by one, many at once in a rebuild, whether the
// whole list is shown again or a paced pass reports row after row: either
// way every item says its row, and the selection, caret and scroll
// position stay.
TEST_F(WindowTest, RewrittenItemsKeepTheSelectionAndTheScrollPosition) {
    // Holds the pass open, so that the test decides through DeliverWakes how many rows change at
    // once.
    net_.pacedWakes = true;
    for (const int machines : {40, 10000}) {
        SCOPED_TRACE(machines);
        Make(Table(machines));
        // For 40 machines the list starts at row 18 with row 20 selected, for 10,000 at row 4998
        // with row 5000. Both are away from the top, so a rebuild that reset the position would be
        // noticed.
        const int top = machines / 2 - 2, selected = machines / 2;
        ::SendMessageW(List(), LB_SETTOPINDEX, top, 0);
        ::SendMessageW(List(), LB_SETCURSEL, selected, 0);
        ASSERT_EQ(::SendMessageW(List(), LB_GETTOPINDEX, 0, 0), top);
        const auto name = [](int row) { return L"m" + std::to_wstring(row); };
        const auto sentFirst = [&](int sent) {
            // `sent` is copied because it is gone when sentFirst returns. `name` may stay a
            // reference, as it lives as long as the steps that use it.
            return [&, sent](int row) { return name(row) + (row < sent ? L": waking" : L": marked"); };
        };
        const struct {
            const char* step;
            std::function<void()> act;
            std::function<std::wstring(int)> item;
        } steps[] = {
            {"one row by its key",
             [&] {
                 ::SendMessageW(List(), WM_KEYDOWN, VK_SPACE, 0);
                 ::SendMessageW(List(), WM_KEYUP, VK_SPACE, 0);
             },
             [&](int row) { return name(row) + (row == selected ? L": marked" : L": asleep"); }},
            {"every row by Rest", [&] { Press(window_->RestButton()); }, sentFirst(0)},
            {"a few rows of a paced pass",
             [&] {
                 Press(window_->WakeButton());
                 net_.DeliverWakes(3);
             },
             sentFirst(3)},
            {"many rows of it", [&] { net_.DeliverWakes(100); }, sentFirst(103)},
        };
        // The steps build on each other. The last one asks for 100 packets after the first 3, so
        // rows 0 to 102 are waking in the long list. The short one has only 37 left, and there all
        // 40 rows are waking.
        for (const auto& step : steps) {
            SCOPED_TRACE(step.step);
            step.act();
            const std::vector<std::wstring> items = Items();
            ASSERT_EQ(items.size(), static_cast<std::size_t>(machines));
            // An assertion, so the first wrong row ends the test and 10,000 rows do not each print
            // a failure.
            for (int row = 0; row < machines; ++row) ASSERT_EQ(items[row], step.item(row)) << row;
            EXPECT_EQ(::SendMessageW(List(), LB_GETCURSEL, 0, 0), selected);
            EXPECT_EQ(::SendMessageW(List(), LB_GETCARETINDEX, 0, 0), selected);
            EXPECT_EQ(::SendMessageW(List(), LB_GETTOPINDEX, 0, 0), top);
        }
    }
}

// --- Clicks, keys and buttons ------------------------------------------------------

TEST_F(WindowTest, ClicksSpaceAndEnterOnARowAreClicksOfTheCycle) {
    Make(Table(4, {3}));
    ClickRow(0);
    Key(1, VK_SPACE);
    Key(2, VK_RETURN);
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Marked, RowState::Marked, RowState::Marked, RowState::Awake}));
    // Clicks and keys toggle the mark: rows 0 and 1 go back to asleep, while row 2, not touched a
    // second time, stays marked.
    ClickRow(0);
    Key(1, VK_SPACE);
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Asleep, RowState::Asleep, RowState::Marked, RowState::Awake}));
}

TEST_F(WindowTest, AnAwakeRowOnlyLosesTheSelectionAndBelowTheRowsNothingHappens) {
    Make(Table(2, {0}));
    ClickRow(0);
    // LB_ERR is the list's answer when no row is selected.
    EXPECT_EQ(::SendMessageW(List(), LB_GETCURSEL, 0, 0), LB_ERR);
    // Lands three and a half rows down, where a list of two rows has no item. Neither row may
    // change, though a list box can report the nearest item for such a point.
    ClickRow(3);  // the list is taller than its two rows
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Awake, RowState::Asleep}));
}

TEST_F(WindowTest, RestMarksEverySleepingMachineAndWakeSendsThemTheirPackets) {
    Make(Table(3, {1}));
    Press(window_->RestButton());
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Marked, RowState::Awake, RowState::Marked}));
    // Marking alone sends nothing, so there is nothing to poll for yet.
    EXPECT_FALSE(window_->Polling());
    ExpectWindowStateOfTheRunner();

    Press(window_->WakeButton());
    // The packets go out in row order. m1, whose MAC ends in 01, is awake and gets none.
    EXPECT_EQ(net_.wakes, (std::vector<std::string>{"00:00:00:00:00:00", "00:00:00:00:00:02"}));
    EXPECT_EQ(net_.destinations, (std::vector<Ipv4Bytes>(2, Ipv4Bytes{127, 255, 255, 255})));
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Waking, RowState::Awake, RowState::Waking}));
    EXPECT_TRUE(window_->Polling());
    EXPECT_FALSE(::IsWindowEnabled(window_->RestButton()));
    EXPECT_FALSE(::IsWindowEnabled(window_->WakeButton()));
    ExpectWindowStateOfTheRunner();
    // The messages are sent straight to the window, so the disabled look of the buttons does not
    // hold them back. The refusal has to come from the code behind them.
    ClickRow(0);  // no clicks while machines are pending
    Press(window_->RestButton());
    EXPECT_EQ(window_->Cycle().State(0), RowState::Waking);
    EXPECT_EQ(net_.wakes.size(), 2u);
}

// A paced pass: no input and no poll until its last packet has settled.
TEST_F(WindowTest, ThePollStartsOnlyOnceThePassIsOver) {
    net_.pacedWakes = true;
    Make(Table(3));
    Press(window_->RestButton());
    Press(window_->WakeButton());
    // At the top of each round exactly `sent` packets are out and the pass is still open: 0, 1 and
    // then 2. The third delivery closes it, and only after the loop may the window be polling.
    for (std::size_t sent = 0; sent < 3; ++sent) {
        SCOPED_TRACE(sent);
        EXPECT_EQ(net_.wakes.size(), sent);
        EXPECT_FALSE(window_->Polling());
        EXPECT_FALSE(::IsWindowEnabled(window_->WakeButton()));
        ExpectWindowStateOfTheRunner();
        // Were this accepted, a second pass would start and the packet counts of the following
        // rounds would no longer fit.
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
    // Scripted before the tick: m1 is the machine that answers, the other two stay silent and
    // remain waking.
    net_.answering = {"127.0.0.2"};
    Tick();
    ASSERT_EQ(net_.tickProbes.size(), 1u);
    EXPECT_EQ(net_.tickProbes[0].size(), 3u);
    net_.FinishProbes();
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Waking, RowState::Awake, RowState::Waking}));
    EXPECT_TRUE(window_->Polling());

    // All three are set to answer, but just the two still waited for may be asked, so the second
    // tick's list has two entries.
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
    // It must not add a list to tickProbes. Once the answers are in, the next tick may probe
    // again, which brings the count to 2.
    Tick();  // the first tick's probes are still out
    EXPECT_EQ(net_.tickProbes.size(), 1u);
    net_.FinishProbes();
    Tick();
    EXPECT_EQ(net_.tickProbes.size(), 2u);
}

TEST_F(WindowTest, ATickWhoseProbeCannotStartEndsAndTheNextTickRuns) {
    // Declared before the sink whose callback fills it, so it is still there when the sink is
    // destroyed.
    std::vector<std::string> lines;
    ScopedDiagnosticSink sink([&](std::string_view line) { lines.emplace_back(line); });
    Make(Table(2));
    Press(window_->RestButton());
    Press(window_->WakeButton());
    net_.probeThrows = true;
    Tick();
    // A tick left open would make every later one be refused, as when probes are still out, and
    // the machines would be waited for without end.
    EXPECT_FALSE(window_->Cycle().Ticking());
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Waking, RowState::Waking}));
    EXPECT_TRUE(window_->Polling());
    // The failure is told to the diagnostics, in one line, and not to the user as an exception
    // box.
    EXPECT_TRUE(platform_.exceptions.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no socket"), std::string::npos) << lines[0];

    net_.probeThrows = false;
    net_.answering = {"127.0.0.1", "127.0.0.2"};
    Tick();
    // The probe that threw left no entry, so this one belongs to the second tick.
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
    // How many requests to end had been made when each packet was about to go. All zeros mean that
    // the malformed MAC did not end the program before the others were served.
    std::vector<int> endRequestsBeforeEachPacket;
    // Timer ticks since the pass ended, counted so that a loop that does not stop by itself can be
    // ended.
    int idleTicks = 0;
};
// A timer callback without a window is given no pointer of the caller's, so it finds its driver
// here. It must be set before the timer starts.
PaceDriver* g_pace = nullptr;

void CALLBACK SendNextPacket(HWND, UINT, UINT_PTR, DWORD) {
    PaceDriver& pace = *g_pace;
    // Sends one packet per tick while the pass is open. After that it counts: at the 201st idle
    // tick, about 2 seconds at 10 ms each, a quit message with status 7 is posted, so that a loop
    // that fails to end makes the test fail and not hang.
    if (pace.net->PassOpen()) {
        pace.endRequestsBeforeEachPacket.push_back(pace.platform->terminateRequests);
        pace.net->DeliverWakes(1);
    } else if (++pace.idleTicks > 200) {
        ::PostQuitMessage(7);  // the pass is over and the loop still runs
    }
}

TEST_F(WindowTest, AMalformedMacEndsTheMessageLoopOnlyOnceEveryOtherPacketIsSent) {
    MachineTable table = Table(3);
    // The bad MAC belongs to the machine in the middle, so there is one packet before it and one
    // after it to be sent.
    table.machines[1].mac = "00:11:22";
    net_.malformedMacs = {"00:11:22"};
    net_.pacedWakes = true;
    Make(std::move(table));
    Press(window_->RestButton());
    Press(window_->WakeButton());
    ASSERT_TRUE(net_.PassOpen());

    PaceDriver pace{&net_, &platform_, {}, 0};
    g_pace = &pace;
    // The callback is run by the dispatching of messages, so no packet goes out until RunEventLoop
    // below takes its turn.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 10, &SendNextPacket);
    ASSERT_NE(timer, 0u);
    const int status = window_->RunEventLoop();
    ::KillTimer(nullptr, timer);
    g_pace = nullptr;

    EXPECT_EQ(status, 0);
    // The attempt for the malformed MAC is recorded as well, in its place. What matters is the
    // third entry, which had to be sent after the failure.
    EXPECT_EQ(net_.wakes, (std::vector<std::string>{"00:00:00:00:00:00", "00:11:22", "00:00:00:00:00:02"}));
    EXPECT_EQ(pace.endRequestsBeforeEachPacket, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(platform_.terminateRequests, 1);
    EXPECT_EQ(platform_.messages, (std::vector<std::string>{"MAC format error 00:11:22", "MP failed to 00:11:22"}));
    // m1 goes back to no waiting state, as nothing was sent to it: it stays marked while the other
    // two are waking.
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Waking, RowState::Marked, RowState::Waking}));
}

// The failures of a pass are told once every packet is out, each box with
// the machine's name and the reason on a second line beneath its own.
TEST_F(WindowTest, FailureBoxesComeAfterThePassAndNameTheMachineAndTheReason) {
    net_.pacedWakes = true;
    net_.failingMacs = {"00:00:00:00:00:00", "00:00:00:00:00:02"};
    Make(Table(4));
    std::vector<std::size_t> sentAtBox;
    // Notes, at each box, how many packets had gone out by then. Two failures and four machines
    // give {4, 4}; a box shown in the middle of the pass would note a smaller number.
    platform_.onMessage = [&] { sentAtBox.push_back(net_.wakes.size()); };
    Press(window_->RestButton());
    Press(window_->WakeButton());
    while (net_.DeliverWakes(1)) {
    }
    EXPECT_EQ(net_.wakes.size(), 4u);
    EXPECT_EQ(sentAtBox, (std::vector<std::size_t>{4, 4}));
    // The expected words come from the same function as the box's, with the error code the failing
    // sends are expected to report, so the system's own wording does not matter.
    const std::string reason = FailureReason({WakeOutcome::Result::SendFailed, EACCES});
    // The first failure has a box to itself. The remaining one is told in a second box with its
    // count, reason and MAC, while the machine's name goes to the informative text.
    EXPECT_EQ(platform_.messages, (std::vector<std::string>{"MP failed to 00:00:00:00:00:00",
                                                            "MP failed to 1 more machine (" + reason +
                                                                "): 00:00:00:00:00:02"}));
    EXPECT_EQ(platform_.informatives, (std::vector<std::string>{"m0: " + reason, "m2: " + reason}));
    EXPECT_TRUE(window_->Polling()) << "the others were sent";
}

// The row menu as the user meets it, operated from inside its own loop:
// what it offers, then its entry chosen or the menu closed.
struct MenuDriver {
    bool choose = false;
    bool seen = false;
    std::wstring text;
    UINT state = 0;
};
// The driver of the menu being opened, since the timer callback has no argument for it. OpenMenu
// sets it before the timer starts.
MenuDriver* g_menu = nullptr;

void CALLBACK OperateMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    // #32768 is the window class the system uses for popup menus. Until one is visible the
    // callback returns with the timer still running, and tries again at the next tick.
    HWND popup = ::FindWindowW(L"#32768", nullptr);
    if (!popup || !::IsWindowVisible(popup)) return;
    ::KillTimer(nullptr, timer);
    MenuDriver& driver = *g_menu;
    // The popup window itself tells which menu it shows, so the test needs no access to the
    // window's code that built it.
    HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
    wchar_t text[64] = {};
    ::GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
    driver.text = text;
    driver.state = ::GetMenuState(menu, 0, MF_BYPOSITION);
    driver.seen = true;
    // The keys are posted, so the menu's own loop handles them after this callback has returned:
    // down highlights the first entry and return takes it. Otherwise the menu is closed without a
    // choice.
    if (driver.choose) {
        ::PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
        ::PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    } else {
        ::EndMenu();
    }
}

class RowMenuTest : public WindowTest {
protected:
    // The menu for a row, from the right button (or the keyboard: the
    // current row), returning once it is closed.
    MenuDriver OpenMenu(int row, bool choose, bool fromKeyboard = false) {
        // Lives on this stack while the menu is open. Sending WM_CONTEXTMENU returns once the menu
        // is closed, and the timer fires from the menu's loop in between, so the driver is filled
        // in by the time it is returned.
        MenuDriver driver;
        driver.choose = choose;
        g_menu = &driver;
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &OperateMenu);
        EXPECT_NE(timer, 0u);
        // -1 in place of a position is how the system marks a context menu asked for with the
        // keyboard. The menu is then for the current row, which is why that branch selects one
        // first.
        LPARAM where = -1;
        if (fromKeyboard) {
            ::SendMessageW(List(), LB_SETCURSEL, static_cast<WPARAM>(row), 0);
        } else {
            // WM_CONTEXTMENU carries screen coordinates, so the middle of the row is converted
            // from the list's client area.
            POINT at{S(100), S(kRowHeight) * row + S(kRowHeight) / 2};
            ::ClientToScreen(List(), &at);
            where = MAKELPARAM(at.x, at.y);
        }
        ::SendMessageW(List(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(List()), where);
        // When a menu was seen the callback has already ended the timer. Without one it would keep
        // firing, and would find g_menu empty if a menu came up later.
        if (!driver.seen) ::KillTimer(nullptr, timer);
        g_menu = nullptr;
        return driver;
    }
};

// A pending row can be let go from its menu or with Delete: red again, its
// time kept, off the count; with none left the window is ready again. A
// screen reader hears the entry and the row's new state.
TEST_F(RowMenuTest, StopWaitingFromTheRowMenuOrDeleteEndsTheWaiting) {
    Make(Table(4, {3}));
    window_->Show();
    ClickRow(0);
    ClickRow(1);
    ClickRow(2);
    Press(window_->WakeButton());
    clock_.seconds += 15.0;
    Tick();
    net_.FinishProbes();
    const std::wstring fifteenSeconds = ElapsedText(ShowElapsed(15.0 / kSecondsPerDay));

    // The entry is picked even though it is greyed, and the count of 3 pending wakes below shows
    // that picking it changed nothing.
    const MenuDriver onAwake = OpenMenu(3, true);
    ASSERT_TRUE(onAwake.seen) << "no menu";
    EXPECT_EQ(onAwake.text, L"Stop waiting");
    EXPECT_TRUE(onAwake.state & MF_GRAYED) << "nothing to let go on an awake row";
    EXPECT_EQ(window_->Cycle().PendingWakes(), 3);

    const MenuDriver onPending = OpenMenu(1, true);
    ASSERT_TRUE(onPending.seen);
    EXPECT_FALSE(onPending.state & MF_GRAYED);
    // Row 1 alone was let go. The other two are still waited for, so the poll goes on.
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Waking, RowState::Asleep, RowState::Waking, RowState::Awake}));
    EXPECT_TRUE(window_->Cycle().Elapsed(1).has_value()) << "the time waited stays";
    // The result is left unused: on a timeout the expectation that follows fails and prints the
    // text the row really has.
    PumpUntil([&] { return Items()[1] == L"m1: asleep"; });
    EXPECT_EQ(Items()[1], L"m1: asleep");
    EXPECT_TRUE(window_->Polling());

    const MenuDriver closed = OpenMenu(2, false, true);
    ASSERT_TRUE(closed.seen) << "no menu from the keyboard";
    EXPECT_FALSE(closed.state & MF_GRAYED);
    EXPECT_EQ(window_->Cycle().PendingWakes(), 2) << "closed without a choice";

    // The last two pending rows, let go one after the other. The second leaves none, and that is
    // what stops the poll and enables the buttons again.
    Key(2, VK_DELETE);
    Key(0, VK_DELETE);
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Asleep, RowState::Asleep, RowState::Asleep, RowState::Awake}));
    EXPECT_EQ(window_->Cycle().PendingWakes(), 0);
    EXPECT_FALSE(window_->Polling());
    EXPECT_TRUE(::IsWindowEnabled(window_->RestButton()));
    EXPECT_TRUE(::IsWindowEnabled(window_->WakeButton()));
    ExpectWindowStateOfTheRunner();
    PumpUntil([&] { return Items()[0] == L"m0: asleep"; });
    EXPECT_EQ(Items(), (std::vector<std::wstring>{L"m0: asleep", L"m1: asleep", L"m2: asleep", L"m3: awake"}));
    ASSERT_FALSE(fifteenSeconds.empty());
    // The items' words no longer give the time of a row that was let go, but the row still paints
    // it, so this has to be checked in the pixels.
    const Picture picture = PaintList();
    EXPECT_TRUE(Inked(picture, 2, S(kRowHeight), S(206), S(300))) << "the elapsed text stays on the row";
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
    // Added to the first address, so now both machines answer and this tick ends the waiting.
    net_.answering.insert("127.0.0.2");
    Tick();
    net_.FinishProbes();
    EXPECT_EQ(platform_.attentionRequests, 1);
    // Sent although the poll is over, to show that a late timer message does not ask for attention
    // a second time.
    Tick();
    net_.FinishProbes();
    EXPECT_EQ(platform_.attentionRequests, 1) << "once";
}

// The window's own desktop says whether the user works in it; the cycle
// decides when to ask for attention (tests/test_core.cpp).
TEST(WinDesktop, TheWindowIsInFrontOnlyWhileItIsTheForegroundWindow) {
    FakeNetwork net;
    FakeClock clock;
    WinPlatform platform;
    EXPECT_FALSE(platform.WindowInFront()) << "no window yet";
    MainWindow window(::GetModuleHandleW(nullptr), platform, net, clock, [] { return false; });
    platform.SetOwner(window.Handle());
    window.Show();
    ::SetForegroundWindow(window.Handle());
    // The change of the foreground window may need messages to be handled, so it is waited for and
    // not read at once.
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == window.Handle(); }));
    EXPECT_TRUE(platform.WindowInFront());
    // A second top-level window to take the foreground. The pointer destroys it when the test
    // ends, also when an assertion returns early.
    const std::unique_ptr<std::remove_pointer_t<HWND>, decltype(&::DestroyWindow)> elsewhere(
        ::CreateWindowExW(0, L"STATIC", L"elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                          nullptr, ::GetModuleHandleW(nullptr), nullptr),
        &::DestroyWindow);
    ASSERT_TRUE(elsewhere);
    ::SetForegroundWindow(elsewhere.get());
    ASSERT_TRUE(PumpUntil([&] { return ::GetForegroundWindow() == elsewhere.get(); }));
    EXPECT_FALSE(platform.WindowInFront());
    platform.AskForAttention();  // asks without taking the foreground
    EXPECT_EQ(::GetForegroundWindow(), elsewhere.get());
}

// --- The network adapter's hand-over of the poll's answers ------------------------------

std::vector<ProbeTarget> Targets(std::initializer_list<const char*> ips) {
    std::vector<ProbeTarget> targets;
    for (const char* ip : ips) targets.push_back({ip, 0});
    return targets;
}

TEST(WinNetworkPoll, AnswersArriveLaterOnTheAskingThreadAThrowingProbeAsUnknown) {
    const std::vector<ProbeTarget> targets = Targets({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
    const struct {
        const char* name;
        WinNetwork::BlockingProbe probe;
        std::vector<ProbeAnswer> answered;
    } cases[] = {
        {"answers",
         [](const std::vector<ProbeTarget>& t) {
             // The third answer depends on the number of targets, so the expected result comes
             // about only if the probe was handed all three in one call.
             return std::vector<ProbeAnswer>{ProbeAnswer::Answered, ProbeAnswer::Silent, t.size() == 3 ? ProbeAnswer::Answered : ProbeAnswer::Silent};
         },
         {ProbeAnswer::Answered, ProbeAnswer::Silent, ProbeAnswer::Answered}},
        {"throws", [](const std::vector<ProbeTarget>&) -> std::vector<ProbeAnswer> { throw std::runtime_error("no"); },
         {ProbeAnswer::Unknown, ProbeAnswer::Unknown, ProbeAnswer::Unknown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on the probe's thread and read on this one, hence atomic. `prober` is written before
        // it, so once the flag is seen the id can be read without a race. Both are declared before
        // the adapter and outlive its worker.
        std::atomic<bool> probed{false};
        std::thread::id prober;
        WinNetwork net([&](const std::vector<ProbeTarget>& t) {
            prober = std::this_thread::get_id();
            probed = true;
            return c.probe(t);
        });
        bool called = false;
        std::vector<ProbeAnswer> answered;
        std::thread::id deliverer;
        net.ProbeAll(targets, [&](std::vector<ProbeAnswer> a) {
            called = true;
            answered = std::move(a);
            deliverer = std::this_thread::get_id();
        });
        EXPECT_FALSE(called) << "inside the call";
        // Even a probe that has finished waits for this thread's loop.
        while (!probed) std::this_thread::yield();
        // The probe has run, but this thread has handled no message since it asked, so the answers
        // must still be waiting.
        EXPECT_FALSE(called);
        ASSERT_TRUE(PumpUntil([&] { return called; }));
        // A probe that throws still gives one answer per target: three times Unknown, not an empty
        // list.
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(deliverer, std::this_thread::get_id());
        EXPECT_NE(prober, std::this_thread::get_id()) << "the probe blocked the asking thread";
    }
}

TEST(WinNetworkPoll, ProbesOutTogetherEachAnswerTheirOwnCaller) {
    WinNetwork net([](const std::vector<ProbeTarget>& targets) {
        std::vector<ProbeAnswer> answered;
        // The address alone decides the answer: one that ends in 1 answers, the others are silent.
        // That gives each of the three requests its own expected list.
        for (const auto& target : targets) answered.push_back(target.ip.back() == '1' ? ProbeAnswer::Answered : ProbeAnswer::Silent);
        return answered;
    });
    const std::vector<std::vector<ProbeTarget>> asked = {
        Targets({"10.0.0.1"}), Targets({"10.0.0.2", "10.0.0.1"}), Targets({"10.0.0.1", "10.0.0.2", "10.0.0.3"})};
    const std::vector<std::vector<ProbeAnswer>> expected = {{ProbeAnswer::Answered}, {ProbeAnswer::Silent, ProbeAnswer::Answered}, {ProbeAnswer::Answered, ProbeAnswer::Silent, ProbeAnswer::Silent}};
    // One place per request, made beforehand. Each callback holds its own copy of i, so the
    // answers land in the right place in whatever order the probes finish.
    std::vector<std::vector<ProbeAnswer>> got(asked.size());
    std::size_t delivered = 0;
    for (std::size_t i = 0; i < asked.size(); ++i)
        net.ProbeAll(asked[i], [&, i](std::vector<ProbeAnswer> answered) {
            got[i] = std::move(answered);
            ++delivered;
        });
    ASSERT_TRUE(PumpUntil([&] { return delivered == asked.size(); }));
    EXPECT_EQ(got, expected);
}

TEST(WinNetworkPoll, AProbeStillRunningIsWaitedForWhenTheAdapterGoesAndAnswersNobody) {
    // Both events are manual-reset and start unset. Once set they stay so, and a wait that begins
    // after the signal still returns.
    UniqueHandle started(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> finished{false};
    bool called = false;
    // Declared outside the block, so it is joined after the adapter has gone. It also comes after
    // the events, so it has ended before the handle it sets is closed.
    std::jthread releaser;
    {
        WinNetwork net([&](const std::vector<ProbeTarget>& targets) {
            ::SetEvent(started.Get());
            ::WaitForSingleObject(release.Get(), 10000);
            finished = true;
            return std::vector<ProbeAnswer>(targets.size(), ProbeAnswer::Answered);
        });
        net.ProbeAll(Targets({"10.0.0.1"}), [&](std::vector<ProbeAnswer>) { called = true; });
        // The probe must be running before the block ends, or the test would not show what happens
        // to one that is under way.
        ASSERT_EQ(::WaitForSingleObject(started.Get(), 5000), WAIT_OBJECT_0);
        // Let go of the probe only once the adapter is being destroyed: a
        // worker left running would still be blocked when the check comes.
        releaser = std::jthread([&] {
            ::Sleep(100);
            ::SetEvent(release.Get());
        });
    }
    // The probe sets this after it was released, about 100 ms after the block began to end.
    // Finding it set means that the adapter's destructor waited for its worker.
    EXPECT_TRUE(finished) << "the adapter went while its probe still ran";
    // Anything queued before this mark would have been handled by now.
    ::PostThreadMessageW(::GetCurrentThreadId(), WM_APP + 77, 0, 0);
    bool marked = false;
    // The condition reads the queue itself, because PumpUntil would drop a message without a
    // window unseen. The mark is already queued when the condition is first asked, before
    // PumpUntil takes any message of its own.
    ASSERT_TRUE(PumpUntil([&] {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.hwnd == nullptr && message.message == WM_APP + 77) marked = true;
            ::DispatchMessageW(&message);
        }
        return marked;
    }));
    EXPECT_FALSE(called);
}

// --- Start-up ----------------------------------------------------------------------

class StartUpTest : public TempDirTest {
protected:
    // Runs the whole start-up against the fakes. `built` is handed the finished window before the
    // list is looked for, and `terminateRequested` is what the message loop asks to learn whether
    // to end.
    int Run(const std::function<bool()>& terminateRequested, const std::function<void(MainWindow&)>& built) {
        return RunRousefleet(::GetModuleHandleW(nullptr), SW_SHOWNORMAL, platform_, net_, clock_, terminateRequested,
                             built);
    }

    FakePlatform platform_;
    FakeNetwork net_;
    FakeClock clock_;
};

// Whether a window of this thread was asked to show itself, seen from a hook
// on the thread's sent messages.
class ShowWatch {
public:
    ShowWatch() : hook_(::SetWindowsHookExW(WH_CALLWNDPROC, &Hook, nullptr, ::GetCurrentThreadId())) {
        // The hook procedure is static and is given no pointer of its own, so it finds the watch
        // here. There can be one watch at a time.
        current_ = this;
    }
    ~ShowWatch() {
        ::UnhookWindowsHookEx(hook_);
        current_ = nullptr;
    }
    // A copy would remove the same hook a second time in its destructor and clear current_ under
    // the first one.
    ShowWatch(const ShowWatch&) = delete;
    ShowWatch& operator=(const ShowWatch&) = delete;
    // Without a hook `shown` stays false, which looks the same as a window that was never shown,
    // so a test that expects false has to ask this first.
    bool Hooked() const { return hook_ != nullptr; }

    // Null until the test sets it, which it does when the window is built. Showing the window
    // before that would go unnoticed.
    HWND watched = nullptr;
    bool shown = false;

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
        // WM_SHOWWINDOW is sent for hiding too, with a wParam of 0, and that does not count.
        // lParam is read only after the code has been checked.
        if (code == HC_ACTION && current_ && sent->hwnd == current_->watched && sent->message == WM_SHOWWINDOW &&
            sent->wParam)
            current_->shown = true;
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }
    static inline ShowWatch* current_ = nullptr;
    HHOOK hook_;
};

TEST_F(StartUpTest, NoListIsShownAndItsStatusReturnedBeforeAnyWindowShows) {
    ShowWatch watch;
    ASSERT_TRUE(watch.Hooked());
    // Had a loop been started, this condition would end it at once, so the test cannot hang where
    // it should fail.
    const int status = Run([] { return true; }, [&](MainWindow& window) { watch.watched = window.Handle(); });
    EXPECT_EQ(status, 1);
    ASSERT_NE(watch.watched, nullptr) << "the window is built before the list is looked for";
    EXPECT_FALSE(watch.shown);
    EXPECT_EQ(platform_.messages, (std::vector<std::string>{"machines.txt needed", "Could not open the filemachines.txt"}));
}

TEST_F(StartUpTest, AListIsLoadedAndProbedBeforeTheWindowShows) {
    // The second line is the broadcast address, and every line after it is a machine with its
    // name, MAC and address. Line ends are CR LF, which must not find their way into the last
    // field.
    Write("machines.txt", "#bc\r\n10.1.2.255\r\nup,00:00:00:00:00:01,127.0.0.1\r\ndown,00:00:00:00:00:02,127.0.0.2\r\n");
    platform_.existing = {"machines.txt"};
    net_.answering = {"127.0.0.1"};
    MainWindow* seen = nullptr;
    // Starts as true, so the expectation below fails also when `built` is never called.
    bool visibleWhenBuilt = true;
    ShowWatch watch;
    const int status = Run(
        [&] {
            // The loop asks after each message: the window is up by then.
            EXPECT_TRUE(seen && ::IsWindowVisible(seen->Handle()));
            EXPECT_EQ(seen->Cycle().State(0), RowState::Awake);
            EXPECT_EQ(seen->Cycle().State(1), RowState::Asleep);
            EXPECT_EQ(::GetFocus(), seen->List());
            return true;
        },
        [&](MainWindow& window) {
            seen = &window;
            watch.watched = window.Handle();
            // Read while the window is built. Together with watch.shown this shows that the window
            // was hidden then and shown later.
            visibleWhenBuilt = ::IsWindowVisible(window.Handle());
        });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(visibleWhenBuilt);
    EXPECT_TRUE(watch.shown);
    // Both machines are probed at the start, in the list's order, and the one that answered was
    // already awake when the loop first asked.
    EXPECT_EQ(net_.probedAtStart, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_TRUE(platform_.messages.empty());
}

TEST_F(StartUpTest, AnErrorWhileTheWindowIsBuiltIsShownOnceAndGivesStatusOne) {
    // The exception comes out of the callback for the built window. It is reported once, and
    // nothing was probed, so the start-up went no further.
    const int status = Run([] { return true; }, [](MainWindow&) { throw std::runtime_error("no room"); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(platform_.exceptions, (std::vector<std::string>{"no room"}));
    EXPECT_TRUE(platform_.messages.empty());
    EXPECT_TRUE(net_.probedAtStart.empty());
}

// --- Texts ---------------------------------------------------------------------------

TEST(ElapsedText, TimeUnderADayDateAndTimeBeyond) {
    // The number counts days, with 0 at midnight: 0.5 + 61 / 86400 is 12 hours, 1 minute and 1
    // second, so 12:01:01 PM. From 1.0 on the date comes in, counted from 12/30/1899, so 2.25 is
    // 1/1/1900 at 6:00 AM. A whole day shows the date without a time.
    const struct {
        double days;
        const wchar_t* text;
    } cases[] = {
        {0.0, L"12:00:00 AM"},
        {1.0 / 86400, L"12:00:01 AM"},
        {0.5 + 61.0 / 86400, L"12:01:01 PM"},
        {-0.25, L"12:00:00 AM"},  // none is shown as none
        {1.0, L"12/31/1899"},
        {2.25, L"1/1/1900 6:00:00 AM"},
        {1e12, L"12/5/9839 11:59:59 PM"},  // the date stops where calendars do
    };
    // The locale is named, so the expected texts hold whatever the system is set to.
    for (const auto& c : cases) EXPECT_EQ(ElapsedText(ShowElapsed(c.days), L"en-US"), c.text) << c.days;
}

// A list saved as UTF-8 (Notepad's default) showed its accented names
// garbled, read in the ANSI code page; one that is not valid UTF-8 still is.
TEST_F(WindowTest, NamesOfAUtf8ListAreReadAsUtf8AndOthersInTheAnsiCodePage) {
    // The same accented letter is two bytes in UTF-8, C3 A9, and the single byte E9 in the other
    // case. There the expected text is made with WideFromAnsi, so it fits the code page of the
    // system the test runs on.
    const struct {
        const char* label;
        std::string name;
        bool utf8;
        std::wstring shown;
    } cases[] = {
        {"UTF-8", "caf\xc3\xa9", true, L"caf\u00e9: asleep"},
        {"ANSI", "caf\xe9", false, WideFromAnsi("caf\xe9") + L": asleep"},
    };
    for (const auto& c : cases) {
        MachineTable table;
        table.machines = {Machine{c.name, "00:00:00:00:00:01", "127.0.0.1", ReadMachineAddress("127.0.0.1")}};
        table.machineCount = 1;
        // The table says how its names are encoded, so it has to be set before Make hands the
        // table to the window.
        table.namesUtf8 = c.utf8;
        Make(std::move(table));
        EXPECT_EQ(ItemText(List(), 0), c.shown) << c.label;
    }
}

// Cut at the end, two long names with a common start looked the same.
TEST(RowNames, TooLongAreCutInTheMiddleAndKeepBothEnds) {
    // Borrowed just to create a context in memory that matches the screen, and then released. The
    // texts are measured there with that context's default font.
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
    // The limit of 100 is a width in pixels, not a number of characters, as the measurement at the
    // end shows. The two names differ in their last character, so a cut that kept just the start
    // would make them equal.
    const std::wstring first = ElidedInTheMiddle(dc, L"build-server-rack-seven-01", 100);
    const std::wstring second = ElidedInTheMiddle(dc, L"build-server-rack-seven-02", 100);
    EXPECT_NE(first.find(L'\x2026'), std::wstring::npos);
    EXPECT_EQ(first.substr(0, 2), L"bu");
    EXPECT_EQ(first.substr(first.size() - 2), L"01");
    EXPECT_NE(first, second);
    // A text that fits comes back unchanged, without an ellipsis.
    EXPECT_EQ(ElidedInTheMiddle(dc, L"nas", 100), L"nas");
    SIZE size{};
    ::GetTextExtentPoint32W(dc, first.c_str(), static_cast<int>(first.size()), &size);
    EXPECT_LE(size.cx, 100);
    ::DeleteDC(dc);
}

class DesktopTest : public TempDirTest {};

TEST_F(DesktopTest, OnlyFilesExistForTheListAndNamesAreReadInTheAnsiCodePage) {
    Write("machines.txt", "b\n");
    // A folder is there too, but it must not pass for a file.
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
    // The same file is asked for by its bare name and by its full path, and both must be found. An
    // empty path is simply not a file.
    for (const auto& c : cases) EXPECT_EQ(platform.FileExists(c.path), c.exists) << '"' << c.path << '"';

    // A name in the ANSI code page, as a list file written on that system holds it.
    const std::string ansiName = "caf\xe9.txt";
    const std::wstring wideName = WideFromAnsi(ansiName);
    ASSERT_FALSE(wideName.empty());
    // Created under its wide name, so what is on the disk does not depend on the narrow conversion
    // being tested. CREATE_NEW fails if the file is already there.
    UniqueHandle made(::CreateFileW((dir_.wstring() + L"\\" + wideName).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(made.Valid());
    // The file was opened with a share mode of 0, so nobody else can open it while the handle
    // lives. It has to be closed before ReadWholeFile below.
    made.Reset();
    EXPECT_TRUE(platform.FileExists(ansiName));
    EXPECT_EQ(ReadWholeFile(ansiName), "");
}

}  // namespace
