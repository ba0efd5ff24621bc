#include "core/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <string_view>

#include "inventory/MachineList.h"
#include "base/Diagnostics.h"
#include "base/TerminalText.h"

namespace {

// Far beyond any wait a script means, and within an int.
constexpr int kMaxWaitSeconds = 999'999'999;

// Digits only, any number of them; a value past `kMaxWaitSeconds` is held
// at one more than it, so the caller can say the bound.
bool IsWholeNumber(const std::string& text, int* value) {
    if (text.empty()) return false;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = std::min(n * 10 + (c - '0'), kMaxWaitSeconds + 1);
    }
    *value = n;
    return true;
}

}  // namespace

Invocation ParseCommandLine(const std::vector<std::string>& arguments) {
    Invocation invocation;
    std::string list, wait, range, tcp;
    bool status = false, wake = false, wakeAll = false, check = false, help = false, version = false;
    std::vector<std::string> names;

    CLI::App app;
    app.set_help_flag();  // ours, below: its text is ours too
    app.allow_extras();
    CLI::Option* listOption = app.add_option("--list", list);
    app.add_flag("--status", status);
    app.add_flag("--wake", wake);
    app.add_flag("--wake-all", wakeAll);
    app.add_flag("--check", check);
    CLI::Option* discoverOption = app.add_option("--discover", range);
    CLI::Option* tcpOption = app.add_option("--tcp", tcp);
    CLI::Option* waitOption = app.add_option("--wait", wait);
    app.add_flag("-h,--help", help);
    app.add_flag("-v,--version", version);
    app.add_option("NAME", names);
    for (CLI::Option* option : app.get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    if (argv.empty()) argv.push_back("rousefleet");
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        invocation.usageError = error.what();
        return invocation;
    }
    if (help) {
        invocation.mode = Invocation::Mode::Help;
        return invocation;
    }
    if (version) {
        invocation.mode = Invocation::Mode::Version;
        return invocation;
    }
    std::vector<std::string> extra = app.remaining();
    // "--" ends the options (what follows went to the names) and is kept
    // among the extras; any later "--" is a name.
    extra.erase(std::remove(extra.begin(), extra.end(), "--"), extra.end());
    if (!extra.empty()) {
        invocation.usageError = "unknown option \"" + extra.front() + "\"";
        return invocation;
    }
    if (listOption->count() > 0) invocation.listFile = list;

    const bool discover = discoverOption->count() > 0;
    const int modes = int(status) + int(wake) + int(wakeAll) + int(discover) + int(check);
    if (modes > 1) {
        invocation.usageError = "--status, --wake, --wake-all, --discover and --check exclude each other";
    } else if (discover && listOption->count() > 0) {
        invocation.usageError = "--discover writes a list and reads none: it does not go with --list";
    } else if (tcpOption->count() > 0 && !discover) {
        invocation.usageError = "--tcp goes with --discover";
    } else if (wake && names.empty()) {
        invocation.usageError = "--wake needs the names of the machines to wake";
    } else if (!wake && !names.empty()) {
        invocation.usageError = "unexpected argument \"" + names.front() + "\"";
    } else if (waitOption->count() > 0 && !wake && !wakeAll) {
        invocation.usageError = "--wait goes with --wake or --wake-all";
    }
    if (!invocation.usageError.empty()) return invocation;

    if (waitOption->count() > 0) {
        int seconds = 0;
        if (!IsWholeNumber(wait, &seconds)) {
            invocation.usageError = "--wait needs a whole number of seconds, not \"" + wait + "\"";
            return invocation;
        }
        if (seconds > kMaxWaitSeconds) {
            invocation.usageError = "--wait takes at most " + std::to_string(kMaxWaitSeconds) +
                                    " seconds (about 31 years), not \"" + wait + "\"";
            return invocation;
        }
        invocation.wake.waitSeconds = seconds;
    }
    if (discover) {
        const RangeReading reading = ReadDiscoveryRange(range);
        int port = 0;
        if (!reading.range) {
            invocation.usageError = reading.error;
        } else if (tcpOption->count() > 0 && (!IsWholeNumber(tcp, &port) || port < 1 || port > 65535)) {
            invocation.usageError = "--tcp needs a port from 1 to 65535, not \"" + tcp + "\"";
        } else {
            invocation.mode = Invocation::Mode::Discover;
            invocation.discovery = DiscoveryRequest{*reading.range, range, static_cast<std::uint16_t>(port)};
        }
        return invocation;
    }
    if (status) invocation.mode = Invocation::Mode::Status;
    if (check) invocation.mode = Invocation::Mode::Check;
    if (wake || wakeAll) {
        invocation.mode = Invocation::Mode::Wake;
        invocation.wake.all = wakeAll;
        invocation.wake.names = names;
    }
    return invocation;
}

