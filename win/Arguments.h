#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/AnsiText.h"

// The program's arguments, the program's name first, as the system holds
// them (UTF-16), in the two forms a list file may name machines in: the
// ANSI code page, as an ANSI list wants them, and UTF-8, which is also the
// form paths are kept in (WideFromText opens them by their UTF-16 names).
struct Arguments {
    std::vector<std::string> ansi;
    std::vector<std::string> utf8;
};

inline Arguments CommandLineArguments() {
    Arguments arguments;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return arguments;
    for (int i = 0; i < count; ++i) {
        arguments.ansi.push_back(AnsiFromWide(wide[i]));
        arguments.utf8.push_back(BytesFrom(wide[i], CP_UTF8));
    }
    ::LocalFree(wide);
    return arguments;
}
