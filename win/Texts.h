#pragma once

#include <string>

// The time since a wake packet as a row shows it, in the user's locale (or
// the one named, for tests): under a day, a time of day in the long time
// format; otherwise the short date and that time (the date alone on a whole
// number of days), day 1 being 31 December 1899.
std::wstring ElapsedText(double elapsedDays, const wchar_t* locale = nullptr);
