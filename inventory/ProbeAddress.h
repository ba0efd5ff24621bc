#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The IPv4 address (network order) that a probe's address text names;
// nothing for a text that names none.
//
// The forms are those of the C library's inet_addr: one to four parts
// separated by dots, the last filling the bytes left (1.2.3 is 1.2.0.3, 127.1
// is 127.0.0.1, one number is the whole address); each part starts with a
// digit, 0x or 0X makes it hexadecimal; a blank ends the text; the text ends
// at its first NUL; 255.255.255.255 is refused, since inet_addr cannot tell it
// from its own failure. One rule differs: a part with leading zeros is
// decimal, not octal, so that 10.88.0.010 is 10.88.0.10 (and 10.88.0.08 is
// read at all).
std::optional<std::uint32_t> ProbeAddress(const std::string& text);
