// Start-up before any window: finding, asking for, reading and probing the
// list, and the program's flow from building the window to its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "CoreFixtures.h"
#include "FakeNetwork.h"
#include "FakePlatform.h"
#include "ListFixtures.h"
#include "TempDir.h"
#include "base/ErrorText.h"
#include "base/Diagnostics.h"
#include "core/CycleRunner.h"
#include "core/StartUp.h"
#include "net/testsupport/TwoProbeRule.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Tests the way from finding a machine list to a filled window and an exit status, with the
// system, the network and the window replaced by fakes. A typical test writes a list into the
// temporary directory, scripts what the fakes will answer, runs LoadMachines, StartUp, LoadInto or
// RunWindowProgram, and compares the returned table, states or failure with what the fakes
// recorded. LoadMachines takes its probe as a callback, while the other three take a FakeNetwork.
// Lists are mostly named by relative path, so the tests need that directory to be the current one.
class ListFileTest : public TempDirTest {
protected:
    // GoogleTest builds a new fixture object for each test, so the recorded messages start empty.
    // Tests that loop over cases make a local FakePlatform instead, so that one case's messages do
    // not count in the next.
    FakePlatform platform_;
};

// Probe double: hosts in `answering` always answer, those in `firstOnly`
// answer once; every call is recorded.
struct ScriptedProbe {
    std::vector<std::string> answering, firstOnly;
    // Serves as the log the tests compare and also as the memory that tells a first probe from a
    // second one.
    std::vector<std::string> calls;
    // The returned function holds a pointer to this object, so the ScriptedProbe must outlive it
    // and must not be moved while it is in use.
    ProbeOne AsProbe() {
        return [this](const std::string& ip) {
            // Has to be worked out before the push below: afterwards the address would always be
            // found, and a host in firstOnly would never answer at all.
            const bool seen = std::count(calls.begin(), calls.end(), ip) > 0;
            calls.push_back(ip);
            if (std::count(answering.begin(), answering.end(), ip)) return true;
            return !seen && std::count(firstOnly.begin(), firstOnly.end(), ip) > 0;
        };
    }
    // Turns the one-address probe into the batch form LoadMachines takes: it pulls out the
    // addresses, lets ProbeEachTwice apply the rule and gives one answer per target in the same
    // order. It yields only Answered or Silent, so machines that could not be asked are tested
    // through FakeNetwork.
    LoadProbe AsBatch() {
        return [this](const std::vector<ProbeTarget>& targets) {
            std::vector<std::string> ips;
            for (const auto& target : targets) ips.push_back(target.ip);
            std::vector<ProbeAnswer> answers;
            for (const bool answered : ProbeEachTwice(AsProbe(), ips))
                answers.push_back(answered ? ProbeAnswer::Answered : ProbeAnswer::Silent);
            return answers;
        };
    }
};

// The three hosts stand for the three outcomes of the rule: two answers make a machine awake,
// silence at the first probe makes it asleep, and one answer followed by silence makes it asleep
// too.
TEST_F(ListFileTest, LoadsDefaultFileAndProbesEachMachineByTheTwoProbeRule) {
    Write("machines.txt", "#net\n10.1.2.255\nup,00:00:00:00:00:01,10.0.0.1\n"
                          "down,00:00:00:00:00:02,10.0.0.2\nflaky,00:00:00:00:00:03,10.0.0.3\n");
    // This list is what the fake reports as existing and is set apart from the file on disk, so a
    // test can also claim a file that is not there.
    platform_.existing = {"machines.txt"};
    ScriptedProbe probe{{"10.0.0.1"}, {"10.0.0.3"}, {}};

    const LoadResult loaded = LoadMachines(platform_, probe.AsBatch());
    ASSERT_FALSE(loaded.failure);
    const MachineTable& table = loaded.table;

    EXPECT_TRUE(platform_.messages.empty());
    EXPECT_EQ(platform_.dialogRuns, 0);
    // A silent host gets no second probe; each machine is done before the next.
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.3"}));
    ASSERT_EQ(table.machineCount(), 3);
    ASSERT_EQ(table.machines.size(), 3u);
    // An assertion that stops the test, because the indexing below would read past the end of a
    // shorter vector.
    ASSERT_EQ(loaded.states.size(), 3u);
    EXPECT_TRUE(loaded.states[0].awake);
    EXPECT_FALSE(loaded.states[1].awake);
    // This host answered its first probe, so the result shows that a single answer is not enough.
    EXPECT_FALSE(loaded.states[2].awake);
    EXPECT_EQ(table.broadcastText, "10.1.2.255");
    EXPECT_EQ(table.broadcastAddress, (Ipv4Bytes{10, 1, 2, 255}));
}

// A carriage return left at the end of a line would become part of the last field, so the fields,
// the broadcast text and the probed addresses are each checked for it.
TEST_F(ListFileTest, CrLfAndLfFilesGiveTheSameTable) {
    const std::string lf = "#c\n127.255.255.255\na,m1,127.0.0.1\nb,m2,127.0.0.2\n";
    std::string crlf;
    // Both branches must give a std::string, as a bare char and a string literal have no common
    // type.
    for (char c : lf) crlf += c == '\n' ? "\r\n" : std::string(1, c);
    MachineTable tables[2];
    std::vector<MachineState> states[2];
    for (int i = 0; i < 2; ++i) {
        Write("machines.txt", i == 0 ? lf : crlf);
        platform_.existing = {"machines.txt"};
        // Made anew for each pass, so the calls of the LF load are not remembered during the CRLF
        // load.
        ScriptedProbe probe{{"127.0.0.2"}, {}, {}};
        LoadResult loaded = LoadMachines(platform_, probe.AsBatch());
        tables[i] = std::move(loaded.table);
        states[i] = std::move(loaded.states);
    }
    EXPECT_EQ(FieldsOf(tables[0].machines), FieldsOf(tables[1].machines));
    EXPECT_EQ(tables[0].broadcastText, tables[1].broadcastText);
    EXPECT_TRUE(states[1].at(1).awake);
}

