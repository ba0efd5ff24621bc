// What a row shows of its elapsed time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "CoreFixtures.h"
#include "core/Elapsed.h"

// A duration, never a time of day: past a day the days are counted, not
// turned into a date of December 1899.
TEST(ShowElapsed, WholeDaysAndWhatIsLeftOfTheLast) {
    const struct {
        const char* label;
        double days;
        std::int64_t shownDays;
        std::int32_t ms;
    } cases[] = {
        {"fifteen seconds", 15 * kSecond, 0, 15000},
        {"a day and five seconds", 1 + 5 * kSecond, 1, 5000},
        {"two whole days", 2.0, 2, 0},
        {"a hair under a day rounds to its last millisecond", 1 - 1e-12, 0, 86'399'999},
        {"a negative time shows as none", -0.5, 0, 0},
        {"not a number shows as none", std::nan(""), 0, 0},
        {"past any sensible wait the count stops", 1e300, kMaxShownDays, 86'399'999},
    };
    for (const auto& c : cases) {
        const ShownElapsed shown = ShowElapsed(c.days);
        EXPECT_EQ(shown.days, c.shownDays) << c.label;
        EXPECT_EQ(shown.msOfDay, c.ms) << c.label;
    }
}

TEST(ElapsedWords, TheTimeAloneUnderADayTheDaysFirstPastOne) {
    // Stand-ins for a locale's writers: the count as digits, the time in ms.
    const auto digits = [](std::int64_t n) {
        const std::string ascii = std::to_string(n);
        return std::u16string(ascii.begin(), ascii.end());
    };
    const auto days = [&](std::int64_t count) { return u"<" + digits(count) + u">"; };
    const auto time = [&](std::int32_t ms) { return digits(ms) + u" ms"; };
    const struct {
        const char* label;
        ShownElapsed shown;
        std::u16string text;
    } cases[] = {
        {"under a day", {0, 5000}, u"5000 ms"},
        {"past a day", {1, 5000}, u"<1> d 5000 ms"},
        {"whole days still show their time", {2, 0}, u"<2> d 0 ms"},
        {"the count as the locale writes it", {1234, 1}, u"<1234> d 1 ms"},
    };
    for (const auto& c : cases) EXPECT_EQ((ElapsedWords<std::u16string>(c.shown, days, time)), c.text) << c.label;
}
