#pragma once

#include "core/Platform.h"

// The desktop for a script: messages go to standard error, their control
// bytes escaped (TerminalLines), and there is no dialog to ask with.
class ConsolePlatform : public Platform {
public:
    void ShowMessage(const std::string& text) override;
    std::optional<std::string> ExecuteOpenDialog() override { return std::nullopt; }
    void Terminate() override {}
    bool FileExists(const std::string& path) override;
};