// The byte 0x1A ends the text wherever it stands: the machine before it is kept, and the
// well-formed line after it must not appear in the table.
TEST_F(ListFileTest, LinesAfterEndOfFileByteAreNotRead) {
    Write("machines.txt", "b\na,m,i\n\x1a\nlost,m,i\n");
    platform_.existing = {"machines.txt"};
    ScriptedProbe probe;
    const MachineTable table = LoadMachines(platform_, probe.AsBatch()).table;
    EXPECT_EQ(FieldsOf(table.machines), (std::vector<Fields>{{"a", "m", "i"}}));
}

// An empty file still counts as a list that was found, so the user is not asked for another one.
// The broadcast text stays empty and its address all zeros.
TEST_F(ListFileTest, EmptyFileGivesEmptyTableWithoutMessageOrProbe) {
    Write("machines.txt", "");
    platform_.existing = {"machines.txt"};
    ScriptedProbe probe;
    const MachineTable table = LoadMachines(platform_, probe.AsBatch()).table;
    EXPECT_TRUE(platform_.messages.empty());
    EXPECT_TRUE(probe.calls.empty());
    EXPECT_EQ(table.machineCount(), 0);
    EXPECT_TRUE(table.broadcastText.empty());
    EXPECT_EQ(table.broadcastAddress, (Ipv4Bytes{0, 0, 0, 0}));
}

// With nothing marked as existing, the loader first says which file it needs, then opens the
// dialog once and reads the picked path. A successful pick must not ask the program to terminate.
TEST_F(ListFileTest, MissingDefaultFileAsksAndReadsThePickedOne) {
    const auto picked = Write("elsewhere.list", "1.2.3.255\npc,m,127.0.0.9\n");
    platform_.dialogAnswers = {picked};
    ScriptedProbe probe;
    const MachineTable table = LoadMachines(platform_, probe.AsBatch()).table;
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"machines.txt needed"});
    EXPECT_EQ(platform_.dialogRuns, 1);
    EXPECT_EQ(platform_.terminateRequests, 0);
    EXPECT_EQ(FieldsOf(table.machines), (std::vector<Fields>{{"pc", "m", "127.0.0.9"}}));
    EXPECT_EQ(table.broadcastAddress, (Ipv4Bytes{1, 2, 3, 255}));
}

// Paths are kept as the dialog and the arguments give them in UTF-8; on
// Windows they once went through the ANSI code page and "лаб.txt" became
// "???.txt", which could not be opened.
TEST_F(ListFileTest, ListsNamedOutsideTheAnsiCodePageOpen) {
    // The names are spelled as UTF-8 bytes, so the test does not depend on the encoding of this
    // source. One is Cyrillic, the other ends its stem with U+2605, a star.
    for (const std::string name : {"\xd0\xbb\xd0\xb0\xd0\xb1.txt", "lab\xe2\x98\x85.txt"}) {
        FakePlatform platform;
        platform.dialogAnswers = {Write(name, "1.2.3.255\npc,m,127.0.0.9\n")};
        ScriptedProbe probe;
        const LoadResult picked = LoadMachines(platform, probe.AsBatch());
        EXPECT_FALSE(picked.failure) << name;
        EXPECT_EQ(FieldsOf(picked.table.machines), (std::vector<Fields>{{"pc", "m", "127.0.0.9"}})) << name;
        // The same file is opened by name as well, the way a path from the arguments arrives. No
        // platform is passed here, so this route has no dialog to fall back on.
        const LoadResult named = LoadListFile(name, probe.AsBatch());
        EXPECT_FALSE(named.failure) << name;
        EXPECT_EQ(named.table.machines.size(), 1u) << name;
    }
}

// Both ways of ending up without a list give the same kind of failure, and no probe may have been
// sent by then.
TEST_F(ListFileTest, FailuresToFindAListEndWithStatusOne) {
    const struct {
        const char* label;
        std::optional<std::string> dialogAnswer;
        // A cancelled dialog leaves no path to report, so the default name is used. Otherwise it
        // is the path the user picked.
        std::string failedPath;
        // Only the cancelled dialog asks the program to terminate. A picked file that fails to
        // open is reported through the returned failure alone.
        int terminateRequests;
    } cases[] = {
        {"dialog cancelled", std::nullopt, "machines.txt", 1},
        {"picked file cannot be opened", "/nonexistent/dir/list.txt", "/nonexistent/dir/list.txt", 0},
    };
    for (const auto& c : cases) {
        FakePlatform platform;
        platform.dialogAnswers = {c.dialogAnswer};
        ScriptedProbe probe;
        const LoadResult loaded = LoadMachines(platform, probe.AsBatch());
        // Stops the test here, since the lines below dereference the failure.
        ASSERT_TRUE(loaded.failure) << c.label << ": a table was loaded";
        EXPECT_EQ(loaded.failure->status, 1) << c.label;
        EXPECT_EQ(loaded.failure->message, "Could not open the file" + c.failedPath) << c.label;
        // The entry shows the failure; the loader has asked for the list only.
        EXPECT_EQ(platform.messages, std::vector<std::string>{"machines.txt needed"}) << c.label;
        EXPECT_EQ(platform.terminateRequests, c.terminateRequests) << c.label;
        EXPECT_TRUE(probe.calls.empty()) << c.label;
    }
}

