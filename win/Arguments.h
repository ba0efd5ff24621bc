#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/AnsiText.h"
#include "core/Commands.h"

// "/?" is how Windows programs are asked for help: it is "--help", unless
// "--" came before it and made it a name.
inline std::vector<std::string> WithWindowsHelp(std::vector<std::string> arguments) {
    for (std::size_t i = 1; i < arguments.size() && arguments[i] != "--"; ++i)
        if (arguments[i] == "/?") arguments[i] = "--help";
    return arguments;
}

// The program's arguments, the program's name first, in UTF-8, which holds
// anything the system gave (UTF-16). The options are read from this form
// alone: an ANSI copy would turn look-alikes such as full-width dashes into
// "-", and a name into an option. Paths are kept in UTF-8 too (WideFromText
// opens them by their UTF-16 names).
inline std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(BytesFrom(wide[i], CP_UTF8));
    ::LocalFree(wide);
    return WithWindowsHelp(std::move(arguments));
}

// The names of --wake, read in UTF-8, also in the form an ANSI list holds
// its names in; a name that code page cannot write is marked as such.
inline void SpellForAnsiLists(WakeRequest& wake) {
    wake.utf8Names = wake.names;
    wake.names.clear();
    wake.unwritable.clear();
    for (const std::string& name : wake.utf8Names) {
        const std::optional<std::string> ansi = AnsiExactly(WideFrom(name, CP_UTF8));
        wake.names.push_back(ansi.value_or("?"));
        wake.unwritable.push_back(!ansi);
    }
}
