// The Windows list's items (win/ListItems): what a screen reader hears of
// each row, rewritten with the list's selection and scroll position kept.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "core/Elapsed.h"
#include "win/Texts.h"

namespace {

// What a screen reader hears of each row, through the cycle.
TEST_F(WindowTest, EveryRowIsNamedWithItsStateAndWhileWaitedForItsElapsedTime) {
    Make(Table(4), {3});
    const std::wstring fifteenSeconds = ElapsedText(ShowElapsed(15.0 / kSecondsPerDay));
    ASSERT_FALSE(fifteenSeconds.empty());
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
    net_.pacedWakes = true;
    for (const int machines : {40, 10000}) {
        SCOPED_TRACE(machines);
        Make(Table(machines));
        const int top = machines / 2 - 2, selected = machines / 2;
        ::SendMessageW(List(), LB_SETTOPINDEX, top, 0);
        ::SendMessageW(List(), LB_SETCURSEL, selected, 0);
        ASSERT_EQ(::SendMessageW(List(), LB_GETTOPINDEX, 0, 0), top);
        const auto name = [](int row) { return L"m" + std::to_wstring(row); };
        const auto sentFirst = [&](int sent) {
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
        for (const auto& step : steps) {
            SCOPED_TRACE(step.step);
            step.act();
            const std::vector<std::wstring> items = Items();
            ASSERT_EQ(items.size(), static_cast<std::size_t>(machines));
            for (int row = 0; row < machines; ++row) ASSERT_EQ(items[row], step.item(row)) << row;
            EXPECT_EQ(::SendMessageW(List(), LB_GETCURSEL, 0, 0), selected);
            EXPECT_EQ(::SendMessageW(List(), LB_GETCARETINDEX, 0, 0), selected);
            EXPECT_EQ(::SendMessageW(List(), LB_GETTOPINDEX, 0, 0), top);
        }
    }
}

}  // namespace