// Whatever bytes the file holds, the loader ends with a table or with a
// failure and status 1: never a crash or a hang. Zero bytes without a
// UTF-16 mark make no list ("\xff\xfe" first would be that mark).
TEST_F(ListFileTest, HostileFilesLoadOrFailCleanly) {
    // Each line is 30 bytes, which makes a list of about 30 MB whose machines must all arrive in
    // the table.
    std::string millionLines = "127.255.255.255\n";
    for (int i = 0; i < 1000000; ++i) millionLines += "m,aa:bb:cc:dd:ee:ff,127.0.0.1\n";
    // The name is followed by 100,000 further fields. The line must still count as one machine,
    // with the surplus fields neither splitting it nor making it unreadable.
    std::string commas = "b\nname";
    for (int i = 0; i < 100000; ++i) commas += ",x";
    const struct {
        const char* label;
        std::string content;
        std::size_t machines;
        // Counted in bytes of the text as kept, whether or not it is an address: the two invalid
        // bytes count 2, and the line of 50 << 20 letters counts 52,428,800.
        std::size_t broadcastLength;
        Ipv4Bytes address;
        // Defaults to false so that only the row with zero bytes has to name it.
        bool fails = false;
    } cases[] = {
        {"NUL bytes", "1.2.3.4\n\0a,\0m,\0i\n"s, 0, 0, {0, 0, 0, 0}, true},
        {"invalid UTF-8", "\xff\xff\n\xc3,\x80,\xed\xa0\x80\n", 1, 2, {0, 0, 0, 0}},
        {"a byte-order mark is skipped", "\xef\xbb\xbf" "10.0.0.255\na,m,i\n", 1, 10, {10, 0, 0, 255}},
        {"CR-only line ends make one line", "b\ra,m,i\rc,n,9.8.7.6\r", 0, 7, {9, 8, 7, 6}},
        {"0x1A first", "\x1a" "10.0.0.255\na,m,i\n", 0, 0, {0, 0, 0, 0}},
        {"one 50 MB line", std::string(50 << 20, 'x'), 0, 50u << 20, {0, 0, 0, 0}},
        {"a million machine lines", millionLines, 1000000, 15, {127, 255, 255, 255}},
        {"100,000 commas on a line", commas, 1, 1, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Write("machines.txt", c.content);
        FakePlatform platform;
        platform.existing = {"machines.txt"};
        // A plain stub instead of ScriptedProbe, which searches its whole call log at each probe
        // and would take quadratic time over a million machines.
        const LoadResult loaded = LoadMachines(platform, [](const std::vector<ProbeTarget>& ips) {
            return std::vector<ProbeAnswer>(ips.size(), ProbeAnswer::Silent);
        });
        const MachineTable& table = loaded.table;
        EXPECT_EQ(loaded.failure.has_value(), c.fails) << c.label;
        if (loaded.failure) {
            EXPECT_EQ(loaded.failure->status, 1) << c.label;
        }
        // Also checked for the failing row, where it shows that no half-read table is handed back
        // beside the failure.
        EXPECT_EQ(table.machines.size(), c.machines) << c.label;
        EXPECT_EQ(table.broadcastText.size(), c.broadcastLength) << c.label;
        EXPECT_EQ(table.broadcastAddress, c.address) << c.label;
        EXPECT_TRUE(platform.messages.empty()) << c.label;
    }
}

// Each of these paths can be named or seems to exist, yet holds no readable list. The loader must
// come back with a failure instead of blocking or trying to take in the content.
TEST_F(ListFileTest, PickedFilesThatCannotBeReadEndWithStatusOne) {
    fs::create_directory(dir_ / "folder");
    // An ordinary open of a FIFO for reading waits until someone writes to it, so a loader that
    // simply opened the picked path could hang on this row.
    const WaitingPipe pipe(dir_ / "pipe");
    ASSERT_TRUE(pipe.Made());
    // The size is 2 to the power 40 bytes, one tebibyte, made by resizing an empty file. The ull
    // suffix is needed because the shift does not fit in an int.
    Resize(Write("huge", ""), 1ull << 40);
    // The default file that was there for the existence test and is gone
    // when it is read.
    const struct {
        const char* label;
        // The last row lists machines.txt here although the test never writes it, so the existence
        // test succeeds and the open that follows fails.
        std::vector<std::string> existing;
        std::optional<std::string> picked;
        std::string failedPath;
    } cases[] = {
        {"a directory picked", {}, (dir_ / "folder").string(), (dir_ / "folder").string()},
        {"a FIFO picked", {}, pipe.Path(), pipe.Path()},
        {"a terabyte of holes picked", {}, (dir_ / "huge").string(), (dir_ / "huge").string()},
        {"default file vanished after the existence test", {"machines.txt"}, std::nullopt, "machines.txt"},
    };
    for (const auto& c : cases) {
        FakePlatform platform;
        platform.existing = c.existing;
        platform.dialogAnswers = {c.picked};
        const LoadResult loaded = LoadMachines(platform, [](const std::vector<ProbeTarget>& ips) {
            return std::vector<ProbeAnswer>(ips.size(), ProbeAnswer::Answered);
        });
        ASSERT_TRUE(loaded.failure) << c.label << ": a table was loaded";
        EXPECT_EQ(loaded.failure->status, 1) << c.label;
        EXPECT_EQ(loaded.failure->message, "Could not open the file" + c.failedPath) << c.label;
    }
}

// --- Start-up -------------------------------------------------------------------

class StartUpTest : public TempDirTest {
protected:
    FakePlatform platform_;
    // Shared by the cases of a loop where the network's behaviour does not vary. Tests whose cases
    // need different answers or cards build a local FakeNetwork.
    FakeNetwork net_;
};

// A network that fails to start is reported but is no failure of the load: the list is read, both
// machines are handed to the probe in list order, and the answer of the second is used.
TEST_F(StartUpTest, NetworkThatCannotStartIsToldOnceAndTheListStillLoads) {
    Write("machines.txt", "127.255.255.255\na,m,127.0.0.1\nb,m,127.0.0.2\n");
    platform_.existing = {"machines.txt"};
    net_.startOk = false;
    net_.answering = {"127.0.0.2"};
    const LoadResult loaded = StartUp(platform_, net_);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"winsock init failed"});
    ASSERT_FALSE(loaded.failure);
    ASSERT_EQ(loaded.table.machines.size(), 2u);
    EXPECT_TRUE(loaded.states.at(1).awake);
    EXPECT_EQ(net_.probedAtStart, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
}

