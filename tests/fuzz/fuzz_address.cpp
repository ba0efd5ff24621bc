// The broadcast address rules: the lenient one against the C scan it
// mirrors, on every text whose numbers the scan can read without overflow;
// the strict one against the lenient one wherever it gives an address.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inventory/Ipv4.h"
#include "tests/BroadcastScan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Ipv4Bytes address = ParseBroadcastAddress(text);
    if (ParseBroadcastAddress(text) != address) std::abort();
    if (const auto strict = ReadBroadcastAddress(text); strict && strict->Bytes() != address) std::abort();

    // sscanf stops at a NUL and is undefined on numbers beyond an int.
    if (text.find('\0') != std::string::npos) return 0;
    int run = 0;
    for (const char c : text) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 9) return 0;
    }
    int parts[4] = {0, 0, 0, 0};
    std::sscanf(text.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    for (int i = 0; i < 4; ++i)
        if (address[static_cast<std::size_t>(i)] != static_cast<std::uint8_t>(parts[i])) std::abort();
    return 0;
}
