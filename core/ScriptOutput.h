#pragma once

#include <string>

// What every script command shares in what it writes: its exit statuses and
// how a field of its lines is escaped.

// Exit statuses of the command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUnreadableList = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotAllAwake = 3;
inline constexpr int kExitUnknown = 4;
// The answer could not be written out (a full disk, a closed pipe): as
// useless to a script as a list that could not be read.
inline constexpr int kExitOutputLost = 1;

// A name or address as one field of a tab-separated line: backslash, tab,
// line end and other control bytes (C1 too) written as \\, \t, \n and
// \xNN, as standard error writes them (TerminalText).
std::string EscapedField(const std::string& text);
