/*
 * Turns the program's arguments into an Invocation and carries it out. One table, kOptions, drives
 * the registration with CLI11, the choice of the command and the usage text, while the rules on
 * which options go together are written by hand. A bad command line does not throw:
 * ParseCommandLine leaves the words in usageError, and RunCommandLine prints them with the usage.
 * RunCommandLine otherwise answers help or version itself, hands a script command to RunScript, or
 * returns no status, which tells the caller to open the window.
 */
#include "core/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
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
    // Empty text has no character to refuse and would pass as 0. On false, *value keeps what the
    // caller put there.
    if (text.empty()) return false;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = std::min(n * 10 + (c - '0'), kMaxWaitSeconds + 1);
    }
    *value = n;
    return true;
}

// What a script command needs to run.
struct ScriptSystem {
    // References only: the caller's objects must outlive the run.
    Platform& console;
    Network& net;
    Pause& pause;
    std::ostream& out;
    std::ostream& err;
};

using ScriptRun = int (*)(const Invocation&, const ScriptSystem&);

// The commands that read a list share this path and differ only in the ScriptCommand. The default
// file is filled in here, so until then an empty listFile still means that --list was not given.
int RunListCommand(ScriptCommand command, const Invocation& invocation, const ScriptSystem& s) {
    return RunScriptCommand(command, invocation.wake, invocation.listFile.value_or(kDefaultListFile), s.console,
                            s.net, s.pause, s.out, s.err);
}

int RunStatus(const Invocation& i, const ScriptSystem& s) { return RunListCommand(ScriptCommand::Status, i, s); }
int RunWake(const Invocation& i, const ScriptSystem& s) { return RunListCommand(ScriptCommand::Wake, i, s); }
int RunCheck(const Invocation& i, const ScriptSystem& s) { return RunListCommand(ScriptCommand::Check, i, s); }
int RunDiscover(const Invocation& i, const ScriptSystem& s) { return Discover(i.discovery, s.console, s.net, s.out, s.err); }

// Every option, in the usage's order. A row that runs is a script command;
// the others change one (--list, --wait, --tcp) or answer alone (--help,
// --version).
struct OptionRow {
    const char* flags;  // as CLI11 reads them; none for "--", which it knows
    const char* shown;  // at the usage's left
    // Decides how the row is registered with CLI11 and where Given::Has looks: at the option's
    // count or at the flag.
    bool takesValue;
    // For a script command, the mode that ParseCommandLine sets and by which RunScript finds the
    // row again. --wake and --wake-all share one. Window on the other rows chooses nothing.
    Invocation::Mode mode;
    // Null for a row that is no script command; the loops over the table test this to tell the two
    // apart.
    ScriptRun run;
    const char* help;  // its lines in the usage
};

using Mode = Invocation::Mode;

// A row's position is also its index in Given's arrays. Row() looks a row up by its whole flags
// text, so the help row is found as "-h,--help" and not as "--help"; renaming an option here means
// changing the literals passed to Has and Value too.
constexpr OptionRow kOptions[] = {
    {"--list", "--list FILE", true, Mode::Window, nullptr,
     "Use FILE instead of machines.txt. IP may be IPv4 or IPv6\n"
     "(fe80::1%eth0 with its card; woken by ff02::1). After\n"
     "NAME,MAC,IP a line may add tcp:PORT, wake:ADDR, port:N\n"
     "(the UDP port, 9 if none), password:SECRET (a SecureOn\n"
     "password, as a MAC or an IPv4 address) and via:ether or\n"
     "via:ether:IFACE (an Ethernet frame instead of a datagram;\n"
     "Linux, raw rights)."},
    {"--status", "--status", false, Mode::Status, RunStatus,
     "Probe every machine once and print it as awake, asleep or\n"
     "unknown (the probe could not ask)."},
    {"--wake", "--wake NAME...", false, Mode::Wake, RunWake, "Send the named machines their wake packets."},
    {"--wake-all", "--wake-all", false, Mode::Wake, RunWake, "Send every machine its wake packet."},
    {"--wait", "--wait SECONDS", true, Mode::Window, nullptr,
     "After waking, probe the woken machines every 5 s until all\n"
     "answer or SECONDS have passed."},
    {"--discover", "--discover RANGE", true, Mode::Discover, RunDiscover,
     "Probe every address of RANGE (192.168.1.0/24, a /16 at\n"
     "most) and write a list of those that answer, with their\n"
     "MACs and names, on standard output. RANGE may also be a\n"
     "card (eth0, or ff02::1%eth0): the IPv6 machines on its\n"
     "link that answer an echo to the group ff02::1."},
    {"--tcp", "--tcp PORT", true, Mode::Window, nullptr,
     "With --discover: also count a TCP connection to PORT as an\n"
     "answer, and write tcp:PORT on each line."},
    {"--check", "--check", false, Mode::Check, RunCheck,
     "Send nothing; print where each machine's packet would go\n"
     "(its address and port, or an Ethernet frame, the cards it\n"
     "leaves by, whether with a password) and every reason found\n"
     "that it may not arrive, with what to change."},
    {"-h,--help", "-h, --help", false, Mode::Help, nullptr, "Show this help."},
    {"-v,--version", "-v, --version", false, Mode::Version, nullptr, "Show the version."},
    {nullptr, "--", false, Mode::Window, nullptr,
     "End of the options: what follows are names, even those\n"
     "that start with a dash."},
};

