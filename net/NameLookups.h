#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One address's name ("10.0.0.7" to "nas.lan"), or nothing. It may block for
// as long as the system's resolver takes; it may be called on many threads
// at once, and after the LookUpNames that started it has returned.
using NameLookup = std::function<std::optional<std::string>(const std::string& ip)>;

inline constexpr std::size_t kNameWorkers = 64;

// The names of the addresses, in their order, looked up by `lookup` on up to
// `workers` threads at once. Returns when every lookup has ended or `budget`
// has passed, whichever comes first: an address whose lookup has not ended
// by then gets nothing. A resolver cannot be interrupted, so a lookup still
// blocked goes on in its thread, which then ends without taking another
// address; what it holds (the addresses, `lookup` and anything `lookup`
// keeps) is shared with it and goes with the last such thread.
std::vector<std::optional<std::string>> LookUpNames(const std::vector<std::string>& ips,
                                                    std::chrono::milliseconds budget, NameLookup lookup,
                                                    std::size_t workers = kNameWorkers);
