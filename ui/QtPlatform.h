#pragma once

#include "inventory/Platform.h"

// The desktop for real: Qt message boxes, the window's open dialog, the
// application's event loop and the local clock.
class QtPlatform : public Platform {
public:
    void ShowMessage(const std::string& text) override;
    void ShowException(const std::string& text) override;
    std::optional<std::string> ExecuteOpenDialog() override;
    void Terminate() override;
    bool FileExists(const std::string& path) override;
    [[noreturn]] void Exit(int status) override;
    double Now() override;
};
