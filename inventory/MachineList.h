#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Machines.h"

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

// The list looked for in the working directory.
inline constexpr const char* kDefaultListFile = "machines.txt";

// The list file read and parsed into a table whose machines are all "Idle"
// (nothing probed yet); nothing when the file cannot be read.
std::optional<MachineTable> ReadMachineTable(const std::string& path);
