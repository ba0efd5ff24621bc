// rousefleet-cli.exe: the script commands for cmd, PowerShell and Task
// Scheduler, which read the exit status; the window is rousefleet.exe.
#include <iostream>

#include "core/Clock.h"
#include "core/CommandLine.h"
#include "win/Arguments.h"
#include "win/ConsolePlatform.h"
#include "win/WinNetwork.h"

int main() {
    Invocation invocation = ParseCommandLine(CommandLineArguments());
    // A list saved as UTF-8 names its machines as given; an ANSI list in its
    // code page.
    SpellForAnsiLists(invocation.wake);

    ConsolePlatform console;
    WinNetwork net;
    SteadyClock clock;
    // Without a script command this program has a usage error: a status always.
    return *RunCommandLine(invocation, {"rousefleet-cli", WithoutOptions::NeedsCommand, console, net, clock,
                                        std::cout, std::cerr});
}
