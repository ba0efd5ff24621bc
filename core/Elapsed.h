#pragma once

#include <cstdint>

// The time since a wake packet as a row shows it, before a window writes it
// in the user's locale: under a day, a time of day; otherwise the date
// (day 1 being 31 December 1899) and that time, or the date alone on a
// whole number of days (to the millisecond shown).
struct ShownElapsed {
    enum class Form { Time, DateAndTime, Date };
    Form form = Form::Time;
    std::int64_t days = 0;      // whole days, counted from 30 December 1899
    std::int32_t msOfDay = 0;   // 0 .. one day less a millisecond
};

// Past any date a calendar can show, the date stops here.
inline constexpr std::int64_t kMaxShownDays = 2'900'000;

// A negative time (which a monotonic clock does not give, but a caller
// might) shows as none.
ShownElapsed ShowElapsed(double elapsedDays);

inline constexpr double kSecondsPerDay = 86400.0;
