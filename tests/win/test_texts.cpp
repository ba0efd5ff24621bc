// The Windows window's texts (win/Texts): the elapsed time in a locale.
#include <gtest/gtest.h>

#include "core/Elapsed.h"
#include "win/Texts.h"

namespace {

// --- Texts ---------------------------------------------------------------------------

// Written as a time of day, five seconds read "12:00:05 AM" in a 12-hour
// locale and a wait past a day a date in December 1899.
TEST(ElapsedText, IsADurationInEveryLocale) {
    const struct {
        double days;
        const wchar_t* locale;
        const wchar_t* text;
    } cases[] = {
        {0.0, L"en-US", L"0:00:00"},
        {1.0 / 86400, L"en-US", L"0:00:01"},
        {0.5 + 61.0 / 86400, L"en-US", L"12:01:01"},
        {13.0 / 24, L"en-US", L"13:00:00"},
        {-0.25, L"en-US", L"0:00:00"},  // none is shown as none
        {15.0 / 86400, L"de-DE", L"00:00:15"},
        {1.0, L"en-US", L"1 d 0:00:00"},
        {2.25, L"en-US", L"2 d 6:00:00"},
        {1234 + 5.0 / 86400, L"en-US", L"1,234 d 0:00:05"},
        {1 + 5.0 / 86400, L"de-DE", L"1 d 00:00:05"},
        {1e12, L"en-US", L"2,900,000 d 23:59:59"},  // the count stops somewhere
    };
    for (const auto& c : cases) EXPECT_EQ(ElapsedText(ShowElapsed(c.days), c.locale), c.text) << c.days;
}

}  // namespace
