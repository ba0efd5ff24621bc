#include "win/Entry.h"

#include <commctrl.h>

#include "win/MainWindow.h"
#include "win/WinNetwork.h"
#include "win/WinPlatform.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    // The manifest asks for version 6 of the common controls: themed buttons.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    WinPlatform platform;
    WinNetwork net;
    SteadyClock clock;
    return RunRousefleet(instance, show, platform, net, clock, [&platform] { return platform.TerminateRequested(); },
                         [&platform](MainWindow& window) { platform.SetOwner(window.Handle()); });
}
