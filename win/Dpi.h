#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The screen's resolution for the whole desktop (what the system's metrics
// and fonts are given in), 96 when it cannot be read.
int SystemDpi();
// The resolution of the monitor a window is on, as the system scales it for
// a per-monitor aware program; the system's where the system cannot say
// (Windows before 10, version 1607).
int WindowDpi(HWND window);
// The message font (buttons, elapsed times) at `dpi`; null when the system
// gives none.
HFONT MessageFontFor(int dpi);
