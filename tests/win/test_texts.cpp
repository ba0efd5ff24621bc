// The Windows window's texts (win/Texts): the elapsed time in a locale.
#include <gtest/gtest.h>

#include "core/Elapsed.h"
#include "win/Texts.h"

namespace {

// --- Texts ---------------------------------------------------------------------------

TEST(ElapsedText, TimeUnderADayDateAndTimeBeyond) {
    const struct {
        double days;
        const wchar_t* text;
    } cases[] = {
        {0.0, L"12:00:00 AM"},
        {1.0 / 86400, L"12:00:01 AM"},
        {0.5 + 61.0 / 86400, L"12:01:01 PM"},
        {-0.25, L"12:00:00 AM"},  // none is shown as none
        {1.0, L"12/31/1899"},
        {2.25, L"1/1/1900 6:00:00 AM"},
        {1e12, L"12/5/9839 11:59:59 PM"},  // the date stops where calendars do
    };
    for (const auto& c : cases) EXPECT_EQ(ElapsedText(ShowElapsed(c.days), L"en-US"), c.text) << c.days;
}

}  // namespace
