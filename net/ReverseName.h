#pragma once

#include <optional>
#include <string>

// The name reverse DNS (or the hosts file) gives the IPv4 address `ip`
// ("10.0.0.7"); nothing when it has none or the text is no address.
// Blocks for as long as the resolver takes.
std::optional<std::string> ReverseName(const std::string& ip);
