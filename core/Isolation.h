#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

// A name set beside other words keeps its direction to itself: wrapped in
// FIRST STRONG ISOLATE (U+2068) ... POP DIRECTIONAL ISOLATE (U+2069), a
// right-to-left name or an override inside it (U+202E) cannot reorder the
// words around it, since the isolate's end closes whatever the name left
// open (Unicode's bidirectional algorithm, UAX #9). A name of ASCII alone
// has no direction to leak and is left as it is.

// One code unit of a window's text as a number (wchar_t, char16_t, or a
// character class with unicode(), as Qt's).
template <class Unit>
constexpr std::uint32_t CodeUnitOf(Unit c) {
    if constexpr (std::is_integral_v<Unit>) return static_cast<std::make_unsigned_t<Unit>>(c);
    else return c.unicode();
}

// In a window's own text type (QString, UTF-16 std::wstring).
template <class Text>
Text IsolatedName(Text name) {
    bool ascii = true;
    for (const auto c : name) ascii = ascii && CodeUnitOf(c) < 0x80;
    if (ascii) return name;
    using Unit = typename Text::value_type;
    Text out;
    out.push_back(Unit(char16_t{0x2068}));
    out += name;
    out.push_back(Unit(char16_t{0x2069}));
    return out;
}

// In the list's 8-bit text, for a message: the isolates in UTF-8, around a
// name that is UTF-8 itself. A name in an ANSI code page stays as it is:
// neither isolate is in one, and such a code page has no override either.
std::string IsolatedInMessage(const std::string& name);