// A broadcast line that is no address once sent packets to wherever its
// lenient reading pointed (300.1.2.3 went to 44.1.2.3). Now it is told once
// at load, the machines load as usual, and nothing is sent anywhere.
TEST_F(StartUpTest, ABroadcastLineThatIsNoAddressIsToldOnceAndTheMachinesStillLoad) {
    // A complaint about the broadcast line depends on the machines, not on the line alone: it
    // comes only if some machine would need that address. A machine with its own wake: address or
    // with an IPv6 address does not.
    const struct {
        const char* label;
        std::string list;
        // Speaks of the broadcast line alone, so it stays true in the rows where only a machine's
        // wake: field is wrong.
        bool valid;
        // All address problems of a load share one message, joined by line breaks. The last row
        // therefore expects a single string that names three machines.
        std::vector<std::string> messages;
    } cases[] = {
        {"an address", "10.0.0.255\na,m,127.0.0.1\n", true, {}},
        {"a part over 255", "300.1.2.3\na,m,127.0.0.1\n", false,
         {"The broadcast line \"300.1.2.3\" is not an IPv4 address (four numbers 0-255 with dots): "
          "no wake packet will be sent."}},
        {"a blank line", "\na,m,127.0.0.1\n", false,
         {"The broadcast line \"\" is not an IPv4 address (four numbers 0-255 with dots): no wake packet will be sent."}},
        {"no machines, nothing to send and nothing said", "10.0.255\n", false, {}},
        {"every machine has its own address", "10.0.255\na,m,127.0.0.1,wake:127.0.0.255\n", false, {}},
        {"a wake: field that names no address", "10.0.0.255\na,m,127.0.0.1,wake:127.0.0.256\n", true,
         {"The wake address of a (\"127.0.0.256\") is not an IPv4 address: its wake packet will not be sent."}},
        // IPv6 machines' packets go to the all-nodes group: the line is not
        // missed, and a list of them alone may leave it out.
        {"IPv6 machines alone, no broadcast line", "a,m,fd00::1\nb,m,fe80::2%eth0\n", false, {}},
        {"IPv6 machines under a broken line", "300.1.2.3\na,m,fd00::1\n", false, {}},
        {"an IPv4 machine among them still needs it", "a,m,fd00::1\nb,m,127.0.0.1\n", false,
         {"The broadcast line \"\" is not an IPv4 address (four numbers 0-255 with dots): no wake packet will be sent."}},
        {"an IPv6 wake: field that names no address", "10.0.0.255\na,m,fd00::1,wake:2001:db8::1%eth0\n", true,
         {"The wake address of a (\"2001:db8::1%eth0\") is an IPv6 address with a zone it does not need (only "
          "fe80:: ones take one): its wake packet will not be sent."}},
        {"an IPv6 address that names no machine", "z,m,fd00::9\na,m,::ffff:127.0.0.1\nb,m,ff02::1%eth0\nc,m,fd00::1::2\n", false,
         {"The address of a (\"::ffff:127.0.0.1\") is an IPv4 address written as IPv6 (write the IPv4 address "
          "itself): it cannot be probed and shows as unknown.\n"
          "The address of b (\"ff02::1%eth0\") is no machine's IPv6 address (a group, or ::): it cannot be probed "
          "and shows as unknown.\n"
          "The address of c (\"fd00::1::2\") is not an IPv6 address: it cannot be probed and shows as unknown."}},
    };
    for (const auto& c : cases) {
        Write("machines.txt", c.list);
        FakePlatform platform;
        platform.existing = {"machines.txt"};
        const LoadResult loaded = StartUp(platform, net_);
        ASSERT_FALSE(loaded.failure) << c.label;
        EXPECT_EQ(platform.messages, c.messages) << c.label;
        EXPECT_EQ(loaded.table.broadcastValid, c.valid) << c.label;
        if (!c.valid) {
            EXPECT_EQ(loaded.table.broadcastAddress, (Ipv4Bytes{0, 0, 0, 0})) << c.label;
        }
    }
}

