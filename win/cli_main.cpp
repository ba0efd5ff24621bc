// rousefleet-cli.exe: the script commands for cmd, PowerShell and Task
// Scheduler, which read the exit status; the window is rousefleet.exe.
#include <iostream>

#include "core/Clock.h"
#include "core/CommandLine.h"
#include "core/Commands.h"
#include "win/Arguments.h"
#include "win/ConsolePlatform.h"
#include "win/WinNetwork.h"

int main() {
    constexpr const char* kProgram = "rousefleet-cli";
    const Arguments arguments = CommandLineArguments();
    Invocation invocation = ParseCommandLine(arguments.ansi);
    switch (invocation.mode) {
    case Invocation::Mode::Help:
        std::cout << UsageText(kProgram, WithoutOptions::NeedsCommand);
        return kExitOk;
    case Invocation::Mode::Version:
        std::cout << VersionText(kProgram);
        return kExitOk;
    case Invocation::Mode::Window:
        // Only a script command makes sense here; a script waiting on a
        // window nobody sees would hang.
        if (invocation.usageError.empty())
            invocation.usageError =
                "give --status, --wake NAME..., --wake-all, --discover RANGE or --check (the window is rousefleet.exe)";
        break;
    case Invocation::Mode::Status:
    case Invocation::Mode::Wake:
    case Invocation::Mode::Discover:
    case Invocation::Mode::Check: break;
    }
    if (!invocation.usageError.empty()) {
        std::cerr << kProgram << ": " << invocation.usageError << "\n\n" << UsageText(kProgram, WithoutOptions::NeedsCommand);
        return kExitUsage;
    }
    const Invocation utf8 = ParseCommandLine(arguments.utf8);
    invocation.wake.utf8Names = utf8.wake.names;
    invocation.listFile = utf8.listFile;

    ConsolePlatform console;
    WinNetwork net;
    SteadyClock clock;
    return RunScript(invocation, console, net, clock, std::cout, std::cerr);
}
