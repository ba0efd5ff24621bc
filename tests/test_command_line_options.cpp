// The command line, read and run the same on every system.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <streambuf>

#include "CoreFixtures.h"
#include "core/CommandLine.h"
#include "core/Commands.h"

// Each row's arguments go through ParseCommandLine and the Invocation that comes back is compared
// field by field. A row that expects a usage error checks its text and nothing else, so the
// Mode::Window written in those rows is never compared.
TEST(CommandLineOptions, AreReadAsEveryProgramReadsThem) {
    using Mode = Invocation::Mode;
    // The initialisers go by position, so a member put in the middle shifts the values of every
    // row. The last member, all, has a default, which lets a row stop after its wait.
    const struct {
        const char* label;
        std::vector<std::string> args;
        Mode mode;
        std::string error;  // within the usage error; "" for none
        // nullopt means that no --list was given, which is not the same as a list with an empty
        // name.
        std::optional<std::string> list;
        // The names in the order given, with the options between them taken out: "--wake a --list
        // l b" leaves {"a", "b"}.
        std::vector<std::string> names;
        // nullopt means no --wait at all, while 0 is a wait that was asked for; the row "a wait of
        // nought" keeps the two apart.
        std::optional<int> wait;
        bool all = false;
    } cases[] = {
        {"nothing: the window", {}, Mode::Window, "", std::nullopt, {}, std::nullopt},
        {"the window on a list", {"--list", "lab.txt"}, Mode::Window, "", "lab.txt", {}, std::nullopt},
        {"help", {"--help"}, Mode::Help, "", std::nullopt, {}, std::nullopt},
        {"short help", {"-h"}, Mode::Help, "", std::nullopt, {}, std::nullopt},
        {"version", {"-v"}, Mode::Version, "", std::nullopt, {}, std::nullopt},
        {"status", {"--status", "--list", "l"}, Mode::Status, "", "l", {}, std::nullopt},
        {"wake names around an option", {"--wake", "a", "--list", "l", "b"}, Mode::Wake, "", "l", {"a", "b"},
         std::nullopt},
        {"names are bytes", {"--wake", "caf\xe9"}, Mode::Wake, "", std::nullopt, {"caf\xe9"}, std::nullopt},
        {"wake all with a wait", {"--wake-all", "--wait", "120"}, Mode::Wake, "", std::nullopt, {}, 120, true},
        {"a wait of nought", {"--wake", "a", "--wait", "0"}, Mode::Wake, "", std::nullopt, {"a"}, 0},
        {"check", {"--check", "--list", "l"}, Mode::Check, "", "l", {}, std::nullopt},
        {"check and status", {"--check", "--status"}, Mode::Window, "exclude each other", std::nullopt, {},
         std::nullopt},
        {"check with a wait", {"--check", "--wait", "5"}, Mode::Window, "--wait goes with", std::nullopt, {},
         std::nullopt},
        {"an unknown option", {"--bogus"}, Mode::Window, "unknown option \"--bogus\"", std::nullopt, {}, std::nullopt},
        {"two modes", {"--status", "--wake-all"}, Mode::Window, "exclude each other", std::nullopt, {}, std::nullopt},
        {"wake without names", {"--wake"}, Mode::Window, "needs the names", std::nullopt, {}, std::nullopt},
        {"a stray argument", {"stray"}, Mode::Window, "unexpected argument \"stray\"", std::nullopt, {}, std::nullopt},
        {"wait alone", {"--wait", "5"}, Mode::Window, "--wait goes with", std::nullopt, {}, std::nullopt},
        {"a wait that is no number", {"--wake-all", "--wait", "soon"}, Mode::Window, "not \"soon\"", std::nullopt, {},
         std::nullopt},
        {"a negative wait", {"--wake-all", "--wait=-1"}, Mode::Window, "whole number", std::nullopt, {}, std::nullopt},
        // A whole number, but past the bound: it was told it was none.
        {"a wait past the bound", {"--wake-all", "--wait", "1234567890"}, Mode::Window,
         "--wait takes at most 999999999 seconds (about 31 years), not \"1234567890\"", std::nullopt, {},
         std::nullopt},
        {"the longest wait", {"--wake-all", "--wait", "999999999"}, Mode::Wake, "", std::nullopt, {}, 999999999, true},
        {"leading zeros", {"--wake-all", "--wait", "00000000042"}, Mode::Wake, "", std::nullopt, {}, 42, true},
        {"a list without its file", {"--list"}, Mode::Window, "--list", std::nullopt, {}, std::nullopt},
        // "--" was an unknown option: a name that starts with a dash could
        // not be woken.
        {"two dashes end the options", {"--wake", "--", "-dash", "--list"}, Mode::Wake, "", std::nullopt,
         {"-dash", "--list"}, std::nullopt},
        {"options before two dashes still count", {"--list", "l", "--wake", "a", "--", "-b"}, Mode::Wake, "", "l",
         {"a", "-b"}, std::nullopt},
        {"two dashes and nothing after", {"--status", "--"}, Mode::Status, "", std::nullopt, {}, std::nullopt},
        {"a name after two dashes still needs --wake", {"--", "-dash"}, Mode::Window, "unexpected argument \"-dash\"",
         std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The parser takes the first element for the program's name, as in argv. Without it a
        // row's own first option would be passed over.
        std::vector<std::string> args = {"rousefleet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Invocation got = ParseCommandLine(args);
        if (c.error.empty()) {
            EXPECT_EQ(got.usageError, "") << c.label;
        } else {
            // A part of the message is enough, so the wording around it may change; the whole
            // message is printed when the part is missing.
            EXPECT_NE(got.usageError.find(c.error), std::string::npos) << c.label << ": " << got.usageError;
            // What the other fields hold after a usage error is left open here.
            continue;
        }
        EXPECT_EQ(got.mode, c.mode) << c.label;
        EXPECT_EQ(got.listFile, c.list) << c.label;
        EXPECT_EQ(got.wake.names, c.names) << c.label;
        EXPECT_EQ(got.wake.waitSeconds, c.wait) << c.label;
        EXPECT_EQ(got.wake.all, c.all) << c.label;
    }
    EXPECT_NE(UsageText("rousefleet-cli").find("Usage: rousefleet-cli [options] [NAME...]"), std::string::npos);
    EXPECT_NE(UsageText("rousefleet").find("opens the window"), std::string::npos);
    // The find must fail this time: a program that needs a command must not promise a window. The
    // call above, without the second argument, gets the text that does.
    EXPECT_EQ(UsageText("rousefleet-cli", WithoutOptions::NeedsCommand).find("opens the window"), std::string::npos);
    EXPECT_EQ(VersionText("rousefleet"), "rousefleet " + ProgramVersion() + "\n");
}

// The commands were listed by hand in each text, and the console
// program's usage left out --check.
TEST(CommandLineOptions, EveryTextNamesEveryScriptCommand) {
    // A new command is checked in the three texts once it is added here as well.
    const std::string commands[] = {"--status", "--wake", "--wake-all", "--discover", "--check"};
    const struct {
        const char* label;
        std::string text;
    } texts[] = {
        {"the window program's usage", UsageText("rousefleet")},
        {"the console program's usage", UsageText("rousefleet-cli", WithoutOptions::NeedsCommand)},
        {"the window program's hand-off", WindowlessOptions()},
    };
    // Named whole: "--wake" inside "--wake-all" does not count.
    const auto names = [](const std::string& text, const std::string& option) {
        // The search goes on one character after each hit. In "--wake-all, --wake" the hit at 0 is
        // followed by a dash and refused; the next, at 12, ends at 18, the end of the text, and
        // counts.
        for (std::size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
            const std::size_t end = at + option.size();
            // A dash, letter or digit after the hit means that it is the start of a longer option.
            // The cast is needed because isalnum is undefined for negative values, which bytes
            // above 0x7f become where char is signed.
            if (end == text.size() || (text[end] != '-' && !std::isalnum(static_cast<unsigned char>(text[end]))))
                return true;
        }
        return false;
    };
    for (const auto& t : texts)
        for (const std::string& command : commands)
            EXPECT_TRUE(names(t.text, command)) << t.label << " lacks " << command << ":\n" << t.text;
    EXPECT_NE(UsageText("rousefleet-cli", WithoutOptions::NeedsCommand)
                  .find("It runs one of --status, --wake, --wake-all, --discover or --check;\n"
                        "the window is rousefleet.exe.\n"),
              std::string::npos);
    // Compared whole, so the order, the commas and the "and" before the last option are fixed too.
    EXPECT_EQ(WindowlessOptions(), "--status, --wake, --wake-all, --discover, --check, --help and --version");
    // The help's column: an option too wide for it stands on its own line.
    const std::string usage = UsageText("rousefleet");
    // Two blanks, the 14 characters of "--wake NAME..." and two more blanks put the description at
    // column 18. "--discover RANGE" has 16 characters and would leave no gap, so its description
    // moves to the next line, at the same column.
    EXPECT_NE(usage.find("\n  --wake NAME...  Send the named machines their wake packets.\n"), std::string::npos);
    EXPECT_NE(usage.find("\n  --discover RANGE\n                  Probe every address of RANGE"), std::string::npos);
}

#ifdef ROUSEFLEET_MAN_PAGE
// The man page is written by hand: an option added to the table and not to
// the page would go undocumented in the package.
TEST(CommandLineOptions, TheManPageNamesEveryOptionOfTheUsage) {
    std::ifstream file(ROUSEFLEET_MAN_PAGE);
    // Stops the test here, since an unopened file would read as an empty page and report every
    // option as missing.
    ASSERT_TRUE(file) << ROUSEFLEET_MAN_PAGE;
    // The brackets around the first iterator are needed: without them the line would declare a
    // function named page.
    const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string usage = UsageText("rousefleet");
    std::size_t options = 0;
    // Two blanks before the dashes mark an option in the usage's column; an option named within a
    // sentence after a single blank is passed over.
    for (std::size_t at = usage.find("  --"); at != std::string::npos; at = usage.find("  --", at + 1)) {
        // Starts just after the two dashes and runs to the end of the name. For "  --wake NAME" at
        // 0, end goes from 4 to 8, and the six characters from 2 on are "--wake".
        std::size_t end = at + 4;
        while (end < usage.size() && (std::isalnum(static_cast<unsigned char>(usage[end])) || usage[end] == '-')) ++end;
        std::string roff;
        // The page writes each dash as a backslash and a dash, so "--wake-all" is looked for as
        // "\-\-wake\-all".
        for (const char c : usage.substr(at + 2, end - at - 2)) roff += c == '-' ? std::string("\\-") : std::string(1, c);
        ++options;
        EXPECT_NE(page.find(roff), std::string::npos) << usage.substr(at + 2, end - at - 2) << " is not in the man page";
    }
    // Keeps the test from passing on nothing: if the usage's layout changed and the search above
    // found no option, the loop would have checked none.
    EXPECT_GE(options, 8u) << usage;
}
#endif

// Help, version and usage errors were written out by each program's main.
TEST(RunCommandLine, AnswersHelpVersionAndUsageErrorsForEveryProgram) {
    // An expected text is compared with the start of its stream; an empty one means that the
    // stream must stay empty.
    const struct {
        const char* label;
        std::vector<std::string> args;
        WithoutOptions without;
        std::optional<int> status;  // nothing: the window is to be opened
        std::string out;            // at the start of standard output
        std::string err;            // at the start of standard error
    } cases[] = {
        {"help", {"--help"}, WithoutOptions::OpensWindow, kExitOk, "Usage: prog [options]", ""},
        {"version", {"-v"}, WithoutOptions::NeedsCommand, kExitOk, "prog " + ProgramVersion() + "\n", ""},
        {"a usage error, the usage beneath", {"--bogus"}, WithoutOptions::OpensWindow, kExitUsage, "",
         "prog: unknown option \"--bogus\"\n\nUsage: prog"},
        {"the window", {"--list", "l"}, WithoutOptions::OpensWindow, std::nullopt, "", ""},
        {"no window to open", {"--list", "l"}, WithoutOptions::NeedsCommand, kExitUsage, "",
         "prog: give --status, --wake NAME..., --wake-all, --discover RANGE or --check"},
        {"a script command", {"--wake", "nobody", "--list", "/nonexistent/list.txt"}, WithoutOptions::NeedsCommand,
         kExitUnreadableList, "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"prog"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // New fakes and streams for each row, so that nothing written or sent by one row is seen
        // by the next.
        FakePlatform console;
        FakeNetwork net;
        FakePause pause;
        std::ostringstream out, err;
        const std::optional<int> status =
            RunCommandLine(ParseCommandLine(args), {"prog", c.without, console, net, pause, out, err});
        // Two empty optionals are equal, but an empty one differs from 0: "open the window" cannot
        // pass for a program that ended well.
        EXPECT_EQ(status, c.status) << c.label;
        // Cut to the expected length, so help need not be written out in full. Output shorter than
        // expected is compared whole and fails.
        EXPECT_EQ(out.str().substr(0, c.out.size()), c.out) << c.label;
        EXPECT_EQ(err.str().substr(0, c.err.size()), c.err) << c.label;
        // With nothing expected the cut above leaves two empty strings, which are equal whatever
        // was written; the whole stream has to be looked at.
        if (c.out.empty()) {
            EXPECT_EQ(out.str(), "") << c.label;
        }
        if (c.err.empty()) {
            EXPECT_EQ(err.str(), "") << c.label;
        }
    }
}

namespace {

// Standard output on a full disk, or a pipe whose reader has gone: nothing
// written arrives.
class RefusingBuffer : public std::streambuf {
protected:
    // The buffer has no room of its own, so each single character comes here, and eof tells the
    // stream that it was lost.
    int_type overflow(int_type) override { return traits_type::eof(); }
    // None of the characters taken: the stream sees fewer than it handed over and marks itself as
    // failed.
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

}  // namespace

// "rousefleet --discover ... > machines.txt" on a full disk once left half
// a list and said 0: a script went on with it.
TEST(RunCommandLine, AnAnswerThatCouldNotBeWrittenIsAFailure) {
    // The process number in the name keeps test runs at the same time from sharing a file.
    const std::string list = (std::filesystem::temp_directory_path() /
                              ("rousefleet-unwritten-" + std::to_string(::getpid()) + ".txt"))
                                 .string();
    // The unnamed stream closes at the end of this statement, so the list is complete on disk
    // before a command reads it.
    std::ofstream(list, std::ios::binary) << "127.255.255.255\npc,02:00:00:00:00:01,127.0.0.1\n";
    const struct {
        const char* label;
        std::vector<std::string> args;
    } cases[] = {
        {"help", {"--help"}},
        {"version", {"--version"}},
        {"status", {"--status", "--list", list}},
        {"check", {"--check", "--list", list}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"prog"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        FakePlatform console;
        FakeNetwork net;
        // The list's one machine answers, so --status has nobody asleep to report and would not
        // fail on that account.
        net.answering = {"127.0.0.1"};
        FakePause pause;
        RefusingBuffer refusing;
        // The buffer is declared first and so outlives the stream that writes to it.
        std::ostream out(&refusing);
        std::ostringstream err;
        const std::optional<int> status =
            RunCommandLine(ParseCommandLine(args), {"prog", WithoutOptions::NeedsCommand, console, net, pause, out, err});
        EXPECT_EQ(status, kExitOutputLost) << c.label;
        // Standard error still works here, so the reason can be told there.
        EXPECT_NE(err.str().find("prog: could not write to standard output"), std::string::npos)
            << c.label << ": " << err.str();
    }
    // After the loop, because the status and check rows read the same file. The checks above do
    // not end the test when they fail, so this line is still reached.
    std::filesystem::remove(list);
}
