// The window with the real probe and wake packet, inside the private test
// network (see TestNet.h): nothing here can reach a real network.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <sys/socket.h>
#include <sstream>
#include <unistd.h>

#include "QtTestSupport.h"
#include "TempDir.h"
#include "app/Entry.h"
#include "app/LinuxNetwork.h"
#include "core/StartUp.h"
#include "net/ProbeHelper.h"
#include "net/ProbeHelperProtocol.h"
#include "TestNet.h"
#include "ui/Unit1.h"

namespace {

// Sockets this process holds: the probe's are the only ones a window opens.
int OpenSockets() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        count += !error && target.string().rfind("socket:", 0) == 0;
    }
    return count;
}

// Said once at load for the list's machine without an address.
const std::string kNoAddressMessage =
    "The address of no address (\"not-an-address\") is not an IPv4 address: it cannot be probed and shows as "
    "unknown.";

class WindowOnTestNetwork : public LabTest {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        folder_.SetUp();
        std::ostringstream list;
        list << testnet::kPeerBroadcast << "\n"
             << "peer,02:00:00:00:00:02," << testnet::kPeerAddress << "\n"
             << "silent,02:00:00:00:00:50," << testnet::kSilentAddress << "\n"
             << "no address,02:00:00:00:00:99,not-an-address\n";
        folder_.Write("machines.txt", list.str());
        platform_.existing = {"machines.txt"};
    }
    void TearDown() override { folder_.TearDown(); }

    struct Folder : TempDirTest {
        void TestBody() override {}
        using TempDirTest::SetUp;
        using TempDirTest::TearDown;
        using TempDirTest::Write;
    } folder_;
    QuittingPlatform platform_;
    LinuxNetwork net_;
    SteadyClock clock_;
};

TEST_F(WindowOnTestNetwork, StartsWithEachMachineAsItsProbesFind) {
    TForm1 form(platform_, net_, clock_);
    ASSERT_FALSE(LoadInto(form, platform_, net_));
    const WakeCycle& cycle = form.Cycle();
    ASSERT_EQ(cycle.RowCount(), 3u);
    EXPECT_EQ(cycle.State(0), RowState::Awake);
    EXPECT_EQ(cycle.State(1), RowState::Asleep);
    EXPECT_EQ(cycle.State(2), RowState::Asleep);
    EXPECT_FALSE(cycle.Unknown(1));
    EXPECT_TRUE(cycle.Unknown(2)) << "it could not be asked";
    EXPECT_EQ(platform_.messages, std::vector<std::string>{kNoAddressMessage});
}

// A list that mixes the families in one window: the IPv6 machines probed
// by ICMPv6 in the same pass, awake, asleep and unknown as IPv4 ones are.
TEST_F(WindowOnTestNetwork, AMixedListOfIpv4AndIpv6MachinesInOneWindow) {
    std::ostringstream list;
    list << testnet::kPeerBroadcast << "\n"
         << "peer,02:00:00:00:00:02," << testnet::kPeerAddress << "\n"
         << "peer6,02:00:00:00:00:02,fd00:213:7::2\n"
         << "peer link,02:00:00:00:00:02,fe80::b%rfA\n"
         << "silent6,02:00:00:00:00:50,fd00:213:7::50\n"
         << "no card,02:00:00:00:00:51,fe80::51%rf9\n";
    folder_.Write("machines.txt", list.str());
    TForm1 form(platform_, net_, clock_);
    ASSERT_FALSE(LoadInto(form, platform_, net_));
    const WakeCycle& cycle = form.Cycle();
    ASSERT_EQ(cycle.RowCount(), 5u);
    const RowState states[] = {RowState::Awake, RowState::Awake, RowState::Awake, RowState::Asleep, RowState::Asleep};
    const bool unknown[] = {false, false, false, false, true};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(cycle.State(i), states[i]) << i;
        EXPECT_EQ(cycle.Unknown(i), unknown[i]) << i << ": a zone that names no card cannot be asked";
    }
}

