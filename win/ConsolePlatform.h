#pragma once

#include "win/WinPlatform.h"

// The desktop for a script on Windows: messages go to standard error (their
// control bytes escaped, TerminalLines), there is no dialog to ask with and
// nothing to end but the command itself.
class ConsolePlatform : public WinPlatform {
public:
    void ShowMessage(const std::string& text) override;
    void ShowException(const std::string& text) override { ShowMessage(text); }
    std::optional<std::string> ExecuteOpenDialog() override { return std::nullopt; }
    void Terminate() override {}
};
