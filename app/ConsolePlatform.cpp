#include "app/ConsolePlatform.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "ui/QtPlatform.h"

void ConsolePlatform::ShowMessage(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool ConsolePlatform::FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

double ConsolePlatform::Now() {
    return DayCount(QDateTime::currentDateTime());
}

double ConsolePlatform::Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ConsolePlatform::Until(double seconds) {
    const double left = seconds - Seconds();
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}
