/*
 * Writes messages to standard error and answers file questions through stat.
 */
#include "app/ConsolePlatform.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/TerminalText.h"

void ConsolePlatform::ShowMessage(const std::string& text) {
    const std::string shown = TerminalLines(text);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fputc('\n', stderr);
}

bool ConsolePlatform::FileExists(const std::string& path) {
    struct stat info {};
    // A path that stat cannot reach counts as missing.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}
