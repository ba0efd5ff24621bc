#pragma once

#include <optional>
#include <string>

// Reads a regular file to the end with the system's own calls; nothing when
// it cannot be opened or read, is anything but a regular file, or is (or
// grows) larger than kMaxListFileSize. A pipe would block the window forever
// and a directory has no text, so both count as unopenable. One
// implementation per system. Where it gives nothing, `why` (if given) gets
// the system's reason ("Permission denied", "The process cannot access the
// file because it is being used by another process."). `readableByOthers`,
// if given, says whether users other than the owner may read it: on Linux
// its mode lets others read, or lets a group other than the owner's own
// read; on Windows it is never set.
std::optional<std::string> ReadRegularFile(const std::string& path, std::string* why = nullptr,
                                           bool* readableByOthers = nullptr);

// The reasons that are the program's own, not the system's.
inline constexpr const char* kNotAFile = "It is not a file.";
inline constexpr const char* kTooLarge = "It is larger than 64 MiB, which no list of machines is.";
