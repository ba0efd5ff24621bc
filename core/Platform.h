#pragma once

#include <optional>
#include <string>

// Everything the loader and the wake cycle need from the desktop around
// them. The window supplies the real one; tests supply a script of answers,
// so every path runs without a screen.
class Platform {
public:
    virtual ~Platform() = default;

    // Modal message box with one text (8-bit, as read); returns once closed.
    virtual void ShowMessage(const std::string& text) = 0;
    // An error that escaped start-up, in an error box; returns once closed.
    virtual void ShowException(const std::string& text) { ShowMessage(text); }
    // The file-open dialog: the chosen path as 8-bit text, or nothing when cancelled.
    virtual std::optional<std::string> ExecuteOpenDialog() = 0;
    // Asks the application to end once control is back in its event loop.
    virtual void Terminate() = 0;
    virtual bool FileExists(const std::string& path) = 0;
};