constexpr std::size_t kOptionCount = std::size(kOptions);

// Throws when no row has these flags: a slip in a literal of this code, not in what the user
// typed.
const OptionRow& Row(std::string_view flags) {
    for (const OptionRow& row : kOptions)
        if (row.flags && row.flags == flags) return row;
    throw std::logic_error("no option " + std::string(flags));
}

// Pointer arithmetic, so the row must be an element of kOptions itself; a copy would give a
// meaningless index.
std::size_t IndexOf(const OptionRow& row) { return static_cast<std::size_t>(&row - kOptions); }

// The long name: "--help" of "-h,--help".
std::string_view LongName(const OptionRow& row) {
    // Not for the "--" row, whose flags are null. In "-h,--help" the comma is at 2, so the name
    // starts at 3; in "--list" there is none, and npos + 1 wraps to 0, which keeps the whole text.
    const std::string_view flags = row.flags;
    return flags.substr(flags.rfind(',') + 1);
}

// "a, b or c", of the script commands' long names (with their operands,
// as the usage shows them, if `withOperands`), then `more`.
std::string Listed(bool withOperands, std::vector<std::string> more, std::string_view lastJoin) {
    std::vector<std::string> names;
    for (const OptionRow& row : kOptions)
        if (row.run) names.push_back(withOperands ? std::string(row.shown) : std::string(LongName(row)));
    names.insert(names.end(), more.begin(), more.end());
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The separator goes before each name but the first, and the last name gets the joining
        // word: "--status, --wake, --wake-all, --discover and --check".
        if (i > 0) text += i + 1 == names.size() ? std::string(" ") + std::string(lastJoin) + " " : ", ";
        text += names[i];
    }
    return text;
}

// What the command line gave, row by row of kOptions.
struct Given {
    // CLI11 writes into these elements and into the flags and names by reference, so a Given must
    // not be copied or moved between registration and parsing.
    std::array<std::string, kOptionCount> values;
    std::array<bool, kOptionCount> flags{};
    // Owned by the CLI::App, so they are valid only as long as it lives. The entry of the "--" row
    // stays null.
    std::array<CLI::Option*, kOptionCount> options{};
    std::vector<std::string> names;

    // A flag as CLI11 set it ("--check=false" is none); an option once given.
    bool Has(const OptionRow& row) const {
        const std::size_t i = IndexOf(row);
        return row.takesValue ? options[i]->count() > 0 : flags[i];
    }
    bool Has(std::string_view flags) const { return Has(Row(flags)); }
    const std::string& Value(std::string_view flags) const { return values[IndexOf(Row(flags))]; }
};

// The usage error of options that do not go together; empty if they do.
std::string Mismatch(const Given& given) {
    // The first rule broken is the one reported. Rows are counted, not modes, so --wake together
    // with --wake-all is refused although both mean Mode::Wake.
    int commands = 0;
    for (const OptionRow& row : kOptions)
        if (row.run && given.Has(row)) ++commands;
    const bool discover = given.Has("--discover"), wake = given.Has("--wake");
    // Past this point at most one script command is given, which the later tests and
    // ParseCommandLine rely on.
    if (commands > 1) return Listed(false, {}, "and") + " exclude each other";
    if (discover && given.Has("--list")) return "--discover writes a list and reads none: it does not go with --list";
    if (given.Has("--tcp") && !discover) return "--tcp goes with --discover";
    if (wake && given.names.empty()) return "--wake needs the names of the machines to wake";
    // Also catches a bare name with no command, and names after --wake-all.
    if (!wake && !given.names.empty()) return "unexpected argument \"" + given.names.front() + "\"";
    if (given.Has("--wait") && !wake && !given.Has("--wake-all")) return "--wait goes with --wake or --wake-all";
    return {};
}

