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
