#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "core/Platform.h"

// The desktop as the Windows program has it: message boxes and the common
// open dialog. Terminate only raises a flag that the message loop reads once
// the handler that asked has returned, so that message boxes still to come
// in that handler are shown and not closed by a quit message.
class WinPlatform : public Platform {
public:
    // The window that message boxes and the dialog belong to; none at first.
    void SetOwner(HWND owner) { owner_ = owner; }

    void ShowMessage(const std::string& text) override;
    void ShowException(const std::string& text) override;
    std::optional<std::string> ExecuteOpenDialog() override;
    void Terminate() override { terminateRequested_ = true; }
    bool FileExists(const std::string& path) override;
    bool WindowInFront() override;
    // FlashWindowEx: the window's caption and task bar button flash until
    // it comes to the foreground.
    void AskForAttention() override;

    // The window program has no console: the console program beside it checks.
    std::string CheckCommand() const override { return "rousefleet-cli.exe --check"; }

    bool TerminateRequested() const { return terminateRequested_; }

private:
    HWND owner_ = nullptr;
    bool terminateRequested_ = false;
};