// Without a right to ping every machine showed red, with no word why.
TEST_F(StartUpTest, MachinesThatCouldNotBeProbedAreUnknownAndWhyIsToldOnce) {
    Write("machines.txt", "127.255.255.255\na,m,127.0.0.1\nb,m,127.0.0.2\nc,m,127.0.0.3\n");
    platform_.existing = {"machines.txt"};
    net_.answering = {"127.0.0.1"};
    // Two machines are unknown here while the reason is expected once, which shows that it is told
    // per load and not per machine.
    net_.unknown = {"127.0.0.2", "127.0.0.3"};
    net_.unknownReason = "Machines cannot be pinged here: allow it with ...";
    const LoadResult loaded = StartUp(platform_, net_);
    ASSERT_FALSE(loaded.failure);
    const auto& machines = loaded.states;
    ASSERT_EQ(machines.size(), 3u);
    EXPECT_TRUE(machines[0].awake);
    EXPECT_FALSE(machines[0].unknown);
    // An unknown machine is not awake either, so awake alone cannot tell it from a sleeping one
    // and the unknown flag has to be read as well.
    EXPECT_FALSE(machines[1].awake);
    EXPECT_TRUE(machines[1].unknown);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{net_.unknownReason});

    // The second load keeps unknownReason set and only empties the list of unknown hosts, so the
    // message must depend on a machine that could not be asked and not on a reason being
    // available.
    FakePlatform quiet;
    quiet.existing = {"machines.txt"};
    net_.unknown.clear();
    StartUp(quiet, net_);
    EXPECT_TRUE(quiet.messages.empty()) << "nothing to say when every machine was asked";
}

// A machine whose address is no address was probed, found silent and shown
// asleep, and the probe's line named no machine. It could not be asked: it
// is unknown, and that is told once at load with its name.
TEST_F(StartUpTest, AMachineWhoseAddressIsNoAddressIsToldOnceAndUnknown) {
    constexpr const char* kNoAddress = "is not an IPv4 address";
    // 255.255.255.255 is one, but no machine's: it was said to be none.
    constexpr const char* kNoMachines = "is every network's broadcast address, no machine's";
    const struct {
        const char* label;
        std::string ip;
        const char* words;
    } cases[] = {
        {"a host name", "h1.example", kNoAddress},
        {"a part over 255", "10.77.0.300", kNoAddress},
        {"a letter O for a nought", "10.77.0.1O", kNoAddress},
        {"the limited broadcast", "255.255.255.255", kNoMachines},
        {"the limited broadcast as one hex number", "0xffffffff", kNoMachines},
        {"the limited broadcast in three parts", "255.255.65535", kNoMachines},
        {"one past it", "255.255.255.256", kNoAddress},
    };
    for (const auto& c : cases) {
        Write("machines.txt", "127.255.255.255\nok,m,127.0.0.1\nh1,m," + c.ip + "\n");
        FakePlatform platform;
        platform.existing = {"machines.txt"};
        FakeNetwork net;
        net.answering = {c.ip};  // whatever a probe might say, it could not ask
        const LoadResult loaded = StartUp(platform, net);
        ASSERT_FALSE(loaded.failure) << c.label;
        ASSERT_EQ(loaded.table.machines.size(), 2u) << c.label;
        ASSERT_EQ(loaded.states.size(), 2u) << c.label;
        // This machine is not in the answering list, so it is merely silent. It shows that the bad
        // address beside it does not make the whole list unknown.
        EXPECT_FALSE(loaded.states[0].unknown) << c.label;
        EXPECT_TRUE(loaded.states[1].unknown) << c.label;
        EXPECT_FALSE(loaded.states[1].awake) << c.label;
        EXPECT_EQ(platform.messages, std::vector<std::string>{"The address of h1 (\"" + c.ip + "\") " + c.words +
                                                              ": it cannot be probed and shows as unknown."})
            << c.label;
    }
}

// An override in a name (U+202E) turned the rest of the load box's line
// around: each name and text from the list is isolated (U+2068 ... U+2069).
TEST_F(StartUpTest, TheLoadMessageIsolatesEachNamesDirection) {
    // The first name starts with the override and the second is written in Hebrew letters. The
    // literal is split before 22 because the escape \xae would otherwise take in those digits.
    Write("machines.txt", "127.255.255.255\n\xe2\x80\xaenas,m,h1.example\n\xd7\xa9\xd7\xa8,m,127.0.0.1,tcp:\xe2\x80\xae" "22\n");
    platform_.existing = {"machines.txt"};
    StartUp(platform_, net_);
    // Both problems come in one message. The names and the tcp: text holding right-to-left
    // characters are wrapped in the isolating marks, while the plain ASCII h1.example is expected
    // without them.
    EXPECT_EQ(platform_.messages,
              std::vector<std::string>{
                  "The address of \xe2\x81\xa8\xe2\x80\xaenas\xe2\x81\xa9 (\"h1.example\") is not an IPv4 address: it "
                  "cannot be probed and shows as unknown.\n"
                  "The tcp: field of \xe2\x81\xa8\xd7\xa9\xd7\xa8\xe2\x81\xa9 (\"\xe2\x81\xa8\xe2\x80\xae" "22\xe2\x81\xa9\") is "
                  "not a port from 1 to 65535: it is probed by ping alone."});
}

// "tcp:65536" was silently ignored: the machine was probed by ping alone and
// nobody knew.
TEST_F(StartUpTest, ATcpFieldThatNamesNoPortIsToldOnceWithItsMachine) {
    // The first field shows that the prefix may be in capitals and followed by a space. 65536 is
    // one past the highest port, and "office" is no tcp: field at all, so nothing is said about
    // it.
    Write("machines.txt", "127.255.255.255\nrdp,m,127.0.0.1,TCP: 3389\nssh,m,127.0.0.2,tcp:65536\n"
                          "note,m,127.0.0.3,office\n");
    platform_.existing = {"machines.txt"};
    const LoadResult loaded = StartUp(platform_, net_);
    ASSERT_FALSE(loaded.failure);
    EXPECT_EQ(loaded.table.machines[0].tcpPort, 3389);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"The tcp: field of ssh (\"65536\") is not a port from 1 to "
                                                           "65535: it is probed by ping alone."});
}

