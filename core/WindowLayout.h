#pragma once

// The window's design, in units of 1/96 inch (pixels at 100 %), for every
// window that shows it.
inline constexpr int kDesignedClientWidth = 329;
inline constexpr int kDesignedClientHeight = 261;
// The list: four rows of 44.
inline constexpr int kListLeft = 8, kListTop = 8, kListWidth = 313, kListHeight = 177;
inline constexpr int kRowHeight = 44;
// "Rest" and "Wake"; they keep this distance between their top and the
// bottom edge (261 - 208).
inline constexpr int kRestLeft = 16, kWakeLeft = 120, kButtonWidth = 80, kButtonHeight = 22;
inline constexpr int kButtonsFromBottom = 53;
// Inside a row, from its leading edge: the status bar, the name (bold) and
// the time since the wake packet.
inline constexpr int kBarWidth = 22;
inline constexpr int kNameLeft = 46, kNameWidth = 121, kNameFontPixels = 18;
inline constexpr int kElapsedLeft = 206;
// The tallest widget Qt (and X) will make.
inline constexpr int kLargestHeight = (1 << 24) - 1;

struct WindowLayout {
    int clientHeight;
    int listHeight;
    int buttonsTop;
};
// The designed geometry when it fits maxClientHeight; otherwise the window
// stops there and the list, one row tall at least, scrolls inside it, with
// the buttons at their usual distance from the bottom edge. Every row more
// or less than the designed four moves the bottom edge by one row.
WindowLayout LayoutFor(int machineCount, int maxClientHeight = kLargestHeight);

// The list's height once the user made the window `clientHeight` tall: the
// layout's, or less where the window is shorter, so that the buttons stay
// below it at their distance; one row at least.
int ListHeightIn(int clientHeight, const WindowLayout& layout);
// The shortest the user may make the window: one row and the buttons (or
// the whole layout, where it is shorter still).
int MinClientHeight(const WindowLayout& layout);
