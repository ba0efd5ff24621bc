#pragma once

#include <QLocale>
#include <QString>
#include <string>

// The machines' texts are 8-bit in the system's code page; the screen is
// UTF-16. (On Linux, Qt takes that code page to be UTF-8.)
QString FromAnsi(const std::string& text);

// The time since a wake packet as the row shows it: under a day, a time of
// day in the locale's long time format; otherwise date and time (or the date
// alone on a whole number of days), day 1 being 31 December 1899.
QString ElapsedText(double elapsedDays, const QLocale& locale);
