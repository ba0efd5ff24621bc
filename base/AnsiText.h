#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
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

// Whether `codePage` is UTF-8, named so or as the ANSI code page of a
// system set to UTF-8: its conversions take no flags.
inline bool IsUtf8CodePage(UINT codePage) {
    return codePage == CP_UTF8 || (codePage == CP_ACP && ::GetACP() == CP_UTF8);
}

// The way back, into the code page named. Never by best fit: a look-alike
// (a full-width dash, a letter with another accent) is not the character
// it resembles, so it becomes the code page's default character ("?").
inline std::string BytesFrom(std::wstring_view text, UINT codePage, bool* exact = nullptr) {
    if (exact) *exact = true;
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const bool utf8 = IsUtf8CodePage(codePage);
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* defaulted = utf8 ? nullptr : &usedDefault;
    const int bytes = ::WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, defaulted);
    if (bytes <= 0) {
        if (exact) *exact = false;
        return {};
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(codePage, flags, text.data(), length, out.data(), bytes, nullptr, nullptr);
    if (exact) *exact = !usedDefault;
    return out;
}

// For arguments that name machines of an ANSI list: nothing when the code
// page cannot write the name as it is, since no name of such a list can
// be it.
inline std::optional<std::string> AnsiExactly(std::wstring_view text) {
    bool exact = true;
    std::string bytes = BytesFrom(text, CP_ACP, &exact);
    if (!exact) return std::nullopt;
    return bytes;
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
