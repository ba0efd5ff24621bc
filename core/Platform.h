#pragma once

#include <optional>
#include <string>

// A box's text and, beneath it, what explains it (which machine, and why).
struct Notice {
    std::string text;
    std::string informative;  // empty: the text says it all
};

// Everything the loader and the wake cycle need from the desktop around
// them. The window supplies the real one; tests supply a script of answers,
// so every path runs without a screen.
class Platform {
public:
    virtual ~Platform() = default;

    // Modal message box with one text (8-bit, as read); returns once closed.
    virtual void ShowMessage(const std::string& text) = 0;
    // The same with the explanation beneath the text: here on a line of its
    // own, as the informative text where the desktop's boxes have one.
    virtual void ShowNotice(const Notice& notice) {
        ShowMessage(notice.informative.empty() ? notice.text : notice.text + '\n' + notice.informative);
    }
    // An error that escaped start-up, in an error box; returns once closed.
    virtual void ShowException(const std::string& text) { ShowMessage(text); }
    // The file-open dialog: the chosen path as 8-bit text, or nothing when cancelled.
    virtual std::optional<std::string> ExecuteOpenDialog() = 0;
    // Asks the application to end once control is back in its event loop.
    virtual void Terminate() = 0;
    virtual bool FileExists(const std::string& path) = 0;
    // Whether the window is the one the user works in, and a request for the
    // user's attention the way the desktop makes it (a flashing task bar
    // entry). Without a window there is nobody to ask.
    virtual bool WindowInFront() { return true; }
    // The command that tells everything a message at load leaves out, as
    // this system's user types it.
    virtual std::string CheckCommand() const { return "rousefleet --check"; }
    virtual void AskForAttention() {}
};
