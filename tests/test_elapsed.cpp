// What a row shows of its elapsed time.
#include <gtest/gtest.h>

#include <cmath>

#include "CoreFixtures.h"
#include "core/Elapsed.h"

TEST(ShowElapsed, TimeUnderADayDateAndTimeBeyondDateAloneOnWholeDays) {
    using Form = ShownElapsed::Form;
    const struct {
        const char* label;
        double days;
        Form form;
        std::int64_t shownDays;
        std::int32_t ms;
    } cases[] = {
        {"fifteen seconds", 15 * kSecond, Form::Time, 0, 15000},
        {"a day and five seconds", 1 + 5 * kSecond, Form::DateAndTime, 1, 5000},
        {"two whole days", 2.0, Form::Date, 2, 0},
        {"a hair under a day rounds to its last millisecond", 1 - 1e-12, Form::Time, 0, 86'399'999},
        {"a negative time shows as none", -0.5, Form::Time, 0, 0},
        {"not a number shows as none", std::nan(""), Form::Time, 0, 0},
        {"past any calendar the date stops", 1e300, Form::DateAndTime, kMaxShownDays, 86'399'999},
    };
    for (const auto& c : cases) {
        const ShownElapsed shown = ShowElapsed(c.days);
        EXPECT_EQ(shown.form, c.form) << c.label;
        EXPECT_EQ(shown.days, c.shownDays) << c.label;
        EXPECT_EQ(shown.msOfDay, c.ms) << c.label;
    }
}
