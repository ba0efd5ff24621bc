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

// "unknown" was painted red, the colour of asleep: its bar is grey with
// dark stripes, the same pattern as the Qt window's, from the bar's corner.
TEST_F(WindowTest, AnUnknownRowIsGreyAndStripedNotRed) {
    MachineTable table = Table(2);
    table.machines[1].ip = "h1.example";  // no address: the probe cannot ask
    table.machines[1].address = std::nullopt;
    Make(std::move(table));
    ClickRow(1);
    Press(window_->WakeButton());
    Tick();
    net_.FinishProbes();
    Key(1, VK_DELETE);  // let go: asleep by its state, unknown by its last probe
    ASSERT_EQ(window_->Cycle().Picture(1), ImageUnknown);
    const Picture picture = PaintList();
    const int top = S(kRowHeight);
    const COLORREF grey = Colour(ImageUnknown), stripe = RGB(kStripeColour.red, kStripeColour.green, kStripeColour.blue);
    int stripes = 0, pixels = 0;
    for (int y = top; y < top + S(kRowHeight); ++y) {
        for (int x = 0; x < S(kBarWidth); ++x, ++pixels) {
            const COLORREF expected = OnStripe(x, y - top) ? stripe : grey;
            EXPECT_EQ(picture.At(x, y), expected) << x << "," << y - top;
            stripes += picture.At(x, y) == stripe;
        }
    }
    EXPECT_GT(stripes, pixels / 4);
    EXPECT_NE(grey, Colour(ImageAsleep));
    EXPECT_EQ(picture.At(0, S(kRowHeight) / 2), Colour(ImageAsleep)) << "an asleep row stays red";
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
