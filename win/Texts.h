#pragma once

#include <string>

#include "core/Elapsed.h"

// The time since a wake packet as a row shows it, a duration written in the
// user's locale (or the one named, for tests): the locale's time format as a
// 24-hour clock writes it, with no AM/PM, and past a day the days first
// ("1 d 0:00:05").
std::wstring ElapsedText(const ShownElapsed& shown, const wchar_t* locale = nullptr);
