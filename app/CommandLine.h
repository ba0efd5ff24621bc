#pragma once

#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "core/Commands.h"

// What the command line asks for.
struct Invocation {
    enum class Mode { Window, Status, Wake, Help, Version };
    Mode mode = Mode::Window;
    std::optional<std::string> listFile;  // 8-bit, as the file system names it
    WakeRequest wake;
    std::string usageError;  // not empty: print it with the usage, status 2
};

// Reads the arguments (the program's name first, each one byte per
// character, as QString::fromLatin1 makes them) with Qt's parser.
Invocation ParseCommandLine(const QStringList& arguments);
// The usage, for --help and after a usage error.
std::string UsageText();
