// Names cut in the middle.
#include <gtest/gtest.h>

#include "CoreFixtures.h"
#include "core/Elision.h"

// Cut at the end, "build-server-01" and "build-server-02" both showed as
// "build-serv…": the one part that tells them apart was gone.
TEST(ElideMiddle, KeepsBothEndsOfWhatDoesNotFit) {
    // One unit per character and one for the ellipsis.
    const auto shown = [](const std::string& text, std::size_t width) {
        const MiddleCut cut = ElideMiddle(text.size(), [&](std::size_t head, std::size_t tail) {
            return head + tail + (head + tail == text.size() ? 0 : 1) <= width;
        });
        return cut.cut ? text.substr(0, cut.head) + "~" + text.substr(text.size() - cut.tail) : text;
    };
    const struct {
        const char* label;
        std::string text;
        std::size_t width;
        std::string shown;
    } cases[] = {
        {"fits whole", "nas", 3, "nas"},
        {"one too long", "build-server-01", 14, "build-s~ver-01"},
        {"the start gets the odd character", "build-server-01", 10, "build~r-01"},
        {"room for the ellipsis only", "build-server-01", 1, "~"},
        {"no room at all", "build-server-01", 0, "~"},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.text, c.width), c.shown) << c.label;
    EXPECT_NE(shown("build-server-01", 10), shown("build-server-02", 10));
}

// A name of megabytes was measured whole and laid out at every paint and
// every tooltip, each time freezing the window for seconds: a window keeps
// its two ends.
TEST(WithoutItsMiddle, KeepsBothEndsOfAHugeTextAndSplitsNoCharacter) {
    const std::u16string huge = u"head-" + std::u16string(3'000'000, u'x') + u"-tail";
    const std::u16string kept = WithoutItsMiddle(huge, kMostShownUnits);
    EXPECT_EQ(kept.size(), kMostShownUnits + 1);
    EXPECT_EQ(kept.substr(0, 5), u"head-");
    EXPECT_EQ(kept.substr(kept.size() - 5), u"-tail");
    EXPECT_EQ(kept[kMostShownUnits / 2], u'\u2026');

    const struct {
        const char* label;
        std::u16string text;
        std::size_t most;
        std::u16string kept;
    } cases[] = {
        {"short enough: whole", u"nas", 3, u"nas"},
        {"one too long", u"abcd", 3, u"a\u2026cd"},
        {"a pair at the head's end stays whole", u"a\U0001F600bcdef", 4, u"a\u2026ef"},
        {"a pair at the tail's start stays whole", u"abcd\U0001F600e", 4, u"ab\u2026e"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutItsMiddle(c.text, c.most), c.kept) << c.label;
    // UTF-8, as a script's text is.
    EXPECT_EQ(WithoutItsMiddle(std::string("a\xc3\xa9" "cdef"), 4), "a\xe2\x80\xa6" "ef");
    EXPECT_EQ(WithoutItsMiddle(std::string("abcd\xc3\xa9" "f"), 4), "ab\xe2\x80\xa6" "f");
}

TEST(WithoutItsMiddle, EachLineOfAMessageKeepsItsEnds) {
    EXPECT_EQ(EachLineWithoutItsMiddle(std::u16string(u"abcdef\nxy\n\nabcdefg"), 4), u"ab\u2026ef\nxy\n\nab\u2026fg");
    EXPECT_EQ(EachLineWithoutItsMiddle(std::u16string(u"abcdef\n"), 4), u"ab\u2026ef\n");
    EXPECT_EQ(EachLineWithoutItsMiddle(std::u16string(), 4), u"");
}
