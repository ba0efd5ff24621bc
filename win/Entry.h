#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "core/Clock.h"
#include "core/Network.h"
#include "core/Platform.h"

class MainWindow;

// One message of the loop handed where it goes: the dialog keys first
// (Tab and Shift+Tab between the list and the buttons, access keys, Enter
// on a button), else to its window.
void HandleLoopMessage(HWND window, MSG& message);

// Pumps the window's messages until it is closed or `terminateRequested`
// turns true after a message was handled; gives the exit status.
int RunMessageLoop(HWND window, const std::function<bool()>& terminateRequested);

// The program as core's RunWindowProgram runs it, with this system's window:
// made hidden, seen by `built`, loaded, shown as `show` says, then its loop.
// `listFile` names the list instead of machines.txt (nothing is then asked).
int RunRousefleet(HINSTANCE instance, int show, Platform& platform, Network& net, Clock& clock,
                  const std::function<bool()>& terminateRequested,
                  const std::function<void(MainWindow&)>& built = {},
                  const std::optional<std::string>& listFile = std::nullopt);
