// Waking and asking from scripts: --status, --wake and --wait.
#include <gtest/gtest.h>

#include <sstream>

#include "CoreFixtures.h"
#include "base/TerminalText.h"
#include "core/Commands.h"

class CommandTest : public testing::Test {
protected:
    CommandTest() {
        table_.machines = {MachineOf("pc", "00:00:00:00:00:01", "127.0.0.1"),
                           MachineOf("nas", "00:00:00:00:00:02", "127.0.0.2"),
                           MachineOf("pc", "00:00:00:00:00:03", "127.0.0.3"),
                           MachineOf("bad mac", "00:00", "127.0.0.4")};
        states_ = {{}, {true}, {}, {}};  // nas answered at load
        table_.broadcastAddress = {127, 255, 255, 255};
    }
    static WakeRequest Request(std::vector<std::string> names, bool all, std::optional<int> wait) {
        WakeRequest request;
        request.names = std::move(names);
        request.all = all;
        request.waitSeconds = wait;
        return request;
    }
    int Wake(std::vector<std::string> names, bool all, std::optional<int> wait) {
        return WakeFromList(table_, Request(std::move(names), all, wait), console_, net_, pause_, out_, err_);
    }

    // The pass's failures as a console shows them, a line each.
    std::string Told() const {
        std::string lines;
        for (const std::string& message : console_.messages) lines += TerminalLines(message) + '\n';
        return lines;
    }

    MachineTable table_;
    std::vector<MachineState> states_;
    FakePlatform console_;
    FakeNetwork net_;
    FakePause pause_;
    std::ostringstream out_, err_;
};
TEST_F(CommandTest, StatusPrintsEveryMachineAndTellsWhetherAllAnswered) {
    EXPECT_EQ(PrintStatus(table_, states_, out_), kExitNotAllAwake);
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tasleep\nnas\t127.0.0.2\tawake\npc\t127.0.0.3\tasleep\n"
                          "bad mac\t127.0.0.4\tasleep\n");
    MachineTable awake;
    awake.machines = {MachineOf("a", "m", "127.0.0.9")};
    std::ostringstream out;
    EXPECT_EQ(PrintStatus(awake, {{true}}, out), kExitOk);
    EXPECT_EQ(PrintStatus(MachineTable{}, {}, out), kExitOk) << "an empty list has nobody asleep";
}

TEST_F(CommandTest, WakeSendsTheNamedMachinesOnceEachToTheBroadcastAddress) {
    EXPECT_EQ(Wake({"pc", "nas", "pc"}, false, std::nullopt), kExitOk);
    EXPECT_EQ(net_.wakes, (std::vector<std::string>{"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03"}));
    EXPECT_EQ(net_.destinations.front(), (Ipv4Bytes{127, 255, 255, 255}));
    EXPECT_EQ(err_.str(), "");
    EXPECT_TRUE(pause_.waits.empty()) << "no waiting without --wait";
}

TEST_F(CommandTest, AnUnknownNameIsAUsageErrorThatNamesItAndSendsNothing) {
    EXPECT_EQ(Wake({"pc", "printer"}, false, 60), kExitUsage);
    EXPECT_TRUE(net_.wakes.empty());
    EXPECT_NE(err_.str().find("\"printer\""), std::string::npos) << err_.str();
}

TEST_F(CommandTest, FailedAndMalformedPacketsAreToldAsTheWindowTellsThem) {
    net_.failingMacs = {"00:00:00:00:00:02"};
    net_.malformedMacs = {"00:00"};
    EXPECT_EQ(Wake({}, true, std::nullopt), kExitNotAllAwake);
    EXPECT_EQ(Told(), "MP failed to 00:00:00:00:00:02 (nas: " + SystemText(EACCES) +
                              ")\nMAC format error 00:00\nMP failed to 00:00 (bad mac: not a MAC address)\n");
    // They were written on the raw stream, past the console's own
    // encoding (UTF-16 on Windows).
    EXPECT_EQ(err_.str(), "");
}

TEST_F(CommandTest, StatusSaysUnknownForWhatTheProbeCouldNotAskAndExitsFour) {
    states_[2].unknown = true;
    EXPECT_EQ(PrintStatus(table_, states_, out_), kExitUnknown);
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tasleep\nnas\t127.0.0.2\tawake\npc\t127.0.0.3\tunknown\n"
                          "bad mac\t127.0.0.4\tasleep\n");
}

