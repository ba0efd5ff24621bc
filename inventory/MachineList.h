#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ipv4.h"
#include "Machines.h"

// Text-mode reading as the list file has always been read: CR bytes vanish
// wherever they stand and 0x1A ends the data.
std::string TextModeContent(std::string raw);

// Far above any real list (a million machines take about 40 MiB), and low
// enough that a huge or sparse file cannot take the memory.
inline constexpr std::uint64_t kMaxListFileSize = 64u << 20;

// What Notepad's "Unicode" and "UTF-16 BE" write first.
inline constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
inline constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// A file that starts with a UTF-16 byte-order mark, as UTF-8 (without the
// mark); a unit left alone of its pair, or an odd last byte, is U+FFFD.
// Any other bytes come back unchanged.
std::string Utf8FromUtf16List(std::string raw);

// The whole file as text: a UTF-16 file (by its byte-order mark) in UTF-8,
// then every CR dropped and everything from the first 0x1A on cut off;
// nothing when it cannot be opened, is no regular file or is larger than
// kMaxListFileSize.
// `why`, if given, gets the system's reason when there is nothing.
// `readableByOthers`, if given, says whether users other than the owner may
// read the file (Linux: ReadRegularFile).
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* why = nullptr,
                                         bool* readableByOthers = nullptr);

// A machine line's extra field as read: its key ("tcp", "wake", "password",
// "port" or "via", in any case, blanks around key and value allowed) and its
// value without the blanks around it. Any other field is Other and means
// nothing.
struct ExtraField {
    enum class Kind { Other, Tcp, Wake, Password, Port, Via };
    Kind kind = Kind::Other;
    std::string_view value;
};
ExtraField ReadExtraField(std::string_view field);

// A port from 1 to 65535 in decimal (leading zeros allowed, blanks around
// it dropped); 0 for any other text.
std::uint16_t ReadTcpPort(std::string_view text);

// A machine line's field "tcp:PORT" as ReadExtraField and ReadTcpPort read
// it: the port; 0 for any other field or a value that is no port.
std::uint16_t ParseTcpField(std::string_view field);

// A password: field's value: six bytes written as a MAC ("11:22:33:44:55:66",
// "11-22-..."), or four as an IPv4 address ("192.168.1.1", the broadcast
// line's grammar); nothing for any other text.
std::optional<WakePassword> ReadWakePassword(std::string_view text);

// A via: field's value: "ether" (any case), or "ether:IFACE" with the name of
// a network card as Linux takes one (1 to 15 bytes, no blank, '/' or ':', not
// "." or ".."); nothing for any other text.
std::optional<WakeVia> ReadWakeVia(std::string_view text);

// The three bytes Notepad's "UTF-8 with BOM" writes first; skipped.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The list file's content, parsed; statuses are not decided yet. Blanks
// around the address and the extra fields are dropped; the name and the MAC
// text are kept as written. Each machine's address and extra fields are read
// here, once (inventory/Ipv4.h).
struct ParsedList {
    std::string broadcastText;
    std::string broadcastLine;  // the whole line, for telling a forgotten broadcast line
    std::vector<Machine> machines;
    // ';' or '\t' where a line skipped for want of commas holds one: a
    // spreadsheet's export in many locales. 0 for none.
    char otherSeparator = 0;
};
ParsedList ParseMachineList(std::string_view content);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// points past U+10FFFF). Plain ASCII is.
bool IsUtf8(std::string_view text);

// The list looked for in the working directory.
inline constexpr const char* kDefaultListFile = "machines.txt";

// The list file read and parsed into a table whose machines are all "Idle"
// (nothing probed yet); nothing when the file cannot be read. Zero bytes
// in what was read (no UTF-16 mark) make it no list (MachineTable::notText).
std::optional<MachineTable> ReadMachineTable(const std::string& path, std::string* why = nullptr);
