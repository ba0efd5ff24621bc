#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Machines.h"
#include "Platform.h"

// One echo exchange with one host: true when it answered in time.
using ProbeOne = std::function<bool(const std::string& ip)>;
// The two-probe rule applied to many hosts at once: element i is true when
// ips[i] answered two probes in a row (the second sent only after a reply to
// the first). Any implementation must give the answers ProbeEachTwice gives.
using ProbeAll = std::function<std::vector<bool>(const std::vector<ProbeTarget>& targets)>;

// The two-probe rule for one host: a silent host costs one probe, not two.
// Not on the live path (the window probes in batches); kept as the reference
// that batches are held against in tests and benchmarks.
bool AnswersTwice(const ProbeOne& probe, const std::string& ip);
// The rule host after host, in order. Reference only, as above.
std::vector<bool> ProbeEachTwice(const ProbeOne& probe, const std::vector<std::string>& ips);

// Text-mode reading as the list file has always been read: CR bytes vanish
// wherever they stand and 0x1A ends the data.
std::string TextModeContent(std::string raw);

// Far above any real list (a million machines take about 40 MiB), and low
// enough that a huge or sparse file cannot take the memory.
inline constexpr std::uint64_t kMaxListFileSize = 64u << 20;

// The whole file with every CR dropped and everything from the first 0x1A on
// cut off; nothing when it cannot be opened, is no regular file or is larger
// than kMaxListFileSize.
std::optional<std::string> ReadWholeFile(const std::string& path);

// A machine line's fourth field "tcp:PORT" (1 to 65535): the port; 0 for any
// other text.
std::uint16_t ParseTcpField(std::string_view field);

// The list file's content, parsed; statuses are not decided yet.
struct ParsedList {
    std::string broadcastText;
    std::vector<Machine> machines;
};
ParsedList ParseMachineList(std::string_view content);

// The broadcast text read as the C scan "%d.%d.%d.%d" would read it: parts it
// cannot reach are 0, each part keeps its low eight bits.
Ipv4Bytes ParseBroadcastAddress(std::string_view text);

// Why no list could be loaded: the message to show and the exit status.
struct LoadFailure {
    std::string message;
    int status = 1;
};

// The table, or why there is none. The caller shows the failure and ends
// the program with its status; the loader itself never ends anything.
struct LoadResult {
    MachineTable table;
    std::optional<LoadFailure> failure;
};

// The list looked for in the working directory.
inline constexpr const char* kDefaultListFile = "machines.txt";

// Finds (or asks for) the list file, reads and parses it into the table, and
// decides every machine's initial status with the two-probe rule.
LoadResult LoadMachines(Platform& platform, const ProbeAll& probeAll);
// The same for a list named by the user: nothing is looked for or asked, a
// file that cannot be read is a failure at once.
LoadResult LoadListFile(const std::string& path, const ProbeAll& probeAll);
