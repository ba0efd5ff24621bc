// One row as the Windows window paints it (win/RowPainter): the bar's
// colour, the name, the elapsed time, a long name cut in the middle.
#include <gtest/gtest.h>

#include <string>

#include "WindowFixture.h"
#include "win/RowPainter.h"

namespace {

// --- What the rows show ----------------------------------------------------------

TEST_F(WindowTest, RowsShowTheirStateInExactlyTheDesignedColours) {
    Make(Table(3), {0});
    ClickRow(1);  // asleep -> marked
    const Picture picture = PaintList();
    const int rowHeight = S(kRowHeight);
    const COLORREF expected[] = {Colour(ImageAwake), Colour(ImageMarked), Colour(ImageAsleep)};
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
    ClickRow(1);
    Press(window_->WakeButton());
    clock_.seconds += 65.0;
    Tick();
    net_.FinishProbes();
    ASSERT_TRUE(window_->Cycle().Elapsed(1).has_value());
    const Picture picture = PaintList();
    EXPECT_TRUE(Inked(picture, 1, S(kRowHeight), S(206), S(300)));
    EXPECT_FALSE(Inked(picture, 0, S(kRowHeight), S(206), S(300)));
}

// Cut at the end, two long names with a common start looked the same.
TEST(RowNames, TooLongAreCutInTheMiddleAndKeepBothEnds) {
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
    const std::wstring first = ElidedInTheMiddle(dc, L"build-server-rack-seven-01", 100);
    const std::wstring second = ElidedInTheMiddle(dc, L"build-server-rack-seven-02", 100);
    EXPECT_NE(first.find(L'\x2026'), std::wstring::npos);
    EXPECT_EQ(first.substr(0, 2), L"bu");
    EXPECT_EQ(first.substr(first.size() - 2), L"01");
    EXPECT_NE(first, second);
    EXPECT_EQ(ElidedInTheMiddle(dc, L"nas", 100), L"nas");
    SIZE size{};
    ::GetTextExtentPoint32W(dc, first.c_str(), static_cast<int>(first.size()), &size);
    EXPECT_LE(size.cx, 100);
    ::DeleteDC(dc);
}

}  // namespace
