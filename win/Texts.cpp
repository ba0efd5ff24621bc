#include "win/Texts.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

namespace {

constexpr std::int64_t kMsPerDay = 24LL * 60 * 60 * 1000;
// From 1 January 1601 (FILETIME's start) to 30 December 1899 (day 0).
constexpr std::int64_t kDaysToDayZero = 109205;
constexpr std::int64_t kTicksPerMs = 10000;

SYSTEMTIME DayAndTime(std::int64_t days, std::int64_t msOfDay) {
    const std::int64_t ticks = ((kDaysToDayZero + days) * kMsPerDay + msOfDay) * kTicksPerMs;
    FILETIME file{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME out{};
    ::FileTimeToSystemTime(&file, &out);
    return out;
}

std::wstring TimeText(const SYSTEMTIME& time, const wchar_t* locale) {
    wchar_t buffer[128] = {};
    ::GetTimeFormatEx(locale, 0, &time, nullptr, buffer, 128);
    return buffer;
}

std::wstring DateText(const SYSTEMTIME& date, const wchar_t* locale) {
    wchar_t buffer[128] = {};
    ::GetDateFormatEx(locale, DATE_SHORTDATE, &date, nullptr, buffer, 128, nullptr);
    return buffer;
}

}  // namespace

std::wstring ElapsedText(const ShownElapsed& shown, const wchar_t* locale) {
    if (!locale) locale = LOCALE_NAME_USER_DEFAULT;
    const SYSTEMTIME when = DayAndTime(shown.days, shown.msOfDay);
    switch (shown.form) {
    case ShownElapsed::Form::Time: return TimeText(when, locale);
    case ShownElapsed::Form::Date: return DateText(when, locale);
    case ShownElapsed::Form::DateAndTime: break;
    }
    return DateText(when, locale) + L' ' + TimeText(when, locale);
}
