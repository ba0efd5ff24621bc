#pragma once

#include <optional>
#include <string>

// The name reverse DNS (or the hosts file) gives the address `ip`
// ("10.0.0.7"; on Linux also an IPv6 one, "fe80::1%eth0"); nothing when it has none or the text is no address.
// Blocks for as long as the resolver takes.
std::optional<std::string> ReverseName(const std::string& ip);
