#include "win/Entry.h"

#include <commctrl.h>

#include "base/AnsiText.h"
#include "core/CommandLine.h"
#include "core/Commands.h"
#include "win/Arguments.h"
#include "win/MainWindow.h"
#include "win/WinNetwork.h"
#include "win/WinPlatform.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    const Invocation invocation = ParseCommandLine(CommandLineArguments());
    WinPlatform platform;
    // The window program has no console to answer a script on: it says
    // where the script commands are instead of ignoring them.
    if (!invocation.usageError.empty()) {
        platform.ShowMessage("rousefleet: " + invocation.usageError + "\n\n" + UsageText("rousefleet"));
        return kExitUsage;
    }
    if (invocation.mode != Invocation::Mode::Window) {
        platform.ShowMessage("rousefleet.exe is the window. For " + WindowlessOptions() +
                             ", run rousefleet-cli.exe (beside it) from a console, a script or Task Scheduler.");
        return kExitUsage;
    }

    // The manifest asks for version 6 of the common controls: themed buttons
    // (and the list's tooltip).
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);
    WinNetwork net;
    SteadyClock clock;
    return RunRousefleet(
        instance, show, platform, net, clock, [&platform] { return platform.TerminateRequested(); },
        [&platform](MainWindow& window) { platform.SetOwner(window.Handle()); }, invocation.listFile);
}
