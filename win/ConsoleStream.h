#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <streambuf>
#include <string>

#include "base/AnsiText.h"

// Standard output or error as a console shows it: a console takes UTF-16
// (WriteConsoleW), whatever its code page, so a name in UTF-8 ("лаб-pc")
// shows as itself, not as its bytes in the console's code page. A line is
// written once it is whole, so that no character is cut between two writes.
// Where the handle is a file or a pipe, the program's bytes go as they are
// (IsConsole says which).
class ConsoleBuffer : public std::streambuf {
public:
    // `handle`: standard output or error (GetStdHandle), or a screen buffer.
    explicit ConsoleBuffer(HANDLE handle) : handle_(handle) {
        DWORD mode = 0;
        console_ = handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle_, &mode);
    }
    ~ConsoleBuffer() override { sync(); }
    ConsoleBuffer(const ConsoleBuffer&) = delete;
    ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

    bool IsConsole() const { return console_; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending_ += traits_type::to_char_type(c);
        if (c == '\n') sync();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        if (std::memchr(text, '\n', static_cast<std::size_t>(count))) WriteWholeLines();
        return count;
    }
    int sync() override {
        Write(pending_);
        pending_.clear();
        return 0;
    }

private:
    void WriteWholeLines() {
        const std::size_t end = pending_.rfind('\n') + 1;
        Write(pending_.substr(0, end));
        pending_.erase(0, end);
    }
    // UTF-8 where the text is UTF-8, else the ANSI code page (an ANSI
    // list's names), as every other text the program shows.
    void Write(const std::string& text) const {
        if (text.empty()) return;
        const std::wstring wide = WideFromText(text);
        DWORD written = 0;
        ::WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    }

    HANDLE handle_;
    bool console_ = false;
    std::string pending_;
};