TEST_F(StartUpTest, AnAnsweringMachineWithAnotherMacIsNotedAtLoad) {
    Write("machines.txt", "127.255.255.255\na,00:11:22:33:44:55,127.0.0.1\nb,00:11:22:33:44:66,127.0.0.2\n"
                          "c,not a mac,127.0.0.3\n");
    platform_.existing = {"machines.txt"};
    net_.answering = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    // The first reply comes from the MAC in the list, the second from a different one, and the
    // third belongs to a machine whose list entry is no MAC. Only the second may be noted.
    net_.answeredFrom = {{"127.0.0.1", MacBytes{0, 0x11, 0x22, 0x33, 0x44, 0x55}},
                         {"127.0.0.2", MacBytes{0x02, 0, 0, 0, 0, 0x07}},
                         {"127.0.0.3", MacBytes{0x02, 0, 0, 0, 0, 0x08}}};
    const LoadResult loaded = StartUp(platform_, net_);
    ASSERT_FALSE(loaded.failure);
    ASSERT_EQ(loaded.states.size(), 3u);
    EXPECT_EQ(loaded.states[0].otherMac, std::nullopt) << "its own MAC";
    // The six bytes are noted as text, in two-digit hex with colons, so 0x02 and 0x07 keep their
    // leading zeros.
    EXPECT_EQ(loaded.states[1].otherMac, "02:00:00:00:00:07");
    EXPECT_EQ(loaded.states[2].otherMac, std::nullopt) << "no MAC in the list to hold it against";
}

// No file exists and no dialog answer is scripted. StartUp leaves the failure to its caller, so
// the only message is the request for the list; RunWindowProgram is the one that shows the
// failure, as tested below.
TEST_F(StartUpTest, NoListIsHandedBackNotShown) {
    const LoadResult loaded = StartUp(platform_, net_);
    ASSERT_TRUE(loaded.failure);
    EXPECT_EQ(loaded.failure->message, "Could not open the filemachines.txt");
    EXPECT_EQ(loaded.failure->status, 1);
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"machines.txt needed"});
}

}  // namespace

namespace {

// A window that records what the program's flow does with it.
class RecordingWindow : public ProgramWindow {
public:
    // Keeps a reference, so the log must outlive the window. This lets a test read the log after
    // RunWindowProgram has taken ownership of the window and destroyed it.
    explicit RecordingWindow(std::vector<std::string>& log) : log_(log) {}
    // Notes only how many machines arrived, which is enough to tell a loaded table from an empty
    // one and to place the call in the order of events.
    void Fill(MachineTable table, const std::vector<MachineState>&) override { log_.push_back("fill " + std::to_string(table.machines.size())); }
    void Show() override { log_.push_back("show"); }
    // The value returned here is what RunWindowProgram hands back as the exit status when a list
    // was loaded.
    int RunEventLoop() override {
        log_.push_back("loop");
        return 0;
    }

private:
    std::vector<std::string>& log_;
};

// The window is built before the list is loaded, and without a list it is neither filled nor
// shown. An error while building ends the program before the load, so no request for a list is
// made.
TEST_F(StartUpTest, TheWindowIsBuiltLoadedAndOnlyThenShownOrTheFailureIsToldInstead) {
    const struct {
        const char* label;
        bool listThere;
        bool buildThrows;
        std::vector<std::string> log;
        std::vector<std::string> messages;
        std::vector<std::string> exceptions;
        int status;
    } cases[] = {
        {"a list", true, false, {"built", "fill 1", "show", "loop"}, {}, {}, 0},
        {"no list and the dialog cancelled", false, false, {"built"},
         {"machines.txt needed", "Could not open the filemachines.txt"}, {}, 1},
        {"an error while building", true, true, {}, {}, {"no window"}, 1},
    };
    for (const auto& c : cases) {
        // Clears away the file of the case before. A file that is not there is no error for
        // remove, so the first pass needs no special treatment.
        std::filesystem::remove("machines.txt");
        if (c.listThere) Write("machines.txt", "127.255.255.255\na,m,127.0.0.1\n");
        FakePlatform platform;
        if (c.listThere) platform.existing = {"machines.txt"};
        std::vector<std::string> log;
        // The return type is written out so that the unique_ptr to a RecordingWindow is converted
        // to one for the ProgramWindow base.
        const int status = RunWindowProgram(platform, net_, [&]() -> std::unique_ptr<ProgramWindow> {
            // Thrown before the log entry, hence the empty log in that row. RunWindowProgram must
            // catch it, pass its text to the platform's exceptions and return 1.
            if (c.buildThrows) throw std::runtime_error("no window");
            log.push_back("built");
            return std::make_unique<RecordingWindow>(log);
        });
        EXPECT_EQ(status, c.status) << c.label;
        EXPECT_EQ(log, c.log) << c.label;
        EXPECT_EQ(platform.messages, c.messages) << c.label;
        EXPECT_EQ(platform.exceptions, c.exceptions) << c.label;
    }
}

}  // namespace

