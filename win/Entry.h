#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>

#include "core/Network.h"
#include "inventory/Platform.h"
#include "win/MainWindow.h"

// Pumps the window's messages until it is closed or `terminateRequested`
// turns true after a message was handled; gives the exit status.
int RunMessageLoop(HWND window, const std::function<bool()>& terminateRequested);

// The program: the window is made (hidden), `built` sees it, start-up runs
// before it is shown; a list that cannot be loaded is shown and its status
// returned. An error that escapes is shown, and the status is 1.
int RunRousefleet(HINSTANCE instance, int show, Platform& platform, Network& net,
                  const std::function<bool()>& terminateRequested,
                  const std::function<void(MainWindow&)>& built = {});
