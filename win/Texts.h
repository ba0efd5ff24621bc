#pragma once

#include <string>

#include "core/Elapsed.h"

// The time since a wake packet as a row shows it, written in the user's
// locale (or the one named, for tests): a time of day in the long time
// format, the short date, or the date and that time, as the core decided.
std::wstring ElapsedText(const ShownElapsed& shown, const wchar_t* locale = nullptr);
