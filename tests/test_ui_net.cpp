// The window with the real probe and wake packet, inside the private test
// network (see TestNet.h): nothing here can reach a real network.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <map>
#include <set>
#include <filesystem>
#include <sys/socket.h>
#include <sstream>
#include <unistd.h>

#include "Lab6.h"
#include "LabCapture.h"
#include "QtTestSupport.h"
#include "TempDir.h"
#include "app/Entry.h"
#include "app/LinuxNetwork.h"
#include "core/AnsweringMac.h"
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

// Echo answered or ignored by the peer's kernel, in both families, for as
// long as this lives; answered again when it goes.
class PeerEchoOff {
public:
    PeerEchoOff() { ok_ = Set(true); }
    ~PeerEchoOff() { Set(false); }
    bool Ok() const { return ok_; }
    bool On() const { return Set(false); }

private:
    static bool Set(bool ignored) {
        const std::string value = ignored ? "1" : "0";
        return testnet::Lab::Get().RunInPeer({"sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=" + value,
                                              "net.ipv6.icmp.echo_ignore_all=" + value});
    }
    bool ok_ = false;
};

// The peer's kernel answers from rfB's MAC, not the list's: the window and
// --status say so of an IPv6 machine, by its global or link-local address,
// in the words they use for an IPv4 one; at load, and when it comes up
// after a Wake.
TEST_F(WindowOnTestNetwork, AMachineThatAnswersFromAnotherMacIsToldAlikeInBothFamilies) {
    const std::optional<MacBytes> rfB = testnet::PeerMac("rfB");
    ASSERT_TRUE(rfB.has_value());
    const std::string said = AwakeWords(MacText(*rfB));
    ASSERT_EQ(said, "awake (answers from MAC " + MacText(*rfB) + ", not the list's)");
    std::ostringstream list;
    list << testnet::kPeerBroadcast << "\n"
         << "peer,02:00:00:00:00:02," << testnet::kPeerAddress << "\n"
         << "peer6,02:00:00:00:00:02," << lab6::kPeerAddress << "\n"
         << "peer link,02:00:00:00:00:02," << lab6::kPeerLinkLocal << "\n";
    const std::string listFile = folder_.Write("machines.txt", list.str());
    const char* const names[] = {"peer", "peer6", "peer link"};
    const char* const addresses[] = {testnet::kPeerAddress, lab6::kPeerAddress, lab6::kPeerLinkLocal};
    {
        TForm1 form(platform_, net_, clock_);
        ASSERT_FALSE(LoadInto(form, platform_, net_));
        for (std::size_t row = 0; row < 3; ++row) EXPECT_EQ(form.Cycle().Described(row), said) << names[row];
    }
    const labcapture::Ran status = labcapture::RunProgram(std::filesystem::current_path(),
                                                          {ROUSEFLEET_BINARY, "--status", "--list", listFile});
    EXPECT_EQ(status.status, 0) << status.err;
    for (std::size_t row = 0; row < 3; ++row)
        EXPECT_NE(status.out.find(std::string(names[row]) + "\t" + addresses[row] + "\t" + said + "\n"),
                  std::string::npos)
            << status.out;

    // --check reads the neighbour tables the probes filled.
    const labcapture::Ran check = labcapture::RunProgram(std::filesystem::current_path(),
                                                         {ROUSEFLEET_BINARY, "--check", "--list", listFile});
    for (std::size_t row = 0; row < 3; ++row)
        EXPECT_NE(check.out.find(std::string("its address ") + addresses[row] + " answered from MAC " + MacText(*rfB) +
                                 ", not the list's"),
                  std::string::npos)
            << check.out;

    // Asleep at load; awake from the poll after the Wake.
    PeerEchoOff asleep;
    ASSERT_TRUE(asleep.Ok());
    TForm1 form(platform_, net_, clock_);
    ASSERT_FALSE(LoadInto(form, platform_, net_));
    for (std::size_t row = 0; row < 3; ++row) ASSERT_EQ(form.Cycle().State(row), RowState::Asleep) << names[row];
    ASSERT_TRUE(asleep.On());
    form.RestClick();
    form.GoClick();
    QElapsedTimer clock;
    clock.start();
    while (form.Cycle().Sending() && clock.elapsed() < 5000) QApplication::processEvents();
    ASSERT_EQ(form.PendingWakes(), 3);
    form.Timer1Timer();
    const auto allAwake = [&] {
        for (std::size_t row = 0; row < 3; ++row)
            if (form.Cycle().State(row) != RowState::Awake) return false;
        return true;
    };
    while (!allAwake() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_EQ(form.Cycle().State(row), RowState::Awake) << names[row];
        EXPECT_EQ(form.Cycle().Described(row), said) << names[row];
    }
}

// The window's IPv6 pass leaves paced from the event loop, as IPv4's does:
// every packet settled, sent, in order, none inside the call, and the loop
// runs between the pass's steps; each leaves once by every card with IPv6,
// so the peer, behind rfA and rfE, hears every one twice.
TEST_F(WindowOnTestNetwork, TheIpv6PassLeavesPacedFromTheEventLoop) {
    constexpr int kMachines = 1000;
    std::vector<WakePacket> packets;
    for (int i = 0; i < kMachines; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:00:07:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
        packets.push_back({mac, std::nullopt, 40915});
    }
    lab6::Heard6 peer(testnet::Lab::Get().PeerNamespace(), 40915);
    ASSERT_TRUE(peer.Ok());
    // One count per turn of the loop: a zero timer fires once each turn.
    int turns = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
    turn.start(0);
    std::vector<std::pair<std::size_t, WakeOutcome>> settled;
    std::vector<int> settledInTurn;
    bool done = false;
    net_.WakeAll6(
        packets, *ReadIpv6WakeAddress("ff02::1").address,
        [&](std::size_t index, const WakeOutcome& outcome) {
            settled.emplace_back(index, outcome);
            settledInTurn.push_back(turns);
        },
        [&] { done = true; });
    EXPECT_TRUE(settled.empty()) << "settled inside the call";
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(done);
    ASSERT_EQ(settled.size(), static_cast<std::size_t>(kMachines));
    for (std::size_t i = 0; i < settled.size(); ++i) {
        EXPECT_EQ(settled[i].first, i);
        ASSERT_TRUE(settled[i].second.Sent()) << i << ": error " << settled[i].second.error;
    }
    // 1,000 packets at one per 14 us take 14 ms at least, and a step sends
    // for 5 ms at most: the loop must have turned between steps.
    const std::set<int> steps(settledInTurn.begin(), settledInTurn.end());
    EXPECT_GE(steps.size(), 3u) << "the pass held the loop from start to end";
    const std::map<std::string, int> heard = peer.Macs();
    EXPECT_EQ(heard.size(), static_cast<std::size_t>(kMachines));
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](const auto& h) { return h.second == 2; }));
}

}  // namespace

int main(int argc, char** argv) { return RunOffscreenTests(argc, argv); }