TEST_F(CommandTest, EachPacketGoesToItsMachinesOwnWakeAddress) {
    table_.machines[0].wakeText = "10.9.9.255";
    table_.machines[0].wakeAddress = Ipv4Bytes{10, 9, 9, 255};
    table_.broadcastValid = false;  // not needed by the machine with its own
    EXPECT_EQ(Wake({"pc"}, false, std::nullopt), kExitNotAllAwake) << "the second pc relies on the broken line";
    EXPECT_EQ(net_.wakes, std::vector<std::string>{"00:00:00:00:00:01"});
    EXPECT_EQ(net_.destinations, (std::vector<Ipv4Bytes>{{10, 9, 9, 255}}));
}

TEST_F(CommandTest, StatusSaysWhenAMachineAnswersFromAnotherMac) {
    states_[1].otherMac = "02:00:00:00:00:99";
    PrintStatus(table_, states_, out_);
    EXPECT_NE(out_.str().find("nas\t127.0.0.2\tawake (answers from MAC 02:00:00:00:00:99, not the list's)\n"),
              std::string::npos)
        << out_.str();
}

TEST_F(CommandTest, ABroadcastLineThatIsNoAddressSendsNothingAndEveryWakeFails) {
    table_.broadcastValid = false;
    table_.broadcastAddress = {};
    EXPECT_EQ(Wake({"nas"}, false, std::nullopt), kExitNotAllAwake);
    EXPECT_TRUE(net_.wakes.empty());
    EXPECT_EQ(Told(), "MP failed to 00:00:00:00:00:02 (nas: the list's broadcast line is not an address)\n");
}

// Standard error wrote names raw: a failure line could retitle the terminal
// or clear it. Both streams now escape a name alike.
TEST_F(CommandTest, FailureLinesEscapeANameAsStatusLinesDo) {
    const std::string name = "\x1b]0;owned\x07" "csi\xc2\x9b" "2J";
    const std::string shown = "\\x1b]0;owned\\x07" "csi\\xc2\\x9b" "2J";
    table_.machines = {MachineOf(name, "00:00", "127.0.0.1")};
    net_.malformedMacs = {"00:00"};
    EXPECT_EQ(Wake({name}, false, std::nullopt), kExitNotAllAwake);
    EXPECT_EQ(Told(), "MAC format error 00:00\nMP failed to 00:00 (" + shown + ": not a MAC address)\n");
    PrintStatus(table_, {{}}, out_);
    EXPECT_EQ(out_.str(), shown + "\t127.0.0.1\tasleep\n");
    err_.str("");
    EXPECT_EQ(Wake({"\x1b[2Jwho"}, false, std::nullopt), kExitUsage);
    EXPECT_EQ(err_.str(), "rousefleet: no machine named \"\\x1b[2Jwho\" in the list\n");
}