namespace {

// An empty window said nothing where the console program says "no machines
// in semi.txt": a list a spreadsheet saved with semicolons loads none.
TEST_F(StartUpTest, AWindowsLoadTellsAListWithoutMachinesAndWhyItsLinesMadeNone) {
    const struct {
        const char* label;
        std::string list;
        // The explanation beneath the message, empty when the list holds nothing but its broadcast
        // line and there is no wrong separator to point out.
        std::string informative;
    } cases[] = {
        {"semicolons", "10.77.1.255\nBuero-PC;00:1A:2B:3C:4D:5E;10.77.1.20\n",
         "Its lines hold semicolons: the fields of a machine (name,MAC,IP) must be separated by commas."},
        {"tabs", "10.77.1.255\npc\t00:1A:2B:3C:4D:5E\t10.77.1.20\n",
         "Its lines hold tabs: the fields of a machine (name,MAC,IP) must be separated by commas."},
        {"only the broadcast line", "10.77.1.255\n", ""},
    };
    for (const auto& c : cases) {
        Write("semi.txt", c.list);
        FakePlatform platform;
        std::vector<std::string> log;
        RecordingWindow window(log);
        // A list without machines is not a failure: the result is false and the window is still
        // filled, with an empty table. The path is given, so the file need not be marked as
        // existing and no dialog is expected.
        EXPECT_FALSE(LoadInto(window, platform, net_, "semi.txt")) << c.label;
        EXPECT_EQ(platform.messages, std::vector<std::string>{"There are no machines in semi.txt."}) << c.label;
        EXPECT_EQ(platform.informatives, std::vector<std::string>{c.informative}) << c.label;
        EXPECT_EQ(log, std::vector<std::string>{"fill 0"}) << c.label;
    }
}

// "Could not open the file" and the path stay as they are; the system's
// reason comes beneath, as in the failure boxes.
TEST_F(StartUpTest, AListThatCannotBeOpenedIsToldWithTheSystemsReasonBeneath) {
    std::filesystem::create_directory("a-folder");
    const struct {
        const char* label;
        std::string path;
        // Taken from SystemErrorText and not written out, because the wording of an error differs
        // between systems and languages.
        std::string reason;
    } cases[] = {
#ifdef _WIN32
        {"not found", "missing.txt", SystemErrorText(2)},  // ERROR_FILE_NOT_FOUND
#else
        {"not found", "missing.txt", SystemErrorText(ENOENT)},
#endif
#ifndef _WIN32
        {"a directory", "a-folder", SystemErrorText(EISDIR)},
#endif
    };
    for (const auto& c : cases) {
        FakePlatform platform;
        std::vector<std::string> log;
        // With a path given, a list that cannot be opened is reported at once. The single expected
        // message shows that the user is not asked for machines.txt instead.
        const int status = RunWindowProgram(
            platform, net_, [&log] { return std::unique_ptr<ProgramWindow>(std::make_unique<RecordingWindow>(log)); },
            c.path);
        EXPECT_EQ(status, 1) << c.label;
        EXPECT_EQ(platform.messages, std::vector<std::string>{"Could not open the file" + c.path}) << c.label;
        EXPECT_EQ(platform.informatives, std::vector<std::string>{c.reason}) << c.label;
    }
}

// The window's load says, once, which packets cannot arrive; the script
// commands' loads and a system that names no card say nothing of it.
TEST_F(StartUpTest, AWindowsLoadTellsOncePacketsThatCannotArrive) {
    const struct {
        const char* label;
        std::string list;
        bool cards;
        std::vector<std::string> messages;
    } cases[] = {
        {"a machine on none of the cards' networks", "10.0.0.255\nfar,02:00:00:00:00:01,10.9.0.1\n", true,
         {"These packets cannot reach their machines (rousefleet --check says more):\nfar: its address 10.9.0.1 is "
          "on none of this computer's networks and it has no wake: field: its packet to 10.0.0.255 stays on this "
          "computer's links"}},
        {"what only may keep a packet away is left to --check",
         "10.0.0.255\npc,02:00:00:00:00:01,10.0.0.7\npc,02:00:00:00:00:01,10.0.0.8\n", true, {}},
        {"a system that names no card", "10.0.0.255\nfar,02:00:00:00:00:01,10.9.0.1\n", false, {}},
    };
    for (const auto& c : cases) {
        Write("machines.txt", c.list);
        FakePlatform platform;
        platform.existing = {"machines.txt"};
        FakeNetwork net;
        if (c.cards) net.cards = {{"eth0", 2, {10, 0, 0, 5}, 24, true}};
        std::vector<std::string> log;
        RecordingWindow window(log);
        EXPECT_FALSE(LoadInto(window, platform, net)) << c.label;
        EXPECT_EQ(platform.messages, c.messages) << c.label;
        // The number of machines is the number of line breaks less one for the broadcast line, so
        // the list with three lines must fill two machines. The window is filled whether or not
        // something was said.
        EXPECT_EQ(log, std::vector<std::string>{"fill " + std::to_string(std::count(c.list.begin(), c.list.end(), '\n') - 1)})
            << c.label;
    }
    Write("machines.txt", "10.0.0.255\nfar,02:00:00:00:00:01,10.9.0.1\n");
    FakePlatform console;
    FakeNetwork net;
    net.cards = {{"eth0", 2, {10, 0, 0, 5}, 24, true}};
    // Uses the list and the card of the first case, which did give a message there. Through
    // StartUp alone nothing is said, so the telling belongs to LoadInto.
    EXPECT_FALSE(StartUp(console, net, std::string("machines.txt")).failure);
    EXPECT_TRUE(console.messages.empty()) << "--status loads without it";
}

}  // namespace

