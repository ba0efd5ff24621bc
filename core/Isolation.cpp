/*
 * Puts direction isolates around a message's name only when it is non-ASCII, valid UTF-8.
 */
#include "core/Isolation.h"

#include <algorithm>

#include "inventory/MachineList.h"

std::string IsolatedInMessage(const std::string& name) {
    // Without the cast, a signed char from 0x80 up is negative and would pass as ASCII.
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || !IsUtf8(name)) return name;
    return "\xe2\x81\xa8" + name + "\xe2\x81\xa9";
}
