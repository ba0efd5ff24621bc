#pragma once

#include <cstdint>
#include <string_view>

// The time since a wake packet as a row shows it, before a window writes it
// in the user's locale: a duration, never a time of day. Under a day the
// hours, minutes and seconds as a 24-hour clock writes them ("00:00:05");
// past a day the whole days first ("1 d 00:00:05").
struct ShownElapsed {
    std::int64_t days = 0;     // whole days, none under a day
    std::int32_t msOfDay = 0;  // what is left: 0 .. one day less a millisecond
};

// The count of days stops here (some 7,900 years), so that any time fits.
inline constexpr std::int64_t kMaxShownDays = 2'900'000;

// A negative time (which a monotonic clock does not give, but a caller
// might) shows as none.
ShownElapsed ShowElapsed(double elapsedDays);

// Between the count of days and the time: a unit symbol, the same in every
// language, where neither system has words for a count of days.
inline constexpr std::string_view kDaysUnit = " d ";

// The duration in a window's own text type: the time alone under a day,
// otherwise the days (as `writeDays` writes the count), kDaysUnit and the time
// (as `writeTime` writes the milliseconds past the last whole day).
template <class Text, class WriteDays, class WriteTime>
Text ElapsedWords(const ShownElapsed& shown, WriteDays&& writeDays, WriteTime&& writeTime) {
    if (shown.days == 0) return writeTime(shown.msOfDay);
    Text text = writeDays(shown.days);
    for (const char c : kDaysUnit) text.push_back(typename Text::value_type(static_cast<char16_t>(c)));
    text += writeTime(shown.msOfDay);
    return text;
}

inline constexpr double kSecondsPerDay = 86400.0;
