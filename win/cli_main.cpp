// rousefleet-cli.exe: the script commands for cmd, PowerShell and Task
// Scheduler, which read the exit status; the window is rousefleet.exe.
#include <iostream>

#include "core/Clock.h"
#include "core/CommandLine.h"
#include "win/Arguments.h"
#include "win/ConsolePlatform.h"
#include "win/WinNetwork.h"

int main() {
    const Arguments arguments = CommandLineArguments();
    Invocation invocation = ParseCommandLine(arguments.ansi);
    // The list by its UTF-8 name, and the names in UTF-8 too, for a list
    // saved as UTF-8.
    const Invocation utf8 = ParseCommandLine(arguments.utf8);
    invocation.wake.utf8Names = utf8.wake.names;
    invocation.listFile = utf8.listFile;

    ConsolePlatform console;
    WinNetwork net;
    SteadyClock clock;
    // Without a script command this program has a usage error: a status always.
    return *RunCommandLine(invocation, {"rousefleet-cli", WithoutOptions::NeedsCommand, console, net, clock,
                                        std::cout, std::cerr});
}
