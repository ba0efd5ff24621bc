#pragma once

// The blanks a scanf conversion skips before a number (isspace in the C
// locale). The list file's addresses and MAC texts are read as such a scan
// would read them, whatever the user's locale.
constexpr bool IsScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