// What is wrong with the new fields is told at load once, with each
// machine's name: a password that names nothing without its text, frames
// this network cannot send once for the whole list, and a list of passwords
// that other users can read. Nothing the window shows or says, nor any
// diagnostic, holds a password's bytes in any form.
TEST_F(StartUpTest, WakeFieldsAreToldOnceAtLoadAndThePasswordNowhere) {
    // The lines cover a good six-byte password, one with a letter that is no hex digit, one in
    // dotted form, a port that is no number, and three machines that use via:ether.
    Write("machines.txt",
          "10.0.0.255\n"
          "secure,02:00:00:00:00:01,10.0.0.1,password:11:22:33:44:55:66\n"
          "typo,02:00:00:00:00:02,10.0.0.2,password:ab:cd:ef:01:23:4G\n"
          "four,02:00:00:00:00:03,10.0.0.3,password:192.0.2.7,via:ether\n"
          "frame,02:00:00:00:00:04,10.0.0.4,via:ether:eth1,port:x\n"
          "frame2,02:00:00:00:00:05,10.0.0.5,via:ether\n");
    platform_.existing = {"machines.txt"};
    net_.frameRefusal = "Machines with via:ether will not be woken here.";
    std::vector<std::string> diagnostics;
    // The sink copies each line, as a string_view need not stay valid after the call. It is
    // declared after the vector it fills, so it is destroyed first, and it stays in place through
    // the window's passes below.
    const ScopedDiagnosticSink sink([&](std::string_view line) { diagnostics.emplace_back(line); });
    LoadResult loaded = StartUp(platform_, net_);
    ASSERT_FALSE(loaded.failure);
    // Every problem in one message (a list others may read is told apart).
    const auto problems = std::count_if(platform_.messages.begin(), platform_.messages.end(),
                                        [](const std::string& m) { return m.find("will not be woken") != std::string::npos; });
    // Has to stop the test when there is no such message, because the search below dereferences
    // its result.
    ASSERT_EQ(problems, 1) << "every problem in one message";
    const std::string said = *std::find_if(platform_.messages.begin(), platform_.messages.end(),
                                           [](const std::string& m) { return m.find("will not be woken") != std::string::npos; });
    // Counts how often a text occurs in the message. The tests below need the count and not mere
    // presence, since a complaint repeated for each machine would also be found.
    const auto count = [&said](const std::string& text) {
        std::size_t n = 0;
        for (auto at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++n;
        return n;
    };
    // Three machines ask for via:ether, yet the refusal may stand in the message only once.
    EXPECT_EQ(count("Machines with via:ether will not be woken here."), 1u) << said;
    EXPECT_EQ(count("The password: field of typo is neither six bytes"), 1u) << said;
    EXPECT_EQ(count("The port: field of frame (\"x\") is not a port"), 1u) << said;

    // The window's side: its rows' words, a pass's boxes, the blocked packets.
    TellBlockedPackets(loaded.table, platform_, net_);
    RecordingView view;
    SteadyClock clock;
    CycleRunner runner(net_, platform_, clock, view);
    // Comes before the passes, which need the loaded rows to work on. Both Rest and Wake are run
    // so that the boxes of either kind are among the texts searched.
    runner.Fill(loaded.table, loaded.states);
    runner.Rest();
    runner.Wake();
    std::string everything;
    // The braces copy the three vectors as they are at this point, so this must stay after the
    // passes to include what those said.
    for (const auto& texts : {platform_.messages, platform_.informatives, diagnostics})
        for (const std::string& text : texts) everything += text + '\n';
    for (std::size_t row = 0; row < runner.Cycle().RowCount(); ++row)
        everything += runner.Cycle().Described(row) + '\n';
    // Guards the search below, which would also succeed on an empty text. The name typo must
    // appear, as the complaint about its password was found above.
    ASSERT_NE(everything.find("typo"), std::string::npos) << "something to search";
    for (const std::string secret : {"11:22:33:44:55:66", "112233445566", "\x11\x22\x33\x44\x55\x66", "192.0.2.7",
                                     "c0000207", "\xc0\x00\x02\x07", "ab:cd:ef:01:23:4G", "4G"})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret << " in\n" << everything;
}

#ifndef _WIN32
TEST_F(StartUpTest, AListOfPasswordsOthersCanReadIsToldOnceAndStillLoads) {
    Write("machines.txt", "10.0.0.255\nsecure,02:00:00:00:00:01,10.0.0.1,password:1.2.3.4\n");
    // Sets the mode outright, so the umask under which the file was created does not matter. 0644
    // lets the group and others read.
    ASSERT_EQ(::chmod("machines.txt", 0644), 0);
    platform_.existing = {"machines.txt"};
    const LoadResult loaded = StartUp(platform_, net_);
    ASSERT_FALSE(loaded.failure);
    EXPECT_EQ(loaded.table.machines.size(), 1u);
    // The password itself is well formed, so the warning about the file's mode is the only
    // message, and it does not quote the password.
    EXPECT_EQ(platform_.messages, std::vector<std::string>{
                                      "machines.txt holds wake passwords and can be read by other users: chmod 600 "
                                      "machines.txt"});
    ASSERT_EQ(::chmod("machines.txt", 0600), 0);
    // The same fake is used for the second load, so the first warning has to go before silence can
    // be checked.
    platform_.messages.clear();
    StartUp(platform_, net_);
    EXPECT_TRUE(platform_.messages.empty()) << "its owner alone reads it";
}
#endif
