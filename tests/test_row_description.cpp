// What a screen reader hears of a row, in each window's text type.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/Isolation.h"
#include "core/RowDescription.h"

namespace {

// The elapsed time as a window would write it, with the days it was given.
template <class Text>
Text WrittenAs(double days) {
    const std::string text = "<" + std::to_string(days * 86400.0).substr(0, 4) + " s>";
    return Text(text.begin(), text.end());
}

struct Row {
    const char* label;
    std::string name;
    const char* word;
    std::optional<double> waitedFor;  // days
    std::string heard;
};

const Row kRows[] = {
    {"asleep: the state alone", "nas", "asleep", std::nullopt, "nas: asleep"},
    {"waited for: the time after the state", "nas", "waking", 15.0 / 86400, "nas: waking, <15.0 s>"},
    {"just sent: no time yet is still a time", "nas", "waking", 0.0, "nas: waking, <0.00 s>"},
    {"an unknown machine waited for", "pc", "waking, unknown", 2.0 / 86400, "pc: waking, unknown, <2.00 s>"},
    {"awake from another MAC", "pc", "awake (answers from MAC aa:bb:cc:dd:ee:09, not the list's)", std::nullopt,
     "pc: awake (answers from MAC aa:bb:cc:dd:ee:09, not the list's)"},
    {"no name", "", "marked", std::nullopt, ": marked"},
    {"a name with a colon of its own", "rack: 7", "asleep", std::nullopt, "rack: 7: asleep"},
};

TEST(RowDescription, NameStateAndWhileWaitedForTheTime) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(RowDescription(row.name, row.word, row.waitedFor, WrittenAs<std::string>), row.heard);
        // The Win32 window's UTF-16 text: the same words, each character widened.
        const std::wstring wide(row.name.begin(), row.name.end());
        EXPECT_EQ(RowDescription(wide, row.word, row.waitedFor, WrittenAs<std::wstring>),
                  std::wstring(row.heard.begin(), row.heard.end()));
    }
}

// The name is kept as given, whatever it holds, its direction isolated
// (U+2068 ... U+2069); only the words are widened. An override in a name
// (U+202E) turned "nas: asleep" around into "peelsa :san".
TEST(RowDescription, KeepsTheNameAsTheWindowShowsItItsDirectionIsolated) {
    EXPECT_EQ(RowDescription(std::u16string(u"caf\u00e9 \u2026 01"), "asleep", std::nullopt, WrittenAs<std::u16string>),
              u"\u2068caf\u00e9 \u2026 01\u2069: asleep");
    EXPECT_EQ(RowDescription(std::wstring(L"\u00fcber"), "waking", 1.0 / 86400, WrittenAs<std::wstring>),
              L"\u2068\u00fcber\u2069: waking, <1.00 s>");
    EXPECT_EQ(RowDescription(std::wstring(L"\u202enas"), "asleep", std::nullopt, WrittenAs<std::wstring>),
              L"\u2068\u202enas\u2069: asleep");
    EXPECT_EQ(RowDescription(std::u16string(u"\u05e9\u05e8\u05ea 2"), "awake", std::nullopt, WrittenAs<std::u16string>),
              u"\u2068\u05e9\u05e8\u05ea 2\u2069: awake")
        << "a right-to-left name would take the number and the colon with it";
}

// In a message the name is the list's own bytes: isolated in UTF-8 where
// it is UTF-8, left alone in an ANSI code page, which has no isolates.
TEST(IsolatedInMessage, OnlyNamesBeyondAsciiThatAreUtf8) {
    const struct {
        const char* label;
        std::string name, shown;
    } cases[] = {
        {"ASCII has no direction to leak", "nas <1>", "nas <1>"},
        {"an override", "\xe2\x80\xae" "nas", "\xe2\x81\xa8\xe2\x80\xae" "nas\xe2\x81\xa9"},
        {"right to left", "\xd7\xa9\xd7\xa8\xd7\xaa", "\xe2\x81\xa8\xd7\xa9\xd7\xa8\xd7\xaa\xe2\x81\xa9"},
        {"an ANSI list's name", "caf\xe9", "caf\xe9"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(IsolatedInMessage(c.name), c.shown) << c.label;
}

}  // namespace