// The seconds of --wait into `invocation`, or its usage error.
void ReadWait(const std::string& wait, Invocation& invocation) {
    int seconds = 0;
    // A sign, a decimal point or a unit is refused, as in "2.5" or "5s", because each character
    // must be a digit.
    if (!IsWholeNumber(wait, &seconds)) {
        invocation.usageError = "--wait needs a whole number of seconds, not \"" + wait + "\"";
    } else if (seconds > kMaxWaitSeconds) {
        invocation.usageError = "--wait takes at most " + std::to_string(kMaxWaitSeconds) +
                                " seconds (about 31 years), not \"" + wait + "\"";
    } else {
        invocation.wake.waitSeconds = seconds;
    }
}

// --discover's range and --tcp's port into `invocation`, or the usage error.
void ReadDiscovery(const Given& given, Invocation& invocation) {
    const std::string& range = given.Value("--discover");
    const std::string& tcp = given.Value("--tcp");
    const DiscoveryReading reading = ReadDiscoveryTarget(range);
    // Stays 0 without --tcp, and the request then carries 0. No given port can be mistaken for
    // that, since 0 is refused below.
    int port = 0;
    // The range is judged before the port, so when both are wrong the message is about the range.
    if (!reading.range && !reading.card) {
        invocation.usageError = reading.error;
    } else if (reading.card && given.Has("--tcp")) {
        invocation.usageError = "--tcp goes with a range, not with discovery on a card";
    } else if (given.Has("--tcp") && (!IsWholeNumber(tcp, &port) || port < 1 || port > 65535)) {
        invocation.usageError = "--tcp needs a port from 1 to 65535, not \"" + tcp + "\"";
    } else {
        // Reached only with a valid target and port, so the cast to 16 bits loses nothing. Of
        // range and card, the one not read is passed on as an empty default.
        invocation.mode = Mode::Discover;
        invocation.discovery =
            DiscoveryRequest{reading.range.value_or(Ipv4Range{}), range, static_cast<std::uint16_t>(port), reading.card.value_or("")};
    }
}

// A script reads its answer from standard output: an answer cut short (a
// full disk under "> machines.txt", a closed pipe) is a failure, whatever
// the command found.
int Written(int status, const CommandLineSystem& system) {
    // A stream that failed stays failed, so this also notices a write that went wrong long before
    // the flush.
    if (system.out.flush()) return status;
    system.err << system.program << ": could not write to standard output\n";
    system.err.flush();
    return kExitOutputLost;
}

}  // namespace

// The first argument is taken as the program's name, not as an option. Checks run from the general
// to the particular: syntax, help and version, unknown options, options that clash, and only then
// the values. So "--wait x" without --wake is told where --wait belongs, not that x is no number.
Invocation ParseCommandLine(const std::vector<std::string>& arguments) {
    Invocation invocation;
    Given given;
    CLI::App app;
    app.set_help_flag();  // ours, below: its text is ours too
    // Unknown options are collected instead of thrown, so that they can be reported below in this
    // program's own words, and so that --help still answers beside one.
    app.allow_extras();
    for (const OptionRow& row : kOptions) {
        if (!row.flags) continue;
        const std::size_t i = IndexOf(row);
        given.options[i] = row.takesValue ? app.add_option(row.flags, given.values[i])
                                          : app.add_flag(row.flags, given.flags[i]);
        // An option given twice is no error; the last one counts, so "--list a --list b" reads b.
        given.options[i]->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    app.add_option("NAME", given.names)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    // CLI11 skips the first element as the program's name, so there has to be one.
    if (argv.empty()) argv.push_back("rousefleet");
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        invocation.usageError = error.what();
        return invocation;
    }
    // Help wins over version, and both win over clashing options. A syntax error, such as --list
    // without its value, has already returned above.
    for (const Mode answer : {Mode::Help, Mode::Version}) {
        for (const OptionRow& row : kOptions) {
            if (row.mode != answer || !row.flags || !given.Has(row)) continue;
            invocation.mode = answer;
            return invocation;
        }
    }
    std::vector<std::string> extra = app.remaining();
    // "--" ends the options (what follows went to the names) and is kept
    // among the extras; any later "--" is a name.
    extra.erase(std::remove(extra.begin(), extra.end(), "--"), extra.end());
    if (!extra.empty()) {
        invocation.usageError = "unknown option \"" + extra.front() + "\"";
        return invocation;
    }
    if (given.Has("--list")) invocation.listFile = given.Value("--list");
    // Has to come before the mode is chosen below, which counts on there being no second command.
    invocation.usageError = Mismatch(given);
    if (!invocation.usageError.empty()) return invocation;
    if (given.Has("--wait")) ReadWait(given.Value("--wait"), invocation);
    if (!invocation.usageError.empty()) return invocation;
    // ReadDiscovery sets the mode itself, and only on success, so the loop below is not for this
    // command.
    if (given.Has("--discover")) {
        ReadDiscovery(given, invocation);
        return invocation;
    }
    // At most one row matches, save that none does when the window is wanted; the mode then keeps
    // its initial value.
    for (const OptionRow& row : kOptions)
        if (row.run && given.Has(row)) invocation.mode = row.mode;
    invocation.wake.all = given.Has("--wake-all");
    if (invocation.mode == Mode::Wake) invocation.wake.names = given.names;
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
    // Takes the first row with this mode. For Wake that is the --wake row even after --wake-all,
    // which does no harm as both have the same run and invocation.wake tells them apart. Rows that
    // share a mode must therefore share their run.
    for (const OptionRow& row : kOptions)
        if (row.run && row.mode == invocation.mode) return row.run(invocation, {console, net, pause, out, err});
    // RunCommandLine settles the window, help and version modes before it calls this, so only
    // another caller could get here with one of them.
    throw std::logic_error("no script command asked for");
}

