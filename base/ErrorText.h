#pragma once

#include <string>

// The system's words for an error code, for messages: strerror's on Linux;
// on Windows the system's message table (FormatMessageW), which knows
// WinSock's codes as well (MinGW's std::system_category does not), in UTF-8
// and without the line end it comes with; for a WinSock code the system has
// no words for (Wine lacks most), the usual socket words. "error N" where
// nobody has words for it.
std::string SystemErrorText(int error);