int RunScript(const Invocation& invocation, Platform& console, Network& net, Pause& pause, std::ostream& out,
              std::ostream& err) {
    // Standard output is the answer a script reads; the probe's diagnostics
    // go with the other messages.
    const ScopedDiagnosticSink toErr([&err](std::string_view line) {
        err << line << '\n';
        err.flush();
    });
    if (invocation.mode == Invocation::Mode::Discover) return Discover(invocation.discovery, net, out, err);
    const ScriptCommand command = invocation.mode == Invocation::Mode::Status  ? ScriptCommand::Status
                                  : invocation.mode == Invocation::Mode::Check ? ScriptCommand::Check
                                                                               : ScriptCommand::Wake;
    return RunScriptCommand(command, invocation.wake, invocation.listFile.value_or(kDefaultListFile), console, net,
                            pause, out, err);
}

std::optional<int> RunCommandLine(const Invocation& invocation, const CommandLineSystem& system) {
    std::string usageError = invocation.usageError;
    switch (invocation.mode) {
    case Invocation::Mode::Help:
        system.out << UsageText(system.program, system.without);
        system.out.flush();
        return kExitOk;
    case Invocation::Mode::Version:
        system.out << VersionText(system.program);
        system.out.flush();
        return kExitOk;
    case Invocation::Mode::Window:
        if (system.without == WithoutOptions::OpensWindow) {
            if (usageError.empty()) return std::nullopt;
        } else if (usageError.empty()) {
            // Only a script command makes sense here; a script waiting on a
            // window nobody sees would hang.
            usageError = "give --status, --wake NAME..., --wake-all, --discover RANGE or --check (the window is "
                         "rousefleet.exe)";
        }
        break;
    case Invocation::Mode::Status:
    case Invocation::Mode::Wake:
    case Invocation::Mode::Discover:
    case Invocation::Mode::Check: break;
    }
    if (!usageError.empty()) {
        system.err << system.program << ": " << TerminalLines(usageError) << "\n\n" << UsageText(system.program, system.without);
        system.err.flush();
        return kExitUsage;
    }
    return RunScript(invocation, system.console, system.net, system.pause, system.out, system.err);
}

std::string UsageText(const std::string& program, WithoutOptions without) {
    const std::string withoutOptions =
        without == WithoutOptions::OpensWindow
            ? "Without options it opens the window on machines.txt in the current folder.\n"
            : "It runs one of --status, --wake, --wake-all or --discover; the window is\n"
              "rousefleet.exe.\n";
    return "Usage: " + program + " [options] [NAME...]\n"
           "Wakes the machines of a list with Wake-on-LAN and watches them come up.\n" + withoutOptions +
           "\n"
           "Options:\n"
           "  --list FILE     Use FILE instead of machines.txt.\n"
           "  --status        Probe every machine once and print it as awake, asleep or\n"
           "                  unknown (the probe could not ask).\n"
           "  --wake NAME...  Send the named machines their wake packets.\n"
           "  --wake-all      Send every machine its wake packet.\n"
           "  --wait SECONDS  After waking, probe the woken machines every 5 s until all\n"
           "                  answer or SECONDS have passed.\n"
           "  --discover RANGE\n"
           "                  Probe every address of RANGE (192.168.1.0/24, a /16 at\n"
           "                  most) and write a list of those that answer, with their\n"
           "                  MACs and names, on standard output.\n"
           "  --tcp PORT      With --discover: also count a TCP connection to PORT as an\n"
           "                  answer, and write tcp:PORT on each line.\n"
           "  --check         Send nothing; print where each machine's packet would go\n"
           "                  (its address, the cards it leaves by) and every reason\n"
           "                  found that it may not arrive, with what to change.\n"
           "  -h, --help      Show this help.\n"
           "  -v, --version   Show the version.\n"
           "  --              End of the options: what follows are names, even those\n"
           "                  that start with a dash.\n"
           "\n"
           "Exit status: 0 done, 1 list unreadable or without machines, 2 usage error,\n"
           "3 not every machine awake (or a packet not sent; with --discover, nothing\n"
           "answered; with --check, something found), 4 (--status, --discover) some\n"
           "machine could not be probed (unknown: see the README on allowing ping).\n";
}

std::string ProgramVersion() {
    return ROUSEFLEET_VERSION;
}

std::string VersionText(const std::string& program) {
    return program + " " + ProgramVersion() + "\n";
}
