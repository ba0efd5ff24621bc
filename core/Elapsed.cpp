/*
 * Splits a fractional count of days into capped whole days and the milliseconds left over.
 */
#include "core/Elapsed.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int64_t kMsPerDay = 24LL * 60 * 60 * 1000;

}  // namespace

ShownElapsed ShowElapsed(double elapsedDays) {
    // NaN fails every comparison: max() turns it into 0.
    const double elapsed = std::max(0.0, std::isnan(elapsedDays) ? 0.0 : elapsedDays);
    const double days = std::min(std::floor(elapsed), static_cast<double>(kMaxShownDays));
    // Past the cap this stays at 1.0: 3,000,000 days gives 2,900,000 and the day's last
    // millisecond.
    const double fraction = std::min(elapsed, days + 1.0) - days;
    ShownElapsed shown;
    shown.days = static_cast<std::int64_t>(days);
    // Rounding may reach a full day; the clamp holds it at 86,399,999, with no carry into days.
    shown.msOfDay = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::llround(fraction * static_cast<double>(kMsPerDay)), 0, kMsPerDay - 1));
    return shown;
}
