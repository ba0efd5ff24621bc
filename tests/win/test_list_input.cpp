// The Windows list's mouse and keys (win/ListInput): clicks, Space and
// Enter on a row, the row menu and Delete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowFixture.h"
#include "core/Elapsed.h"
#include "win/Texts.h"

namespace {

// --- Clicks, keys and buttons ------------------------------------------------------

TEST_F(WindowTest, ClicksSpaceAndEnterOnARowAreClicksOfTheCycle) {
    Make(Table(4), {3});
    ClickRow(0);
    Key(1, VK_SPACE);
    Key(2, VK_RETURN);
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Marked, RowState::Marked, RowState::Marked, RowState::Awake}));
    ClickRow(0);
    Key(1, VK_SPACE);
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Asleep, RowState::Asleep, RowState::Marked, RowState::Awake}));
}

TEST_F(WindowTest, AnAwakeRowOnlyLosesTheSelectionAndBelowTheRowsNothingHappens) {
    Make(Table(2), {0});
    ClickRow(0);
    EXPECT_EQ(::SendMessageW(List(), LB_GETCURSEL, 0, 0), LB_ERR);
    ClickRow(3);  // the list is taller than its two rows
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Awake, RowState::Asleep}));
}

// The row menu as the user meets it, operated from inside its own loop:
// what it offers, then its entry chosen or the menu closed.
struct MenuDriver {
    bool choose = false;
    bool seen = false;
    std::wstring text;
    UINT state = 0;
};
MenuDriver* g_menu = nullptr;

void CALLBACK OperateMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND popup = ::FindWindowW(L"#32768", nullptr);
    if (!popup || !::IsWindowVisible(popup)) return;
    ::KillTimer(nullptr, timer);
    MenuDriver& driver = *g_menu;
    HMENU menu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
    wchar_t text[64] = {};
    ::GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
    driver.text = text;
    driver.state = ::GetMenuState(menu, 0, MF_BYPOSITION);
    driver.seen = true;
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
        MenuDriver driver;
        driver.choose = choose;
        g_menu = &driver;
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &OperateMenu);
        EXPECT_NE(timer, 0u);
        LPARAM where = -1;
        if (fromKeyboard) {
            ::SendMessageW(List(), LB_SETCURSEL, static_cast<WPARAM>(row), 0);
        } else {
            POINT at{S(100), S(kRowHeight) * row + S(kRowHeight) / 2};
            ::ClientToScreen(List(), &at);
            where = MAKELPARAM(at.x, at.y);
        }
        ::SendMessageW(List(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(List()), where);
        if (!driver.seen) ::KillTimer(nullptr, timer);
        g_menu = nullptr;
        return driver;
    }
};

// A pending row can be let go from its menu or with Delete: red again, its
// time kept, off the count; with none left the window is ready again. A
// screen reader hears the entry and the row's new state.
TEST_F(RowMenuTest, StopWaitingFromTheRowMenuOrDeleteEndsTheWaiting) {
    Make(Table(4), {3});
    window_->Show();
    ClickRow(0);
    ClickRow(1);
    ClickRow(2);
    Press(window_->WakeButton());
    clock_.seconds += 15.0;
    Tick();
    net_.FinishProbes();
    const std::wstring fifteenSeconds = ElapsedText(ShowElapsed(15.0 / kSecondsPerDay));

    const MenuDriver onAwake = OpenMenu(3, true);
    ASSERT_TRUE(onAwake.seen) << "no menu";
    EXPECT_EQ(onAwake.text, L"Stop waiting");
    EXPECT_TRUE(onAwake.state & MF_GRAYED) << "nothing to let go on an awake row";
    EXPECT_EQ(window_->Cycle().PendingWakes(), 3);

    const MenuDriver onPending = OpenMenu(1, true);
    ASSERT_TRUE(onPending.seen);
    EXPECT_FALSE(onPending.state & MF_GRAYED);
    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Waking, RowState::Asleep, RowState::Waking, RowState::Awake}));
    EXPECT_TRUE(window_->Cycle().Elapsed(1).has_value()) << "the time waited stays";
    PumpUntil([&] { return Items()[1] == L"m1: asleep"; });
    EXPECT_EQ(Items()[1], L"m1: asleep");
    EXPECT_TRUE(window_->Polling());

    const MenuDriver closed = OpenMenu(2, false, true);
    ASSERT_TRUE(closed.seen) << "no menu from the keyboard";
    EXPECT_FALSE(closed.state & MF_GRAYED);
    EXPECT_EQ(window_->Cycle().PendingWakes(), 2) << "closed without a choice";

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
    const Picture picture = PaintList();
    EXPECT_TRUE(Inked(picture, 2, S(kRowHeight), S(206), S(300))) << "the elapsed text stays on the row";
}

}  // namespace
