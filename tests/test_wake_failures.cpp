// Why a packet was not sent, and how a pass's failures are told.
#include <gtest/gtest.h>

#include <system_error>

#include "CoreFixtures.h"
#include "core/WakeFailures.h"
#include "inventory/MachineList.h"

// A pass whose every send failed alike opened one box per machine: a lab of
// 1,000, a thousand clicks. The first failure is told as before, the rest in
// one box at the end of the pass.
TEST_F(CycleTest, FailuresAfterTheFirstOfAPassAreToldTogetherAtItsEnd) {
    MachineTable table;
    for (int i = 0; i < 40; ++i)
        table.machines.push_back(MachineOf(Numbered("m", i), Numbered("mac", i), "127.0.0.1"));
    table.machines.push_back(MachineOf("typo", "00:11", "127.0.0.1"));
    table.broadcastAddress = {127, 255, 255, 255};
    runner_.Fill(std::move(table));
    for (int i = 0; i < 40; ++i) net_.failingMacs.insert("mac" + std::to_string(i));
    net_.malformedMacs = {"00:11"};
    runner_.Rest();
    runner_.Wake();
    EXPECT_EQ(platform_.messages,
              (std::vector<std::string>{"MP failed to mac0",
                                        "MP failed to 39 more machines (" + SystemText(EACCES) +
                                            "): mac1, mac2, mac3 and 36 more\n"
                                            "MP failed to 1 more machine (not a MAC address): 00:11"}));
    EXPECT_EQ(platform_.informatives,
              (std::vector<std::string>{"m0: " + SystemText(EACCES), "m1, m2, m3 and 36 more: " + SystemText(EACCES) +
                                                                         "\ntypo: not a MAC address"}));
    EXPECT_EQ(platform_.terminateRequests, 1) << "a malformed MAC still ends the program after the pass";
    for (std::size_t row = 0; row < Cycle().RowCount(); ++row) EXPECT_EQ(Cycle().State(row), RowState::Marked);
    EXPECT_TRUE(runner_.AcceptsInput()) << "ready again";

    platform_.messages.clear();
    net_.failingMacs.clear();
    net_.failingMacs.insert("mac7");
    net_.malformedMacs.clear();
    runner_.Wake();
    EXPECT_EQ(platform_.messages, std::vector<std::string>{"MP failed to mac7"}) << "each pass starts afresh";
}

// The first failure's box used to open as its packet failed, modal, and the
// rest of the pass waited behind it: a bad first row held every other
// packet back until the box was closed. Now every packet is out first.
TEST_F(CycleTest, APassWhoseFirstPacketFailsSendsTheRestBeforeAnyBox) {
    for (const bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "at once");
        MachineTable table = ThreeMachines();
        table.machines.push_back(MachineOf("m3", Mac(3), Ip(3)));
        runner_.Fill(std::move(table), FirstAwake());
        net_ = FakeNetwork();
        net_.pacedWakes = paced;
        net_.malformedMacs = {Mac(1)};
        net_.failingMacs = {Mac(3)};
        platform_ = FakePlatform();
        std::vector<std::size_t> sentAtEachBox;
        std::vector<bool> readyAtEachBox;
        platform_.onMessage = [&] {
            sentAtEachBox.push_back(net_.wakes.size());
            readyAtEachBox.push_back(runner_.AcceptsInput() || runner_.Polls());
        };
        runner_.Rest();
        runner_.Wake();
        while (net_.PassOpen()) {
            EXPECT_TRUE(platform_.messages.empty()) << "a box mid-pass, after " << net_.wakes.size();
            net_.DeliverWakes(1);
        }
        EXPECT_EQ(net_.wakes, (std::vector<std::string>{Mac(1), Mac(2), Mac(3)}));
        EXPECT_EQ(platform_.messages,
                  (std::vector<std::string>{"MAC format error " + Mac(1), "MP failed to " + Mac(1),
                                            "MP failed to 1 more machine (" + SystemText(EACCES) + "): " + Mac(3)}));
        EXPECT_EQ(sentAtEachBox, std::vector<std::size_t>(3, 3u)) << "every box after the last packet";
        EXPECT_EQ(readyAtEachBox, std::vector<bool>(3, true)) << "the window shows the pass over before the boxes";
        EXPECT_EQ(platform_.terminateRequests, 1);
    }
}

// The box said "MP failed to <MAC>" and nothing more, while the command line
// named the machine and the reason. The line stays; both come beneath it.
TEST_F(CycleTest, FailureBoxesNameTheMachinesAndTheReasonBeneathTheirLine) {
    net_.failingMacs = {Mac(1), Mac(2)};
    runner_.Rest();
    runner_.Wake();
    EXPECT_EQ(platform_.messages,
              (std::vector<std::string>{"MP failed to " + Mac(1),
                                        "MP failed to 1 more machine (" + SystemText(EACCES) + "): " + Mac(2)}));
    EXPECT_EQ(platform_.informatives,
              (std::vector<std::string>{"m1: " + SystemText(EACCES), "m2: " + SystemText(EACCES)}));
}

