#pragma once

#include <optional>

#include "core/Isolation.h"
#include <string_view>
#include <utility>

// What a screen reader hears of a row, and its tooltip: "NAME: WORD", and
// while the machine is waited for ", ELAPSED" after it ("nas: waking,
// 00:00:15"). Written in the window's own text type (QString, UTF-16
// std::wstring): the name as the row shows it, its direction isolated, the
// state's words (plain ASCII), and the time waited for in the window's
// locale by `writeElapsed`.
template <class Text, class WriteElapsed>
Text RowDescription(Text name, std::string_view word, std::optional<double> waitedFor, WriteElapsed&& writeElapsed) {
    Text text = IsolatedName(std::move(name));
    const auto append = [&text](std::string_view ascii) {
        for (const char c : ascii)
            text.push_back(typename Text::value_type(static_cast<char16_t>(static_cast<unsigned char>(c))));
    };
    append(": ");
    append(word);
    if (waitedFor) {
        append(", ");
        text += writeElapsed(*waitedFor);
    }
    return text;
}