// A name with a tab or a line end used to break the line into more than
// three fields; a script splitting on tabs read garbage.
TEST_F(CommandTest, StatusEscapesWhatWouldBreakItsFields) {
    const struct {
        const char* label;
        std::string name;
        std::string shown;
    } cases[] = {
        {"a tab", "lab\tpc", "lab\\tpc"},
        {"a line end", "lab\npc", "lab\\npc"},
        {"other control bytes", "a\x01\x1b\x7f", "a\\x01\\x1b\\x7f"},
        {"a terminal title (ESC ] 0 ; ... BEL)", "\x1b]0;owned\x07nas", "\\x1b]0;owned\\x07nas"},
        {"a C1 control, U+009B (CSI) in UTF-8", "a\xc2\x9b" "2J", "a\\xc2\\x9b" "2J"},
        {"the first and last C1 controls", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
        {"U+00A0 just past them stays", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"a backslash, so that the escapes stay readable", "a\\t", "a\\\\t"},
        {"UTF-8 and blanks stay as they are", " caf\xc3\xa9 ", " caf\xc3\xa9 "},
    };
    for (const auto& c : cases) {
        MachineTable table;
        table.machines = {MachineOf(c.name, "m", "127.0.0.1")};
        std::ostringstream out;
        PrintStatus(table, {{true}}, out);
        EXPECT_EQ(out.str(), c.shown + "\t127.0.0.1\tawake\n") << c.label;
    }
}

// Windows hands arguments over in the ANSI code page; a list saved as UTF-8
// names its machines in UTF-8. Each name is matched in the list's own form.
TEST_F(CommandTest, NamesAreMatchedInTheFormOfTheListsNames) {
    table_.machines.push_back(MachineOf("caf\xc3\xa9", "00:00:00:00:00:05", "127.0.0.5"));
    WakeRequest request = Request({"caf\xe9"}, false, std::nullopt);
    request.utf8Names = {"caf\xc3\xa9"};
    EXPECT_EQ(WakeFromList(table_, request, console_, net_, pause_, out_, err_), kExitUsage) << "an ANSI list has no such name";
    table_.namesUtf8 = true;
    EXPECT_EQ(WakeFromList(table_, request, console_, net_, pause_, out_, err_), kExitOk);
    EXPECT_EQ(net_.wakes, std::vector<std::string>{"00:00:00:00:00:05"});
}

// A name the list's code page cannot write reaches the core as its
// stand-in ("?"): that stand-in must not wake a machine called so, and the
// user hears why the name matched nothing.
TEST_F(CommandTest, ANameTheListsCodePageCannotWriteMatchesNothing) {
    table_.machines.push_back(MachineOf("?", "00:00:00:00:00:05", "127.0.0.5"));
    WakeRequest request = Request({"?"}, false, std::nullopt);
    request.utf8Names = {"\xd0\xbb"};
    request.unwritable = {true};
    EXPECT_EQ(WakeFromList(table_, request, console_, net_, pause_, out_, err_), kExitUsage);
    EXPECT_TRUE(net_.wakes.empty());
    EXPECT_NE(err_.str().find("no machine named \"\xd0\xbb\" in the list\n"), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("its code page cannot write this name"), std::string::npos) << err_.str();

    table_.machines.back().name = "\xd0\xbb";
    table_.namesUtf8 = true;
    EXPECT_EQ(WakeFromList(table_, request, console_, net_, pause_, out_, err_), kExitOk) << "a UTF-8 list writes any name";
    EXPECT_EQ(net_.wakes, std::vector<std::string>{"00:00:00:00:00:05"});
}

TEST_F(CommandTest, WaitPollsEveryFiveSecondsUntilAllAnswer) {
    pause_.events.emplace(1007.0, [this] { net_.answering.insert("127.0.0.1"); });
    pause_.events.emplace(1012.0, [this] { net_.answering.insert("127.0.0.3"); });
    EXPECT_EQ(Wake({"pc"}, false, 60), kExitOk);
    EXPECT_EQ(pause_.waits, (std::vector<double>{1005, 1010, 1015}));
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tawake after 10 s\npc\t127.0.0.3\tawake after 15 s\n");
}

TEST_F(CommandTest, WaitEndsWhenTheTimeIsUpWithALastPollThen) {
    pause_.events.emplace(1011.0, [this] { net_.answering.insert("127.0.0.1"); });
    EXPECT_EQ(Wake({"pc"}, false, 12), kExitNotAllAwake);
    EXPECT_EQ(pause_.waits, (std::vector<double>{1005, 1010, 1012}));
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tawake after 12 s\npc\t127.0.0.3\tasleep after 12 s\n");

    std::ostringstream out;
    FakePause pause;
    EXPECT_EQ(WakeFromList(table_, Request({"nas"}, false, 0), console_, net_, pause, out, err_), kExitNotAllAwake);
    EXPECT_EQ(pause.waits, (std::vector<double>{1000})) << "a wait of 0 still polls once";
    EXPECT_EQ(out.str(), "nas\t127.0.0.2\tasleep after 0 s\n");
}

// With every packet failed, --wait still waited out one poll before it
// ended.
TEST_F(CommandTest, WaitWithNothingSentEndsAtOnce) {
    net_.failingMacs = {"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03", "00:00"};
    EXPECT_EQ(Wake({}, true, 60), kExitNotAllAwake);
    EXPECT_TRUE(pause_.waits.empty());
    EXPECT_TRUE(net_.probedAtStart.empty());
    EXPECT_EQ(out_.str(), "");
}

TEST_F(CommandTest, WaitCallsAMachineWhoseAddressIsNoAddressUnknown) {
    table_.machines[0].ip = "10.77.0.300";
    table_.machines[0].address = std::nullopt;
    EXPECT_EQ(Wake({"pc"}, false, 5), kExitNotAllAwake);
    EXPECT_EQ(out_.str(), "pc\t10.77.0.300\tunknown after 5 s\npc\t127.0.0.3\tasleep after 5 s\n");
}

// The window said a reused address was awake from another MAC; --wait
// printed it awake and said nothing.
TEST_F(CommandTest, WaitTellsAMachineThatAnswersFromAnotherMacAsTheWindowDoes) {
    net_.answering = {"127.0.0.1", "127.0.0.3"};
    net_.answeredFrom["127.0.0.1"] = MacBytes{0x02, 0, 0, 0, 0, 0x07};
    net_.answeredFrom["127.0.0.3"] = MacBytes{0, 0, 0, 0, 0, 0x03};  // the list's own
    EXPECT_EQ(Wake({"pc"}, false, 30), kExitOk);
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tawake after 5 s\npc\t127.0.0.3\tawake after 5 s\n");
    EXPECT_EQ(err_.str(), "pc: awake (answers from MAC 02:00:00:00:00:07, not the list's)\n");
    EXPECT_EQ(net_.tableReads, 1u) << "one reading of the neighbour table for the tick";
}

// A bad wake: field was blamed on the broadcast line, which was fine.
TEST_F(CommandTest, AWakeFieldThatIsNoAddressIsNamedAsTheReason) {
    table_.machines[1].wakeText = "10.78.0.256";
    EXPECT_EQ(Wake({"nas"}, false, std::nullopt), kExitNotAllAwake);
    EXPECT_TRUE(net_.wakes.empty());
    EXPECT_EQ(Told(), "MP failed to 00:00:00:00:00:02 (nas: its wake: field is not an address)\n");
}

// A list that mixes the families: --wake sends each IPv6 machine's packet
// to the all-nodes group, --wait polls them beside the IPv4 ones and tells
// one that answers from another MAC as it tells an IPv4 one, and an IPv6
// machine the probe could not ask is unknown, never asleep.
TEST_F(CommandTest, WaitTellsIpv6MachinesAsIpv4Ones) {
    const auto six = [](std::string name, std::string mac, std::string ip) {
        Machine m = MachineOf(std::move(name), std::move(mac), ip);
        m.address.reset();
        m.address6 = ReadIpv6MachineAddress(ip).address;
        return m;
    };
    table_.machines.push_back(six("v6", "00:00:00:00:00:05", "fd00::5"));
    table_.machines.push_back(six("link", "00:00:00:00:00:06", "fe80::6%eth1"));
    table_.machines.push_back(six("mapped", "00:00:00:00:00:07", "::ffff:127.0.0.7"));
    net_.answering = {"127.0.0.1", "fd00::5"};
    net_.unknown = {"fe80::6%eth1"};
    net_.answeredFrom["fd00::5"] = MacBytes{0x02, 0, 0, 0, 0, 0x55};
    EXPECT_EQ(Wake({"pc", "v6", "link", "mapped"}, false, 5), kExitNotAllAwake);
    ASSERT_EQ(net_.packets6.size(), 3u);
    EXPECT_EQ(net_.packets6[0].second, "ff02::1");
    EXPECT_EQ(net_.packets6[1].second, "ff02::1%eth1");
    EXPECT_EQ(net_.packets6[2].second, "ff02::1");
    EXPECT_EQ(out_.str(), "pc\t127.0.0.1\tawake after 5 s\nv6\tfd00::5\tawake after 5 s\n"
                          "pc\t127.0.0.3\tasleep after 5 s\nlink\tfe80::6%eth1\tunknown after 5 s\n"
                          "mapped\t::ffff:127.0.0.7\tunknown after 5 s\n");
    EXPECT_EQ(err_.str(), "v6: awake (answers from MAC 02:00:00:00:00:55, not the list's)\n");
}
