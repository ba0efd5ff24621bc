// The program's command line, run as a subprocess without any display: the
// Linux program, and on Windows rousefleet-cli.exe, which must behave the
// same. The lists name loopback addresses or no address at all, so nothing
// leaves the machine.
#ifdef _WIN32
#include "base/AnsiText.h"
#include "base/UniqueHandle.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

#ifdef _WIN32
// The name the program gives itself in its usage and version text, which the table below compares.
// The binary that is run comes from ROUSEFLEET_BINARY, so changing this name changes what is
// expected and not what is started.
constexpr const char* kProgram = "rousefleet-cli";
#else
// POSIX leaves it to the program to declare environ. Run reads it to hand the sanitizer settings
// on to the child.
extern char** environ;
constexpr const char* kProgram = "rousefleet";
#endif

namespace {

// What one run left behind. The status stays -1 when the program could not be started, which no
// row of the table expects, so a failed start cannot pass as a result.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Reads a whole file in binary mode, so that the comparisons see the program's own bytes. A file
// that cannot be opened gives an empty string and no error of its own.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string bytes = text.str();
#ifdef _WIN32
    // Standard output in text mode ends its lines with CR LF there.
    std::string lf;
    // Drops a CR only when an LF follows directly: "a\r\nb\rc" becomes "a\nb\rc". A lone CR stays,
    // so a stray one in the output still shows up in a comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) lf += bytes[i];
    bytes = std::move(lf);
#endif
    return bytes;
}

// One row of the table: the arguments, and what the exit status and the two streams must be. It is
// an aggregate filled by position, so a new field belongs at the end with a default, or the
// existing rows shift.
struct CommandCase {
    // Also becomes the test's name once its other characters are turned into underscores. Two
    // labels must therefore differ in more than punctuation, because GoogleTest refuses duplicate
    // names.
    const char* label;
    std::vector<std::string> args;
    int status;
    std::string out;  // expected within standard output ("" = nothing asked)
    std::string err;  // expected within standard error
    // When set, standard output must equal `out` exactly instead of merely containing it, so an
    // extra line there fails the test too.
    bool quietOut = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. Without it a failing row would be printed as raw bytes instead of its label.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.label; }

