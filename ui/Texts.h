#pragma once

#include <QLocale>
#include <QString>
#include <string>

// The machines' texts are 8-bit in the system's code page; the screen is
// UTF-16. (On Linux, Qt takes that code page to be UTF-8.)
QString FromAnsi(const std::string& text);

// The time since a wake packet as the row shows it, a duration: under a day
// the locale's long time format as a 24-hour clock writes it (no AM/PM, no
// time zone), past a day the days first ("1 d 00:00:05").
QString ElapsedText(double elapsedDays, const QLocale& locale);
