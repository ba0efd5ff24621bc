#include "app/ConsolePlatform.h"

#include <sys/stat.h>

#include <cstdio>

void ConsolePlatform::ShowMessage(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool ConsolePlatform::FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}
