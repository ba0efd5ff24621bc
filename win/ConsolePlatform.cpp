#include "win/ConsolePlatform.h"

#include <cstdio>

#include "base/AnsiText.h"
#include "base/TerminalText.h"

void ConsolePlatform::ShowMessage(const std::string& message) {
    // A console with virtual terminal processing obeys ESC as any terminal does.
    const std::string text = TerminalLines(message);
    std::fflush(stderr);
    // A console shows UTF-16 whatever its code page; a file or a pipe gets
    // the bytes (a path in UTF-8).
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error != INVALID_HANDLE_VALUE && ::GetConsoleMode(error, &mode)) {
        const std::wstring wide = WideFromText(text) + L"\n";
        DWORD written = 0;
        ::WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}