// An override in a name (U+202E) turned the rest of the box's line around.
// In a box each name's direction is isolated; a script's line keeps the
// name's bytes as the list has them.
TEST(WakeFailures, ABoxIsolatesEachNamesDirectionAScriptLineKeepsItsBytes) {
    const std::string rlo = "\xe2\x80\xae" "nas", isolated = "\xe2\x81\xa8" + rlo + "\xe2\x81\xa9";
    const std::vector<WakeFailure> failures = {{"00:00:00:00:00:01", rlo, "no route"},
                                               {"00:00:00:00:00:02", "pc", "no route"},
                                               {"00:00:00:00:00:03", rlo, "no route"}};
    const std::vector<Notice> notices = FailureNotices(failures);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].text, "MP failed to 00:00:00:00:00:01");
    EXPECT_EQ(notices[0].informative, isolated + ": no route");
    EXPECT_EQ(notices[1].informative, "pc, " + isolated + ": no route");
    EXPECT_EQ(FailureLines(failures).front(), "MP failed to 00:00:00:00:00:01 (" + rlo + ": no route)");
}

// Where a desktop's box has no informative text, it goes on a line of its
// own beneath the text (the Windows window's boxes).
TEST(PlatformNotice, WithoutAnInformativeTextTheExplanationIsASecondLine) {
    class PlainPlatform : public Platform {
    public:
        std::vector<std::string> shown;
        void ShowMessage(const std::string& text) override { shown.push_back(text); }
        std::optional<std::string> ExecuteOpenDialog() override { return std::nullopt; }
        void Terminate() override {}
        bool FileExists(const std::string&) override { return false; }
    } platform;
    platform.ShowNotice({"MP failed to 00:00:00:00:00:42", "nas: Network is unreachable"});
    platform.ShowNotice({"MAC format error x", {}});
    EXPECT_EQ(platform.shown, (std::vector<std::string>{"MP failed to 00:00:00:00:00:42\nnas: Network is unreachable",
                                                        "MAC format error x"}));
}

// On Windows a failed send read "Unknown error": MinGW's system category
// knows no WinSock code. The reason is the system's own text, one line.
TEST(WakeFailures, AFailedSendGivesTheSystemsWordsForItsError) {
#ifdef _WIN32
    // WSAENETUNREACH: Windows' own words, or where the system has none
    // (Wine), the usual socket words.
    const std::string reason = FailureReason(WakeOutcome{WakeOutcome::Result::SendFailed, 10051});
    EXPECT_NE(reason.find("unreachable"), std::string::npos) << reason;
    // WSAEACCES: both have words of their own ("... access permissions",
    // "Access denied").
    EXPECT_NE(SystemErrorText(10013).find("ccess"), std::string::npos) << SystemErrorText(10013);
    // A code nobody has words for is still named.
    EXPECT_EQ(SystemErrorText(0x7ff0), "error 32752");
#else
    const std::string reason = FailureReason(WakeOutcome{WakeOutcome::Result::SendFailed, ENETUNREACH});
    EXPECT_EQ(reason, std::system_category().message(ENETUNREACH));
#endif
    EXPECT_EQ(reason.find("nknown error"), std::string::npos) << reason;
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    EXPECT_NE(reason.back(), '.') << reason;
}

// A machine whose password:, port: or via: field names nothing is sent
// nothing at all, its failure naming the field; frames this network cannot
// send are refused with their reason and no datagram goes in their place;
// the others go as their lines say, a frame and a datagram each by its own
// sender.
TEST_F(CycleTest, EachMachineGetsThePacketItsFieldsAskForOrNone) {
    MachineTable table;
    table.machines = ParseMachineList(
                         "10.0.0.255\n"
                         "plain,02:00:00:00:00:01,10.0.0.1\n"
                         "secure,02:00:00:00:00:02,10.0.0.2,password:11:22:33:44:55:66,port:7\n"
                         "typo,02:00:00:00:00:03,10.0.0.3,password:11:22:33:44:55\n"
                         "zero,02:00:00:00:00:04,10.0.0.4,port:0\n"
                         "udp,02:00:00:00:00:05,10.0.0.5,via:udp\n"
                         "frame,02:00:00:00:00:06,10.0.0.6,via:ether:eth1\n")
                         .machines;
    table.broadcastAddress = {10, 0, 0, 255};
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "frames refused" : "frames sent");
        runner_.Fill(table);
        net_ = FakeNetwork();
        net_.frameRefusal = refused ? "no frames here" : "";
        platform_ = FakePlatform();
        runner_.Rest();
        runner_.Wake();
        EXPECT_EQ(net_.wakes, refused ? (std::vector<std::string>{"02:00:00:00:00:01", "02:00:00:00:00:02"})
                                      : (std::vector<std::string>{"02:00:00:00:00:01", "02:00:00:00:00:02",
                                                                  "02:00:00:00:00:06"}));
        ASSERT_EQ(net_.packets.size(), 2u) << "datagrams";
        EXPECT_EQ(net_.packets[1].port, 7);
        EXPECT_EQ(net_.packets[1].password, (WakePassword{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 6}));
        if (!refused) {
            ASSERT_EQ(net_.frames.size(), 1u);
            EXPECT_EQ(net_.frames[0].second, (WakeVia{true, "eth1"}));
        }
        const std::string reasons = platform_.informatives.empty() ? "" : platform_.informatives.back();
        EXPECT_NE(platform_.informatives.front().find("typo: its password: field is neither six bytes nor four"),
                  std::string::npos);
        EXPECT_NE(reasons.find("zero: its port: field is not a port from 1 to 65535"), std::string::npos);
        EXPECT_NE(reasons.find("udp: its via: field is neither ether nor ether:IFACE"), std::string::npos);
        EXPECT_EQ(reasons.find("frame:") != std::string::npos, refused) << reasons;
    }
}
