// rousefleet-cli.exe: the script commands for cmd, PowerShell and Task
// Scheduler, which read the exit status; the window is rousefleet.exe.
#include <iostream>
#include <ostream>

#include "core/Clock.h"
#include "core/CommandLine.h"
#include "win/Arguments.h"
#include "win/ConsolePlatform.h"
#include "win/ConsoleStream.h"
#include "win/WinNetwork.h"

namespace {

// Ctrl-C or Ctrl-Break ends the program with 130 (128 + SIGINT), as a shell
// reports the Linux program stopped so; without this Windows ends it with
// STATUS_CONTROL_C_EXIT, and Wine with 0, which a script takes for success.
// What --wait has seen so far is out already: each answer is flushed as it
// comes.
BOOL WINAPI StopOnControlC(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    ::ExitProcess(130);
}

}  // namespace

int main() {
    ::SetConsoleCtrlHandler(&StopOnControlC, TRUE);
    Invocation invocation = ParseCommandLine(CommandLineArguments());
    // A list saved as UTF-8 names its machines as given; an ANSI list in its
    // code page.
    SpellForAnsiLists(invocation.wake);

    // A console is written in UTF-16; a file or a pipe gets the bytes, with
    // the C runtime's line ends.
    ConsoleBuffer outConsole(::GetStdHandle(STD_OUTPUT_HANDLE));
    ConsoleBuffer errConsole(::GetStdHandle(STD_ERROR_HANDLE));
    std::ostream out(outConsole.IsConsole() ? &outConsole : std::cout.rdbuf());
    std::ostream err(errConsole.IsConsole() ? &errConsole : std::cerr.rdbuf());

    ConsolePlatform console;
    WinNetwork net;
    SteadyClock clock;
    // Without a script command this program has a usage error: a status always.
    const int status =
        *RunCommandLine(invocation, {"rousefleet-cli", WithoutOptions::NeedsCommand, console, net, clock, out, err});
    out.flush();
    err.flush();
    return status;
}
