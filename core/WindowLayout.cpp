#include "core/WindowLayout.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kDesignedRows = 4;
constexpr int kDesignedListHeight = 177;
constexpr int kDesignedButtonsTop = 208;

}  // namespace

WindowLayout LayoutFor(int machineCount) {
    // A list that long is cut at the largest height instead of overflowing
    // the arithmetic.
    const std::int64_t delta = (static_cast<std::int64_t>(machineCount) - kDesignedRows) * kRowHeight;
    const std::int64_t clientHeight = std::min<std::int64_t>(kDesignedClientHeight + delta, kLargestHeight);
    const auto d = static_cast<int>(clientHeight - kDesignedClientHeight);
    return {kDesignedClientHeight + d, kDesignedListHeight + d, kDesignedButtonsTop + d};
}
