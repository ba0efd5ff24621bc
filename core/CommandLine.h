#pragma once

#include <optional>
#include <string>
#include <vector>

#include <ostream>

#include "core/Commands.h"
#include "core/Discovery.h"

// What the command line asks for. One reading for every system: the Linux
// program, and the Windows window and console programs.
struct Invocation {
    enum class Mode { Window, Status, Wake, Discover, Check, Help, Version };
    Mode mode = Mode::Window;
    std::optional<std::string> listFile;  // 8-bit, as the file system names it
    WakeRequest wake;
    DiscoveryRequest discovery;
    std::string usageError;  // not empty: print it with the usage, status 2
};

// Reads the arguments, the program's name first, each as the bytes the
// system gave: names and paths that are not UTF-8 come out unchanged.
Invocation ParseCommandLine(const std::vector<std::string>& arguments);

// A script command as the command line asked for it (--status, --wake,
// --wake-all on its list or machines.txt, nobody being asked for another;
// --discover on its range):
// the answer on `out`, messages and the probe's diagnostic lines on `err`.
// Gives the exit status.
int RunScript(const Invocation& invocation, Platform& console, Network& net, Pause& pause, std::ostream& out,
              std::ostream& err);

// Whether the program opens a window when given no script command: the
// Windows console program does not.
enum class WithoutOptions { OpensWindow, NeedsCommand };

// What a program hands its command line: its name ("rousefleet",
// "rousefleet-cli"), whether it opens a window without a script command,
// and the system a script command runs on.
struct CommandLineSystem {
    std::string program;
    WithoutOptions without;
    Platform& console;
    Network& net;
    Pause& pause;
    std::ostream& out;
    std::ostream& err;
};

// The command line of every program: --help and --version on `out` (status
// 0); a usage error, the usage beneath it, on `err` (status 2; for a
// program that opens no window, so is a command line without a script
// command); else the script command asked for (RunScript). Nothing when the
// window is asked for: the program goes on to it.
std::optional<int> RunCommandLine(const Invocation& invocation, const CommandLineSystem& system);
// The usage, for --help and after a usage error, naming the program as
// `program` ("rousefleet", "rousefleet-cli").
std::string UsageText(const std::string& program, WithoutOptions without = WithoutOptions::OpensWindow);
// The options that need no window, for the window program to send
// elsewhere: "--status, --wake, ..., --help and --version".
std::string WindowlessOptions();
// The project's version ("1.0.0.0"), written once, in CMakeLists.txt.
std::string ProgramVersion();
// "rousefleet 1.0.0.0\n", for --version.
std::string VersionText(const std::string& program);
