#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

// The program keeps every text as the 8-bit bytes it read; Windows' wide
// calls get them as the code page named would read them. A text with NUL in
// it ends there, as it would for the C calls of the Linux build.
inline std::wstring WideFrom(std::string_view text, UINT codePage) {
    text = text.substr(0, text.find('\0'));
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int wide = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (wide <= 0) return {};
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), length, out.data(), wide);
    return out;
}

inline std::wstring WideFromAnsi(std::string_view text) {
    return WideFrom(text, CP_ACP);
}

// The way back, into the code page named.
inline std::string BytesFrom(std::wstring_view text, UINT codePage) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int bytes = ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

// For arguments that name machines of an ANSI list.
inline std::string AnsiFromWide(std::wstring_view text) {
    return BytesFrom(text, CP_ACP);
}

// A text that may be either: UTF-8 where it is valid UTF-8 (paths, which
// are kept in UTF-8 so that any name opens, and a UTF-8 list's names), else
// the ANSI code page (an ANSI list's names). ASCII reads the same both ways.
inline std::wstring WideFromText(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0) > 0)
        return WideFrom(text, CP_UTF8);
    return WideFromAnsi(text);
}