std::optional<int> RunCommandLine(const Invocation& invocation, const CommandLineSystem& system) {
    // A copy, because the window case below may add an error of its own.
    std::string usageError = invocation.usageError;
    switch (invocation.mode) {
    case Invocation::Mode::Help:
        system.out << UsageText(system.program, system.without);
        return Written(kExitOk, system);
    case Invocation::Mode::Version:
        system.out << VersionText(system.program);
        return Written(kExitOk, system);
    case Invocation::Mode::Window:
        // With an error to report, the window is not opened: control leaves the switch and reaches
        // the usage message.
        if (system.without == WithoutOptions::OpensWindow) {
            if (usageError.empty()) return std::nullopt;
        } else if (usageError.empty()) {
            // Only a script command makes sense here; a script waiting on a
            // window nobody sees would hang.
            usageError = "give " + Listed(true, {}, "or") + " (the window is rousefleet.exe)";
        }
        break;
    case Invocation::Mode::Status:
    case Invocation::Mode::Wake:
    case Invocation::Mode::Discover:
    case Invocation::Mode::Check: break;
    }
    if (!usageError.empty()) {
        // The error may quote an argument just as it was typed, so it goes through TerminalLines
        // first. All of this goes to err, so a script reading standard output gets nothing.
        system.err << system.program << ": " << TerminalLines(usageError) << "\n\n" << UsageText(system.program, system.without);
        system.err.flush();
        return kExitUsage;
    }
    return Written(RunScript(invocation, system.console, system.net, system.pause, system.out, system.err), system);
}

// The script commands followed by --help and --version, taken from the table so that a new row of
// either kind joins by itself.
std::string WindowlessOptions() {
    std::vector<std::string> answers;
    for (const OptionRow& row : kOptions)
        if (row.flags && (row.mode == Mode::Help || row.mode == Mode::Version)) answers.emplace_back(LongName(row));
    return Listed(false, answers, "and");
}

std::string UsageText(const std::string& program, WithoutOptions without) {
    const std::string withoutOptions =
        without == WithoutOptions::OpensWindow
            ? "Without options it opens the window on machines.txt in the current folder.\n"
            : "It runs one of " + Listed(false, {}, "or") + ";\nthe window is rousefleet.exe.\n";
    constexpr std::size_t kHelpColumn = 18;
    std::string options;
    for (const OptionRow& row : kOptions) {
        const std::string left = std::string("  ") + row.shown;
        // At least two spaces must part an option from its help. "--wait SECONDS" with its indent
        // is 16 wide and just fits with two; "--discover RANGE" is 18 wide, so its help starts on
        // the next line.
        options += left.size() + 2 <= kHelpColumn ? left + std::string(kHelpColumn - left.size(), ' ')
                                                  : left + "\n" + std::string(kHelpColumn, ' ');
        // Nothing wraps the help: its own line breaks are kept and each following line is indented
        // to the column, so a row's text must be broken by hand.
        for (const char c : std::string_view(row.help))
            options += c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, c);
        options += '\n';
    }
    // The exit statuses are spelled out here and not drawn from the kExit constants, so a change
    // to one needs a change to the other.
    return "Usage: " + program + " [options] [NAME...]\n"
           "Wakes the machines of a list with Wake-on-LAN and watches them come up.\n" + withoutOptions +
           "\n"
           "Options:\n" + options +
           "\n"
           "Exit status: 0 done, 1 list unreadable or without machines, 2 usage error,\n"
           "3 not every machine awake (or a packet not sent; with --discover, nothing\n"
           "answered; with --check, something found), 4 (--status, --discover) some\n"
           "machine could not be probed (unknown: see the README on allowing ping).\n";
}

std::string ProgramVersion() {
    // A macro that this file does not define; it must expand to something a std::string can be
    // made from.
    return ROUSEFLEET_VERSION;
}

std::string VersionText(const std::string& program) {
    return program + " " + ProgramVersion() + "\n";
}