// The fixture for both kinds of test here: WithParamInterface gives the TEST_P its row, and the
// TEST_F tests use the same lists and Run but must not call GetParam, since they have no row.
class CommandLine : public TempDirTest, public testing::WithParamInterface<CommandCase> {
protected:
    // Writes the full set of lists for each test, so a row can name whichever it needs. The base
    // class goes first because Write and dir_ come from it. In these lists the broadcast address
    // is the first line that is not a comment, and each machine line is name, MAC, address.
    void SetUp() override {
        TempDirTest::SetUp();
        // "nowhere" has a good MAC and no usable address, so it can be woken (status 0) but not
        // asked (status 4). "bad mac" has just two octets, so waking it ends with status 3.
        Write("list.txt",
              "127.255.255.255\n"
              "nowhere,02:00:00:00:00:01,not-an-address\n"
              "bad mac,02:00,also-no-address\n");
        // A broadcast line and no machine: the file opens, yet --status, --wake-all and --check
        // have nobody to work on and end with status 1.
        Write("empty.txt", "127.255.255.255\n");
        // Several oddities in one list: a UTF-8 byte order mark before a comment, a tab inside a
        // name, a lone E9 byte that is not valid UTF-8, blanks around an address, and a G where a
        // MAC needs a hex digit.
        Write("odd.txt",
              "\xef\xbb\xbf#saved by Notepad\n"
              "127.255.255.255\n"
              "tab\there,02:00:00:00:00:01,not-an-address\n"
              "caf\xe9,02:00:00:00:00:02, 127.0.0.1 \n"
              "typo,02:00:00:00:00:5G,not-an-address\n");
        // 300 is beyond the 255 an address part can hold. The machine line itself is sound, so the
        // failure to wake "pc" can come from the broadcast line alone.
        Write("no-broadcast.txt", "300.1.2.3\npc,02:00:00:00:00:01,127.0.0.1\n");
        // Optional fields with capitals and with blanks around the colon, so both must be
        // recognised before their values are refused. 65536 is one past the highest port. Waking
        // "typo" still reports the bad port, since load messages cover the whole list.
        Write("fields.txt", "127.255.255.255\n"
                            "typo,02:00:00:00:00:01,127.0.0.1,WAKE:300.0.0.1\n"
                            "port,02:00:00:00:00:02,127.0.0.1, TCP : 65536\n");
        // Names no ANSI code page holds ("???.txt" once, on Windows).
        for (const char* name : {"\xd0\xbb\xd0\xb0\xd0\xb1.txt", "lab\xe2\x98\x85.txt"})
            Write(name, "127.255.255.255\nx,02:00:00:00:00:01,not-an-address\n");
        // A name that begins with a dash; the table passes it after "--", where it must be taken
        // as a name and not as an option.
        Write("dash.txt", "127.255.255.255\n-dash,02:00:00:00:00:01,127.0.0.1\n");
        Write("here.txt", "127.255.255.255\nthis-host,02:00:00:00:00:01,127.0.0.1\n");
        // ESC ] 0 ; ... BEL retitles a terminal, ESC [ 2 J and U+009B 2 J clear it.
        Write("escapes.txt", "127.255.255.255\n"
                             "\x1b]0;owned\x07pc,02:00:00:00:00:01,\x1b[2Jnowhere\xc2\x9b" "2J\n"
                             "csi\xc2\x9b" "2J,02:00,127.0.0.1\n");
        // As Notepad's "Unicode" saves it, and the same without its mark.
        std::string unicode;
        // Follows each ASCII character with a zero byte, which is UTF-16 little endian: 'p'
        // becomes 70 00. The braces matter: std::string{c, '\0'} is two characters, while
        // parentheses would mean c copies of a zero byte.
        for (const char c : std::string("127.255.255.255\r\npc,02:00:00:00:00:01,127.0.0.1\r\n"))
            unicode += std::string{c, '\0'};
        // FF FE is the little-endian byte order mark. The two files differ in nothing else, so
        // they show that the mark decides between a list that is read and one refused for its zero
        // bytes.
        Write("unicode.txt", "\xff\xfe" + unicode);
        Write("unmarked.txt", unicode);
        // Not UTF-8 (the comment's e acute in Windows-1252): an ANSI list.
        Write("ansi.txt", "#caf\xe9\n127.255.255.255\npc,02:00:00:00:00:01,127.0.0.1\n");
        // One name on two lines with different MACs and addresses: legal to load, but --check must
        // report it and end with status 3.
        Write("twins.txt", "127.255.255.255\npc,02:00:00:00:00:01,127.0.0.1\npc,02:00:00:00:00:02,127.0.0.2\n");
    }
    // Runs the program in the test's folder with no display in its
    // environment.
    Ran Run(const std::vector<std::string>& args) {
        // Both streams go to files and not to pipes, so the wait below cannot hang on a full pipe
        // that nobody reads. The child is given no working directory and inherits this process's,
        // which is what lets the rows name their lists by relative path.
        const std::string out = (dir_ / "out").string(), err = (dir_ / "err").string();
        Ran ran;
#ifdef _WIN32
        // The build names the program by its Unix path; Wine sees it on Z:.
        std::string binary = ROUSEFLEET_BINARY;
        // For example /b/x.exe becomes Z:/b/x.exe here and Z:\\b\\x.exe after the next loop. A
        // path that does not begin with a slash keeps its start.
        if (!binary.empty() && binary.front() == '/') binary = "Z:" + binary;
        for (char& c : binary)
            if (c == '/') c = '\\';
        std::wstring line = L"\"" + WideFromAnsi(binary) + L"\"";
        // Arguments travel as wide text, so names outside the ANSI code page arrive whole. They
        // are quoted but not escaped: an argument holding a double quote or ending in a backslash
        // would be split wrongly, so new cases must avoid both.
        for (const std::string& a : args) line += L" \"" + WideFromText(a) + L"\"";
        // The TRUE makes the two file handles inheritable. Together with the TRUE passed to
        // CreateProcessW it is what lets the child write to them.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // CREATE_ALWAYS empties the file a former run left, so a test that runs the program
        // several times reads the output of the latest run alone.
        UniqueHandle outFile(::CreateFileA(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                                           nullptr));
        UniqueHandle errFile(::CreateFileA(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                                           nullptr));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // Without this flag Windows ignores the three handles set below and the output would never
        // reach the files.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outFile.Get();
        startup.hStdError = errFile.Get();
        PROCESS_INFORMATION process{};
        // CreateProcessW may write into the command line, hence the modifiable buffer from data().
        // With no application name given, the program is taken from the first quoted part of the
        // line.
        if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
            ::WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = 0;
            ::GetExitCodeProcess(process.hProcess, &code);
            // The cast turns a crash code into a negative number: C0000005 hex becomes
            // -1073741819, which no row expects.
            ran.status = static_cast<int>(code);
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        } else {
            // The status is still -1 here. The reason goes into err because the tests print that
            // stream when an expectation fails.
            ran.err = "the test could not start the program: error " + std::to_string(::GetLastError());
            return ran;
        }
        // Our own write handles are closed before Slurp opens the files by name.
        outFile.Reset();
        errFile.Reset();
#else
        std::vector<std::string> argvText = {ROUSEFLEET_BINARY};
        argvText.insert(argvText.end(), args.begin(), args.end());
        // posix_spawn wants an array of modifiable pointers ending in a null one. They point into
        // argvText, so they are taken after its last insertion; growing the vector later would
        // leave them dangling.
        std::vector<char*> argv;
        for (auto& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The environment is built from nothing instead of filtered, so DISPLAY and
        // WAYLAND_DISPLAY are absent even when the tests run on a desktop, and the locale is the
        // same everywhere.
        std::vector<std::string> envText = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            // rfind with position 0 can match at the very start only, so this is a prefix test.
            // The sanitizer options pass through so that an instrumented build runs with the
            // settings given to the tests.
            if (var.rfind("ASAN_OPTIONS=", 0) == 0 || var.rfind("UBSAN_OPTIONS=", 0) == 0) envText.push_back(var);
        }
        std::vector<char*> env;
        for (auto& e : envText) env.push_back(e.data());
        env.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // The child opens these as its descriptors 1 and 2 before the program starts. O_TRUNC
        // clears what an earlier run in the same test wrote.
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        // posix_spawn returns an error number instead of setting errno, so 0 means started. On
        // failure the status keeps its -1. The program is found by its path, not through PATH.
        if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), env.data()) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            // Death by a signal is reported as a shell does it: signal 11 gives 139, well away
            // from the statuses 0 to 4 that the rows expect.
            ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&files);
