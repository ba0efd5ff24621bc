#pragma once

#include <cstddef>
#include <cstdint>

#include "core/Isolation.h"

// What to keep of a text too wide for its place: `head` characters from the
// start and `tail` from the end, with an ellipsis between. Cutting in the
// middle keeps both ends, so "build-server-01" and "build-server-02" still
// look different.
struct MiddleCut {
    std::size_t head = 0;
    std::size_t tail = 0;
    bool cut = false;  // false: the whole text fits
};

// `fits(head, tail)` says whether that much fits, with the ellipsis between
// (head + tail == length: the whole text, without one). Fitting must not get
// easier as more is kept. The start gets the odd character.
template <class Fits>
MiddleCut ElideMiddle(std::size_t length, Fits&& fits) {
    if (fits(length, std::size_t{0})) return {length, 0, false};
    // The most characters kept that still fit, by halving.
    std::size_t low = 0, high = length;  // low fits (or is nothing), high does not
    while (high - low > 1) {
        const std::size_t kept = low + (high - low) / 2;
        if (fits((kept + 1) / 2, kept / 2)) low = kept;
        else high = kept;
    }
    return {(low + 1) / 2, low / 2, true};
}

// No name worth showing is longer than this many code units. A window keeps
// the two ends of a longer one (WithoutItsMiddle): a list's name may run to
// megabytes, and measuring and laying it out at every paint and every
// tooltip froze the window for seconds each time.
inline constexpr std::size_t kMostShownUnits = 1024;

// `text` when it has at most `most` code units; otherwise its first and last
// units, about half each, around an ellipsis (U+2026), no character split.
// In a window's text type (QString, UTF-16 std::wstring) or UTF-8.
template <class Text>
Text WithoutItsMiddle(const Text& text, std::size_t most) {
    const auto size = static_cast<std::size_t>(text.size());
    if (size <= most) return text;
    using Unit = typename Text::value_type;
    constexpr bool utf8 = sizeof(Unit) == 1;
    // Whether unit i goes on with a character begun before it: a UTF-8
    // continuation byte, the low half of a UTF-16 surrogate pair.
    const auto goesOn = [&text](std::size_t i) {
        const std::uint32_t unit = CodeUnitOf(text[i]);
        return utf8 ? (unit & 0xC0u) == 0x80u : unit >= 0xDC00u && unit <= 0xDFFFu;
    };
    std::size_t head = most / 2;
    while (head > 0 && goesOn(head)) --head;
    std::size_t tail = size - (most - most / 2);
    while (tail < size && goesOn(tail)) ++tail;
    Text out(text.data(), head);
    if constexpr (utf8) {
        for (const char c : {'\xe2', '\x80', '\xa6'}) out.push_back(Unit(c));
    } else {
        out.push_back(Unit(char16_t{0x2026}));
    }
    out += Text(text.data() + tail, size - tail);
    return out;
}

// Each line of `text` as WithoutItsMiddle keeps it: a box's line that names
// a name of megabytes took minutes to lay out.
template <class Text>
Text EachLineWithoutItsMiddle(const Text& text, std::size_t most) {
    Text out;
    std::size_t start = 0;
    const auto size = static_cast<std::size_t>(text.size());
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && CodeUnitOf(text[i]) != u'\n') continue;
        out += WithoutItsMiddle(Text(text.data() + start, i - start), most);
        if (i < size) out.push_back(text[i]);
        start = i + 1;
    }
    return out;
}