// A probe helper that refuses the program's request (as it would one it
// cannot read): every machine is unknown, never asleep, and the window says
// why once; a later probe says nothing more.
TEST_F(WindowOnTestNetwork, HelperThatRefusesIsToldOnce) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const UniqueFd theirs(ends[1]);
    probe_helper::Answer refusal;
    refusal.status = probe_helper::Status::Refused;
    const std::vector<std::uint8_t> bytes = probe_helper::EncodeAnswer(refusal);
    ASSERT_EQ(::send(theirs.Get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    LinuxNetwork net(std::make_shared<ProbeHelper>(UniqueFd(ends[0])));
    TForm1 form(platform_, net, clock_);
    ASSERT_FALSE(LoadInto(form, platform_, net));
    const WakeCycle& cycle = form.Cycle();
    ASSERT_EQ(cycle.RowCount(), 3u);
    for (std::size_t row = 0; row < 3; ++row) EXPECT_TRUE(cycle.Unknown(row)) << row;
    const auto told = std::count_if(platform_.messages.begin(), platform_.messages.end(), [](const std::string& m) {
        return m.find("the probe helper refused a request") != std::string::npos;
    });
    EXPECT_EQ(told, 1);
    const ProbeResults again = net.ProbeAllNow({{testnet::kPeerAddress, 0}});
    EXPECT_EQ(again.answers, std::vector<ProbeAnswer>{ProbeAnswer::Unknown});
    EXPECT_EQ(again.unknownReason, "");
}

// The lab's cards and routes as the kernel gives them: a machine on none of
// its networks, and one whose broadcast line is another card's network,
// are told once, in one message, before the window shows.
TEST_F(WindowOnTestNetwork, PacketsThatCannotArriveAreToldOnceAtLoad) {
    folder_.Write("machines.txt", std::string(testnet::kPeerBroadcast) + "\n" +
                                      "peer,02:00:00:00:00:02," + testnet::kPeerAddress + "\n" +
                                      "far,02:00:00:00:00:03,10.50.0.5\n"
                                      "script side,02:00:00:00:00:04,10.213.8.60\n");
    TForm1 form(platform_, net_, clock_);
    ASSERT_FALSE(LoadInto(form, platform_, net_));
    ASSERT_EQ(platform_.messages.size(), 1u);
    const std::string& message = platform_.messages[0];
    EXPECT_EQ(message.find("These packets cannot reach their machines"), 0u) << message;
    EXPECT_NE(message.find("\nfar: its address 10.50.0.5 is on none of this computer's networks"), std::string::npos)
        << message;
    EXPECT_NE(message.find("\nscript side: its packet goes to 10.213.7.255, the broadcast address of rfA's network"),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("peer"), std::string::npos) << message;
    EXPECT_EQ(form.Cycle().Table().machines.size(), 3u);
}

TEST_F(WindowOnTestNetwork, ClosingTheWindowDuringAPollEndsWithStatusZero) {
    const int sockets = OpenSockets();
    int socketsWhilePolling = 0;
    bool polling = false;
    QTimer::singleShot(0, [&] {
        Form1->RestClick();
        Form1->GoClick();
        // The packets leave paced, from the event loop.
        QElapsedTimer sending;
        sending.start();
        while (Form1->Cycle().Sending() && sending.elapsed() < 5000) QApplication::processEvents();
        if (Form1->PendingWakes() != 2) {
            ADD_FAILURE() << "pending " << Form1->PendingWakes();
            Form1->close();
            return;
        }
        Form1->Timer1Timer();  // the silent machine keeps this poll going for 500 ms
        QTimer::singleShot(100, [&] {
            polling = Form1 != nullptr;
            socketsWhilePolling = OpenSockets();
            Form1->close();
        });
    });
    EXPECT_EQ(RunRousefleet(platform_, net_, clock_), 0);
    EXPECT_TRUE(polling);
    EXPECT_TRUE(Form1.isNull());
    EXPECT_EQ(platform_.messages, std::vector<std::string>{kNoAddressMessage});
    // What the poll had under way ends by its own deadline and closes its
    // sockets; its answer, with no window left, is dropped.
    QElapsedTimer clock;
    clock.start();
    EXPECT_GT(socketsWhilePolling, sockets);
    while (OpenSockets() != sockets && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(OpenSockets(), sockets);
}

}  // namespace

int main(int argc, char** argv) { return RunOffscreenTests(argc, argv); }
