#include "win/ConsolePlatform.h"

#include <cstdio>

void ConsolePlatform::ShowMessage(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}
