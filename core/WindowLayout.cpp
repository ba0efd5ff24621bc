/*
 * Sizes the window by adding one height difference to the whole design, so that the list takes up
 * the change and everything around it keeps its size.
 */
#include "core/WindowLayout.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kDesignedRows = 4;
constexpr int kDesignedListHeight = kListHeight;
constexpr int kDesignedButtonsTop = kDesignedClientHeight - kButtonsFromBottom;

}  // namespace

int ListHeightIn(int clientHeight, const WindowLayout& layout) {
    // The part outside the list is 261 - 177 = 84, so a client height of 200 leaves 116.
    const int room = clientHeight - (kDesignedClientHeight - kDesignedListHeight);
    return std::min(layout.listHeight, std::max(room, kRowHeight));
}

int MinClientHeight(const WindowLayout& layout) {
    return std::min(layout.clientHeight, kDesignedClientHeight - kDesignedListHeight + kRowHeight);
}

WindowLayout LayoutFor(int machineCount, int maxClientHeight) {
    // Never less than one row and the buttons, however small the screen.
    const int floor = kDesignedClientHeight - kDesignedListHeight + kRowHeight;
    const std::int64_t limit = std::clamp(maxClientHeight, floor, kLargestHeight);
    // In 64 bits, since a large count times 44 can overflow int. Ten rows give 264, so 525
    // designed; with a limit of 400, d is 139 and the list 316 tall.
    const std::int64_t delta = (static_cast<std::int64_t>(machineCount) - kDesignedRows) * kRowHeight;
    const std::int64_t designed = kDesignedClientHeight + delta;
    // Fewer rows than designed shrink the window whatever the screen.
    const std::int64_t clientHeight = designed <= limit ? designed : limit;
    const auto d = static_cast<int>(clientHeight - kDesignedClientHeight);
    return {kDesignedClientHeight + d, kDesignedListHeight + d, kDesignedButtonsTop + d};
}
