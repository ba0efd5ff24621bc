#pragma once

#include "core/Commands.h"
#include "inventory/Platform.h"

// The desktop for a script: messages go to standard error, there is no
// dialog to ask with, and time is the real clock.
class ConsolePlatform : public Platform, public Pause {
public:
    void ShowMessage(const std::string& text) override;
    std::optional<std::string> ExecuteOpenDialog() override { return std::nullopt; }
    void Terminate() override {}
    bool FileExists(const std::string& path) override;
    double Now() override;

    double Seconds() override;
    void Until(double seconds) override;
};