#endif
        ran.out = Slurp(out);
        ran.err = Slurp(err);
        return ran;
    }
};

// Runs one row. Each expectation prints the stream it looked at, and the status check prints both,
// since a wrong status is usually explained by the error text.
TEST_P(CommandLine, ExitsWithItsStatusAndSaysWhatItShould) {
    const CommandCase& c = GetParam();
    const Ran ran = Run(c.args);
    EXPECT_EQ(ran.status, c.status) << "out: " << ran.out << "\nerr: " << ran.err;
    EXPECT_NE(ran.out.find(c.out), std::string::npos) << ran.out;
    EXPECT_NE(ran.err.find(c.err), std::string::npos) << ran.err;
    if (c.quietOut) {
        EXPECT_EQ(ran.out, c.out);
    }
}

// The rows fix the meaning of the exit statuses: 0 for done; 1 for a list that is missing, has no
// machines or is no text; 2 for a wrong command line, an unknown name or an unknown card; 3 when a
// wake, a wait, a discovery or a check did not come out well; 4 when --status has a machine it
// could not ask.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLine,
    testing::Values(
        CommandCase{"help", {"--help"}, 0, std::string("Usage: ") + kProgram + " [options] [NAME...]", ""},
        CommandCase{"help names --check", {"--help"}, 0, "\n  --check         Send nothing;", ""},
        CommandCase{"version", {"--version"}, 0, std::string(kProgram) + " 1.0.0.0\n", "", true},
        CommandCase{"unknown option", {"--bogus"}, 2, "", "unknown option \"--bogus\"", true},
        CommandCase{"usage follows a usage error", {"--bogus"}, 2, "", std::string("Usage: ") + kProgram, true},
        CommandCase{"two modes", {"--status", "--wake-all"}, 2, "", "exclude each other", true},
        CommandCase{"wake without names", {"--wake"}, 2, "", "needs the names", true},
        CommandCase{"a stray argument", {"stray"}, 2, "", "unexpected argument \"stray\"", true},
        CommandCase{"wait alone", {"--wait", "5"}, 2, "", "--wait goes with", true},
        CommandCase{"wait that is no number", {"--wake-all", "--wait", "soon"}, 2, "", "not \"soon\"", true},
        CommandCase{"negative wait", {"--wake-all", "--wait", "-1"}, 2, "", "whole number", true},
        CommandCase{"a wait past the bound", {"--wake-all", "--wait", "1234567890"}, 2, "",
                    "--wait takes at most 999999999 seconds", true},
        CommandCase{"status without a list", {"--status"}, 1, "", "Could not open the filemachines.txt", true},
        CommandCase{"status on a missing list", {"--status", "--list", "missing.txt"}, 1, "",
                    "Could not open the filemissing.txt", true},
        // They could not be asked: unknown, not asleep, and the load says
        // which machine it is; the probe's own line stays.
        CommandCase{"status of machines whose address is no address",
                    {"--status", "--list", "list.txt"},
                    4,
                    "nowhere\tnot-an-address\tunknown\nbad mac\talso-no-address\tunknown\n",
                    "usage: not-an-address IP address",
                    true},
        CommandCase{"a machine whose address is no address is named at load",
                    {"--status", "--list", "list.txt"},
                    4,
                    "",
                    "The address of nowhere (\"not-an-address\") is not an IPv4 address: it cannot be probed and "
                    "shows as unknown.\n",
                    false},
        CommandCase{"a WAKE: field in capitals is a wake: field",
                    {"--wake", "typo", "--list", "fields.txt"},
                    3,
                    "",
                    "The wake address of typo (\"300.0.0.1\") is not an IPv4 address: its wake packet will not be "
                    "sent.\nThe tcp: field of port (\"65536\") is not a port from 1 to 65535: it is probed by ping "
                    "alone.\nMP failed to 02:00:00:00:00:01 (typo: its wake: field is not an address)\n",
                    true},
        CommandCase{"a list named in Cyrillic", {"--status", "--list", "\xd0\xbb\xd0\xb0\xd0\xb1.txt"}, 4,
                    "x\tnot-an-address\tunknown\n", "", true},
        CommandCase{"a list named with a star", {"--status", "--list", "lab\xe2\x98\x85.txt"}, 4,
                    "x\tnot-an-address\tunknown\n", "", true},
        CommandCase{"a missing list is named as given", {"--status", "--list", "\xd0\xbb\xd0\xb0\xd0\xb1-missing.txt"},
                    1, "", "Could not open the file\xd0\xbb\xd0\xb0\xd0\xb1-missing.txt", true},
        CommandCase{"two dashes end the options", {"--list", "dash.txt", "--wake", "--", "-dash"}, 0, "", "", true},
        CommandCase{"an option after two dashes is a name",
                    {"--list", "dash.txt", "--wake", "--", "--status"},
                    2,
                    "",
                    "no machine named \"--status\"",
                    true},
        // Full-width dashes (U+FF0D) only look like options: a wrapper that
        // refuses names starting with "-" must not be bypassed by them.
        CommandCase{"full-width dashes are no option",
                    {"--list", "list.txt", "--wake", "nowhere", "\xef\xbc\x8d\xef\xbc\x8dwait", "0"},
                    2,
                    "",
                    "no machine named \"\xef\xbc\x8d\xef\xbc\x8dwait\"",
                    true},
        CommandCase{"full-width dashes are no command", {"\xef\xbc\x8d\xef\xbc\x8dstatus"}, 2, "",
                    "unexpected argument \"\xef\xbc\x8d\xef\xbc\x8dstatus\"", true},
        // Full-width "pc" is not "pc", though an ANSI code page would write
        // it so by best fit.
        CommandCase{"a look-alike name wakes nobody",
                    {"--wake", "\xef\xbd\x90\xef\xbd\x83", "--list", "ansi.txt"},
                    2,
                    "",
#ifdef _WIN32
                    "no machine named \"\xef\xbd\x90\xef\xbd\x83\" in the list\nrousefleet: the list is not "
                    "UTF-8, and its code page cannot write this name",
#else
                    "no machine named \"\xef\xbd\x90\xef\xbd\x83\" in the list\n",
#endif
                    true},
        CommandCase{"a UTF-16 list", {"--wake", "pc", "--list", "unicode.txt"}, 0, "", "", true},
        CommandCase{"zero bytes without a UTF-16 mark", {"--wake", "pc", "--list", "unmarked.txt"}, 1, "",
                    "holds zero bytes, so it is no text list", true},
        CommandCase{"status of nobody", {"--status", "--list", "empty.txt"}, 1, "", "no machines in empty.txt", true},
        CommandCase{"wake all of nobody", {"--wake-all", "--list", "empty.txt"}, 1, "", "no machines in empty.txt",
                    true},
        CommandCase{"a name with a tab keeps the line at three fields",
                    {"--status", "--list", "odd.txt"},
                    4,
                    "tab\\there\tnot-an-address\tunknown\n",
                    ""},
        CommandCase{"a name that is not UTF-8 is matched on its bytes", {"--wake", "caf\xe9", "--list", "odd.txt"}, 0,
                    "", "", true},
        CommandCase{"a MAC typo sends nothing", {"--wake", "typo", "--list", "odd.txt"}, 3, "",
                    "MAC format error 02:00:00:00:00:5G\nMP failed to 02:00:00:00:00:5G (typo: not a MAC address)\n",
                    true},
        CommandCase{"a broadcast line that is no address", {"--wake", "pc", "--list", "no-broadcast.txt"}, 3, "",
                    "The broadcast line \"300.1.2.3\" is not an IPv4 address (four numbers 0-255 with dots): no wake "
                    "packet will be sent.\nMP failed to 02:00:00:00:00:01 (pc: the list's broadcast line is not an "
                    "address)\n",
                    true},
        CommandCase{"an unknown name", {"--wake", "nowhere", "printer", "--list", "list.txt"}, 2, "",
                    "no machine named \"printer\"", true},
        CommandCase{"wake by name", {"--wake", "nowhere", "--list", "list.txt"}, 0, "", "", true},
        CommandCase{"a malformed MAC", {"--wake", "bad mac", "--list", "list.txt"}, 3, "",
                    "MAC format error 02:00\nMP failed to 02:00 (bad mac: not a MAC address)\n", true},
        // Control bytes, C0 and C1, are escaped alike on both streams: in
        // fields, load messages, failure lines and the probe's line.
        CommandCase{"status escapes control bytes in its fields",
                    {"--status", "--list", "escapes.txt"},
                    4,
                    "\\x1b]0;owned\\x07pc\t\\x1b[2Jnowhere\\xc2\\x9b" "2J\tunknown\n",
                    "usage: \\x1b[2Jnowhere\\xc2\\x9b" "2J IP address\n"},
        CommandCase{"a load message escapes them",
                    {"--status", "--list", "escapes.txt"},
                    4,
                    "",
                    // The address text, beyond ASCII, keeps its direction to itself.
                    "The address of \\x1b]0;owned\\x07pc (\"\xe2\x81\xa8\\x1b[2Jnowhere\\xc2\\x9b" "2J\xe2\x81\xa9\") is "
                    "not an IPv4 address"},
        CommandCase{"a failure line escapes them",
                    {"--wake", "csi\xc2\x9b" "2J", "--list", "escapes.txt"},
                    3,
                    "",
                    "MP failed to 02:00 (csi\\xc2\\x9b" "2J: not a MAC address)\n",
                    true},
        CommandCase{"an unknown name escapes them",
                    {"--wake", "\x1b[2Jwho", "--list", "escapes.txt"},
                    2,
                    "",
                    "no machine named \"\\x1b[2Jwho\"",
                    true},
        CommandCase{"wake all on a missing list", {"--wake-all", "--list", "missing.txt"}, 1, "",
                    "Could not open the filemissing.txt", true},
        CommandCase{"a range wider than a /16", {"--discover", "10.0.0.0/8"}, 2, "", "wider than a /16", true},
        CommandCase{"a range that is no range", {"--discover", "10.0.0.0"}, 2, "", "needs a range such as", true},
        CommandCase{"tcp without discovery", {"--status", "--tcp", "22"}, 2, "", "--tcp goes with --discover", true},
        CommandCase{"a group other than all nodes", {"--discover", "ff02::2%lo"}, 2, "", "ff02::1%eth0", true},
        CommandCase{"all nodes without its card", {"--discover", "ff02::1"}, 2, "", "ff02::1%eth0", true},
        CommandCase{"tcp with discovery on a card", {"--discover", "lo", "--tcp", "22"}, 2, "",
                    "--tcp goes with a range, not with discovery on a card", true},
        CommandCase{"a card that is none", {"--discover", "rf-no-such-card"}, 2, "",
                    "rf-no-such-card is none of this computer's network cards", true},
        CommandCase{"discovery reads no list", {"--discover", "127.0.0.0/30", "--list", "list.txt"}, 2, "",
                    "does not go with --list", true},
        CommandCase{"a port out of range", {"--discover", "127.0.0.0/30", "--tcp", "65536"}, 2, "", "1 to 65535",
                    true},
        // Loopback answers but is this computer: a comment, not a machine
        // with a made-up MAC, and nothing wakeable answered.
        CommandCase{"discovering this machine", {"--discover", "127.0.0.1/32"}, 3,
                    "\n#127.0.0.1 is this computer itself: it is not written as a machine\n",
                    "nothing wakeable in 127.0.0.1/32 answered", false},
        CommandCase{"wait for what cannot be asked", {"--wake", "nowhere", "--wait", "0", "--list", "list.txt"}, 3,
                    "nowhere\tnot-an-address\tunknown after 0 s\n", "", true},
        CommandCase{"check a list of this machine", {"--check", "--list", "here.txt"}, 0,
                    "this-host 127.0.0.1 02:00:00:00:00:01: to 127.255.255.255 port 9 by ", ""},
        CommandCase{"check says the end", {"--check", "--list", "here.txt"}, 0, "Checked 1 machine: nothing found.\n",
                    ""},
        CommandCase{"check finds a name on two lines", {"--check", "--list", "twins.txt"}, 3,
                    "its name is on 2 lines (127.0.0.1, 127.0.0.2): --wake pc wakes all 2 of them", ""},
        CommandCase{"check and wake", {"--check", "--wake-all"}, 2, "", "exclude each other", true},
        CommandCase{"check of nobody", {"--check", "--list", "empty.txt"}, 1, "", "no machines in empty.txt", true},
        CommandCase{"check on a missing list", {"--check", "--list", "missing.txt"}, 1, "",
                    "Could not open the filemissing.txt", true}),
    [](const testing::TestParamInfo<CommandCase>& info) {
        // GoogleTest allows letters, digits and underscores in a test name, so "help names
        // --check" becomes "help_names___check".
        std::string name = info.param.label;
        // The cast to unsigned char is needed because isalnum is undefined for the negative values
        // a plain char may hold.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A list deeper than the 260 characters of Windows' old path limit, which
// the manifest lifts (the resource is compiled into the program run here).
TEST_F(CommandLine, AListDeeperThan260CharactersIsRead) {
    std::filesystem::path deep;
    // Six folders of fifty letters, from a's to f's. With separators and "/list.txt" that is 6 *
    // 50 + 5 + 9 = 314 characters before dir_ is even counted, while each single name stays below
    // the usual limit of 255.
    for (int level = 0; level < 6; ++level) deep /= std::string(50, static_cast<char>('a' + level));
    std::filesystem::create_directories(dir_ / deep);
    const std::string path = (deep / "list.txt").string();
    Write(path, "127.255.255.255\npc,02:00:00:00:00:01,127.0.0.1\n");
    // Guards the premise: with a shorter path the run below would succeed and prove nothing about
    // long ones.
    ASSERT_GT((dir_ / deep / "list.txt").string().size(), 260u);
    const Ran ran = Run({"--wake", "pc", "--list", (dir_ / deep / "list.txt").string()});
    EXPECT_EQ(ran.status, 0) << ran.err;
#ifdef _WIN32
    // This test's own program has no such manifest: it takes the tree down
    // by "\\?\" names, deepest first. Wine may still hold the list for a
    // moment after the program ends (as TearDown waits for): try again until
    // the tree is gone, for as long as TearDown would.
    const std::wstring deepest = L"\\\\?\\" + (dir_ / deep).wstring();
    // The first folder of the tree, the one of a's. It can be removed only once all below it is
    // gone, so its absence alone tells the loop that the work is done.
    const std::wstring top = L"\\\\?\\" + (dir_ / *deep.begin()).wstring();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each round starts again at the deepest folder and ignores the results of the single calls: a
    // folder that is already gone or not yet empty just fails, and the check of the top folder
    // decides.
    for (;;) {
        std::wstring at = deepest;
        ::DeleteFileW((at + L"\\list.txt").c_str());
        for (int level = 0; level < 6; ++level) {
            ::RemoveDirectoryW(at.c_str());
            // Cuts the last name off, so the next step removes the parent. Six steps go from the
            // f's up to the a's; what is left after the sixth is the test's own folder, which is
            // not removed here.
            at.resize(at.rfind(L'\\'));
        }
        // The deadline is looked at after an attempt, so at least one is made, and a file that
        // stays held ends the loop instead of hanging the test.
        if (::GetFileAttributesW(top.c_str()) == INVALID_FILE_ATTRIBUTES ||
            std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
#endif
}

#ifdef _WIN32
// "/?" is the Windows way to ask for help; after "--" it is a name. (One
// run per test: Wine may still hold the first run's files.)
TEST_F(CommandLine, SlashQuestionMarkIsHelpOnWindows) {
    const Ran help = Run({"/?"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: rousefleet-cli [options] [NAME...]"), std::string::npos) << help.out;
}

// list.txt has no machine of this name, so status 2 with the name in the message shows that it was
// looked up. Taken as help it would have ended with 0.
TEST_F(CommandLine, SlashQuestionMarkAfterTwoDashesIsAName) {
    const Ran name = Run({"--list", "list.txt", "--wake", "--", "/?"});
    EXPECT_EQ(name.status, 2);
    EXPECT_NE(name.err.find("no machine named \"/?\""), std::string::npos) << name.err;
}
#endif

// The console program on Windows opens no window, and its help must not
// say it does.
// Whatever the list holds, no control byte of it reaches a terminal.
TEST_F(CommandLine, NoControlByteOfAListReachesEitherStream) {
    // These modes reach the different places that print list text: the status fields and probe
    // lines, the wake failures, and the findings of --check. The exit status is left out on
    // purpose of the expectations here; the streams are what counts.
    const std::vector<std::vector<std::string>> runs = {{"--status", "--list", "escapes.txt"},
                                                        {"--wake-all", "--list", "escapes.txt"},
                                                        {"--check", "--list", "escapes.txt"}};
    for (const auto& args : runs) {
        const Ran ran = Run(args);
        for (const std::string* stream : {&ran.out, &ran.err}) {
            // ESC and BEL are looked for as single bytes. U+009B is looked for below as its UTF-8
            // pair C2 9B, because a 9B byte alone can also be the tail of a harmless character.
            for (const char bad : {'\x1b', '\x07'})
                EXPECT_EQ(stream->find(bad), std::string::npos) << args.front() << ": " << *stream;
            EXPECT_EQ(stream->find("\xc2\x9b"), std::string::npos) << args.front() << ": " << *stream;
        }
    }
}

// Kept out of the table because the text differs by platform and one expectation is that a phrase
// is absent, which a row cannot express. On Windows the help must name rousefleet.exe, the program
// with the window.
TEST_F(CommandLine, HelpSaysWhatHappensWithoutOptions) {
    const Ran ran = Run({"--help"});
    EXPECT_EQ(ran.status, 0);
#ifdef _WIN32
    EXPECT_EQ(ran.out.find("opens the window"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("rousefleet.exe"), std::string::npos) << ran.out;
#else
    EXPECT_NE(ran.out.find("Without options it opens the window"), std::string::npos) << ran.out;
#endif
}

}  // namespace
