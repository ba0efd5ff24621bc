#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// A message-only window of the class `className` (registered by the first
// caller; later ones find it there) whose messages go to `procedure`, with
// `owner` handed over in WM_NCCREATE. Its messages are handled by the
// message loop of the thread that makes it. Null when it cannot be made
// (GetLastError says why).
HWND MakeMessageWindow(const wchar_t* className, WNDPROC procedure, void* owner);
