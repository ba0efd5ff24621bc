#pragma once

#include <optional>
#include <string>

// Reads a regular file to the end with the system's own calls; nothing when
// it cannot be opened or read, is anything but a regular file, or is (or
// grows) larger than kMaxListFileSize. A pipe would block the window forever
// and a directory has no text, so both count as unopenable. One
// implementation per system.
std::optional<std::string> ReadRegularFile(const std::string& path);
