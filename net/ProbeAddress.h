#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The IPv4 address (network order) that a probe's address text names, read
// as the C library's inet_addr reads it; nothing for a text it refuses,
// 255.255.255.255 included (it equals INADDR_NONE).
std::optional<std::uint32_t> ProbeAddress(const std::string& text);
