#pragma once

// The window's geometry for a number of machines: the design holds four rows
// of 44, and every row more or less moves the bottom edge by one row.
inline constexpr int kRowHeight = 44;
inline constexpr int kDesignedClientWidth = 329;
inline constexpr int kDesignedClientHeight = 261;
// Buttons keep this distance between their top and the bottom edge (261 - 208).
inline constexpr int kButtonsFromBottom = 53;
// The tallest widget Qt (and X) will make.
inline constexpr int kLargestHeight = (1 << 24) - 1;

struct WindowLayout {
    int clientHeight;
    int listHeight;
    int buttonsTop;
};
// The designed geometry when it fits maxClientHeight; otherwise the window
// stops there and the list, one row tall at least, scrolls inside it, with
// the buttons at their usual distance from the bottom edge.
WindowLayout LayoutFor(int machineCount, int maxClientHeight = kLargestHeight);
