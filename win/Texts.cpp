#include "win/Texts.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace {

// A duration is written as a 24-hour locale writes a time: the locale's own
// time format, forced to count hours 0 to 23 and without AM/PM.
std::wstring DurationTime(std::int32_t msOfDay, const wchar_t* locale) {
    SYSTEMTIME time{};
    time.wYear = 2000;  // any valid date: only the time is written
    time.wMonth = 1;
    time.wDay = 1;
    time.wHour = static_cast<WORD>(msOfDay / 3'600'000);
    time.wMinute = static_cast<WORD>(msOfDay / 60'000 % 60);
    time.wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
    time.wMilliseconds = static_cast<WORD>(msOfDay % 1000);
    wchar_t buffer[128] = {};
    ::GetTimeFormatEx(locale, TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER, &time, nullptr, buffer, 128);
    return buffer;
}

// The count as the locale groups a whole number ("1,234"; "1.234" in German).
std::wstring DayCount(std::int64_t days, const wchar_t* locale) {
    const std::wstring digits = std::to_wstring(days);
    wchar_t decimal[8] = L".", thousand[8] = L",";
    ::GetLocaleInfoEx(locale, LOCALE_SDECIMAL, decimal, 8);
    ::GetLocaleInfoEx(locale, LOCALE_STHOUSAND, thousand, 8);
    NUMBERFMTW format{};
    format.NumDigits = 0;
    format.Grouping = 3;
    format.lpDecimalSep = decimal;
    format.lpThousandSep = thousand;
    format.NegativeOrder = 1;
    wchar_t buffer[64] = {};
    if (::GetNumberFormatEx(locale, 0, digits.c_str(), &format, buffer, 64) <= 0) return digits;
    return buffer;
}

}  // namespace

std::wstring ElapsedText(const ShownElapsed& shown, const wchar_t* locale) {
    if (!locale) locale = LOCALE_NAME_USER_DEFAULT;
    return ElapsedWords<std::wstring>(
        shown, [locale](std::int64_t days) { return DayCount(days, locale); },
        [locale](std::int32_t ms) { return DurationTime(ms, locale); });
}
