#pragma once

#include <string>
#include <string_view>

// Text from a list, the network or the user bound for a terminal, on
// standard output and standard error alike: every C0 control, DEL and C1
// control (U+0080 to U+009F, two bytes in UTF-8) is written byte by byte as
// \xNN, tab and line end as \t and \n, so that no name can move the cursor,
// clear the screen or retitle the window (ESC ] 0 ; ... BEL, and CSI as
// ESC [ or U+009B). Every other byte is kept.
enum class Backslash {
    Kept,     // a message for people: a Windows path keeps its backslashes
    Doubled,  // a field a script reads back: \\ for a backslash of the text
};
std::string TerminalText(std::string_view text, Backslash backslash = Backslash::Kept);

// A message of one or more lines: each line as TerminalText, the line ends
// between them kept.
std::string TerminalLines(std::string_view message);
