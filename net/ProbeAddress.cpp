/*
 * Wraps inet_addr so that its error value becomes an empty optional.
 */
#include "net/ProbeAddress.h"

#include <arpa/inet.h>

std::optional<std::uint32_t> ProbeAddress(const std::string& text) {
    // A leading zero means octal here: 010 reads as 8.
    const in_addr_t address = ::inet_addr(text.c_str());
    if (address == INADDR_NONE) return std::nullopt;
    return address;
}
