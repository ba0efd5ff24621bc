// Any bytes as a list file: reading and parsing never crash, and what comes
// out is made only of what went in.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "inventory/MachineList.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsLineOf(std::string_view text, std::string_view field) {
    return field.find('\n') == std::string_view::npos && text.find(field) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string text = TextModeContent(raw);
    Check(text.size() <= raw.size());
    Check(text.find('\r') == std::string::npos && text.find('\x1a') == std::string::npos);

    const ParsedList parsed = ParseMachineList(text);
    Check(IsLineOf(text, parsed.broadcastText));
    std::size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    Check(parsed.machines.size() <= lines + 1);
    for (const Machine& m : parsed.machines) {
        for (const std::string* field : {&m.name, &m.mac, &m.ip}) {
            Check(field->find(',') == std::string::npos);
            Check(IsLineOf(text, *field));
        }
        // A comment line never makes a machine.
        Check(m.name.empty() || m.name.front() != '#');
    }

    // Parsing is a function of the bytes alone.
    const ParsedList again = ParseMachineList(text);
    Check(again.broadcastText == parsed.broadcastText && again.machines.size() == parsed.machines.size());
    for (std::size_t i = 0; i < parsed.machines.size(); ++i)
        Check(again.machines[i].name == parsed.machines[i].name && again.machines[i].mac == parsed.machines[i].mac &&
              again.machines[i].ip == parsed.machines[i].ip);
    return 0;
}
