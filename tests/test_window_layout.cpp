// The design's geometry and the sizing rule.
#include <gtest/gtest.h>

#include "CoreFixtures.h"
#include "core/WindowLayout.h"

TEST(WindowLayout, FollowsTheNumberOfMachines) {
    const struct {
        int machines, clientHeight, listHeight, buttonsTop;
    } cases[] = {{4, 261, 177, 208}, {6, 349, 265, 296}, {1, 129, 45, 76}, {0, 85, 1, 32}};
    for (const auto& c : cases) {
        const WindowLayout layout = LayoutFor(c.machines);
        EXPECT_EQ(layout.clientHeight, c.clientHeight) << c.machines;
        EXPECT_EQ(layout.listHeight, c.listHeight) << c.machines;
        EXPECT_EQ(layout.buttonsTop, c.buttonsTop) << c.machines;
    }
}

TEST(WindowLayout, VeryLongListsStopAtTheLargestWidgetInsteadOfOverflowing) {
    const WindowLayout layout = LayoutFor(100'000'000);
    EXPECT_EQ(layout.clientHeight, kLargestHeight);
    EXPECT_EQ(layout.listHeight, kLargestHeight - 84);
    EXPECT_EQ(layout.buttonsTop, kLargestHeight - 53);
}

// A window the user made shorter keeps its buttons below the list: the
// list gives up the height, one row at least.
TEST(WindowLayout, AShorterWindowTakesItsHeightFromTheList) {
    const WindowLayout ten = LayoutFor(10);  // client 525, list 441
    const struct {
        const char* label;
        int clientHeight, listHeight;
    } cases[] = {
        {"its own height", 525, 441},
        {"taller: the list keeps its height", 700, 441},
        {"shorter", 373, 289},
        {"shorter than one row", 100, 44},
    };
    for (const auto& c : cases) EXPECT_EQ(ListHeightIn(c.clientHeight, ten), c.listHeight) << c.label;
    EXPECT_EQ(MinClientHeight(ten), 128);
    EXPECT_EQ(MinClientHeight(LayoutFor(0)), 85) << "a window without rows is shorter still";
}
