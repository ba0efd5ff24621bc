// The limited broadcast (255.255.255.255) leaves by every link that can
// carry it, for the single sender and the paced batch alike, in the private
// test network (see TestNet.h): rfA reaches the peer's rfB, rfE the
// peer's rfF, rfC the script namespace's rfD.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "net/Wake.h"
#include "net/WakeBatch.h"
#include "TestNet.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nettest::Addr;
using nettest::Bytes;
using nettest::RunToEnd;
using testnet::Lab;

namespace {

constexpr Ipv4Bytes kLimited{255, 255, 255, 255};
constexpr unsigned kNoSuchInterface = 0x7ffffff0;

// The address each of our links sends from, and so tells its copies apart.
const char* const kFromA = testnet::kOwnAddress;  // rfA, to the peer
const char* const kFromC = testnet::kScriptSide;  // rfC, to the script namespace
const char* const kFromE = "10.214.0.1";          // rfE, to the peer

std::string MacOf(int i) {
    char text[18];
    std::snprintf(text, sizeof text, "02:00:00:00:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
    return text;
}

// A sleeping host on port 9 of one namespace: counts the magic packets sent
// to 255.255.255.255, by sender address and MAC, until none has come for
// `quiet`. Anything else that arrives is counted as a stray.
class Sleeper {
public:
    Sleeper(int ns, std::chrono::milliseconds quiet)
        : sock_(nettest::WakeListener(testnet::SocketIn(ns, AF_INET, SOCK_DGRAM, 0), "0.0.0.0", kWakePort, 8 << 20)),
          quiet_(quiet) {
        ok_ = sock_.Valid();
        if (ok_) thread_ = std::thread([this] { Loop(); });
    }
    ~Sleeper() {
        if (thread_.joinable()) thread_.join();
    }
    bool Ok() const { return ok_; }
    // Copies per sender address and MAC, once the quiet spell has come.
    std::map<std::pair<std::uint32_t, std::string>, int> Copies() {
        if (thread_.joinable()) thread_.join();
        return copies_;
    }
    int Strays() {
        if (thread_.joinable()) thread_.join();
        return strays_;
    }

private:
    void Loop() {
        magic::ReceiveUntilQuiet(sock_.Get(), quiet_, [this](const magic::Datagram& d) {
            const std::optional<magic::Mac> mac = magic::MacIn(d.bytes);
            if (d.to != INADDR_BROADCAST || !mac) {
                ++strays_;
                return;
            }
            ++copies_[{d.from, magic::MacText(*mac)}];
        });
    }
    UniqueFd sock_;
    std::chrono::milliseconds quiet_;
    bool ok_ = false;
    std::map<std::pair<std::uint32_t, std::string>, int> copies_;
    int strays_ = 0;
    std::thread thread_;
};

// Both far ends of the lab's links: the peer (rfB, rfF) and the script
// namespace (rfD).
struct FarEnds {
    explicit FarEnds(std::chrono::milliseconds quiet = 700ms)
        : peer(Lab::Get().PeerNamespace(), quiet), script(Lab::Get().ScriptNamespace(), quiet) {}
    bool Ok() const { return peer.Ok() && script.Ok(); }
    // Copies of `mac` per sending link, over both namespaces.
    std::map<std::string, int> CopiesOf(const std::string& mac) {
        std::map<std::string, int> counts;
        for (Sleeper* s : {&peer, &script})
            for (const auto& [key, n] : s->Copies())
                if (key.second == mac) {
                    in_addr a{key.first};
                    counts[::inet_ntoa(a)] += n;
                }
        return counts;
    }
    Sleeper peer;
    Sleeper script;
};

// The two ways a list is woken: one packet at a time, or the paced pass.
enum class Sender { Single, Batch };
std::string SenderName(Sender s) { return s == Sender::Single ? "Single" : "Batch"; }

WakeOutcome Wake(Sender sender, const std::string& mac, const Ipv4Bytes& to, WakeBatchOptions options = {}) {
    if (sender == Sender::Single) return WakeMachine(mac, to);
    WakeBatch batch({mac}, to, std::move(options));
    const auto settled = RunToEnd(batch);
    return settled.size() == 1 ? settled[0].second : WakeOutcome{WakeOutcome::Result::SendFailed, -1};
}

unsigned Index(const char* name) { return ::if_nametoindex(name); }

bool Running(const char* name) {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    return sock.Valid() && ::ioctl(sock.Get(), SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
}

// One of our links set down for a test; up again (and carrying) after.
class LinkDown {
public:
    explicit LinkDown(const char* name) : name_(name) {
        std::string why;
        ok_ = Lab::Get().Confined(&why) && testnet::Run({"ip", "link", "set", name_, "down"}) == 0;
    }
    ~LinkDown() {
        std::string why;
        if (!Lab::Get().Confined(&why)) return;
        testnet::Run({"ip", "link", "set", name_, "up"});
        const Clock::time_point until = Clock::now() + 3s;
        while (!Running(name_) && Clock::now() < until) std::this_thread::sleep_for(10ms);
    }
    bool Ok() const { return ok_; }

private:
    const char* name_;
    bool ok_ = false;
};

class EverySender : public LabTest, public ::testing::WithParamInterface<Sender> {};

TEST_F(LabTest, BroadcastInterfacesAreTheLinksThatAreUp) {
    if (Stop()) return;
    const std::vector<unsigned> all = {Index("rfA"), Index("rfC"), Index("rfE")};
    std::vector<unsigned> expected = all;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(BroadcastInterfaces(), expected) << "loopback is never one; rfE has two addresses but is one link";
    EXPECT_EQ(CopyInterfaces(kLimited), expected);
    for (const Ipv4Bytes to : {Ipv4Bytes{10, 213, 7, 255}, Ipv4Bytes{127, 0, 0, 1}, Ipv4Bytes{10, 213, 7, 2}})
        EXPECT_EQ(CopyInterfaces(to), std::vector<unsigned>{0}) << "only the limited broadcast is copied";
    {
        LinkDown down("rfC");
        ASSERT_TRUE(down.Ok());
        std::vector<unsigned> up = {Index("rfA"), Index("rfE")};
        std::sort(up.begin(), up.end());
        EXPECT_EQ(BroadcastInterfaces(), up);
    }
    EXPECT_EQ(BroadcastInterfaces(), expected);
}

// Through the routes alone it reached one link at most (none here: the lab
// has no default route); a machine behind any other card never woke.
TEST_P(EverySender, LimitedBroadcastArrivesOnceOnEachLink) {
    if (Stop()) return;
    FarEnds ends;
    ASSERT_TRUE(ends.Ok());
    const WakeOutcome outcome = Wake(GetParam(), "02:aa:bb:cc:dd:01", kLimited);
    EXPECT_TRUE(outcome.Sent()) << "error " << outcome.error;
    const std::map<std::string, int> expected = {{kFromA, 1}, {kFromC, 1}, {kFromE, 1}};
    EXPECT_EQ(ends.CopiesOf("02:aa:bb:cc:dd:01"), expected);
    EXPECT_EQ(ends.peer.Strays() + ends.script.Strays(), 0);
}

TEST_P(EverySender, ALinkThatIsDownIsLeftOutAndTheMachineStillCountsAsSent) {
    if (Stop()) return;
    LinkDown down("rfC");
    ASSERT_TRUE(down.Ok());
    FarEnds ends;
    ASSERT_TRUE(ends.Ok());
    const WakeOutcome outcome = Wake(GetParam(), "02:aa:bb:cc:dd:02", kLimited);
    EXPECT_TRUE(outcome.Sent()) << "error " << outcome.error;
    const std::map<std::string, int> expected = {{kFromA, 1}, {kFromE, 1}};
    EXPECT_EQ(ends.CopiesOf("02:aa:bb:cc:dd:02"), expected);
}

TEST_P(EverySender, OtherDestinationsStillTakeOneWay) {
    if (Stop()) return;
    FarEnds ends;
    ASSERT_TRUE(ends.Ok());
    // A subnet broadcast is not the limited one: the peer's socket sees it
    // as a stray (its destination is 10.213.7.255), once, by rfA only.
    EXPECT_TRUE(Wake(GetParam(), "02:aa:bb:cc:dd:03", Ipv4Bytes{10, 213, 7, 255}).Sent());
    EXPECT_TRUE(ends.CopiesOf("02:aa:bb:cc:dd:03").empty());
    EXPECT_EQ(ends.peer.Strays(), 1);
    EXPECT_EQ(ends.script.Strays(), 0);
}

INSTANTIATE_TEST_SUITE_P(Senders, EverySender, ::testing::Values(Sender::Single, Sender::Batch),
                         [](const auto& info) { return SenderName(info.param); });

// Which copies fail is the kernel's word: an interface index nobody has is
// refused with ENODEV, a link that is down with ENETUNREACH.
struct CopyRow {
    const char* name;
    std::vector<const char*> interfaces;  // "none": an index nobody has
    int error;                            // the packet's result
    std::vector<const char*> arrivedFrom;
};
void PrintTo(const CopyRow& row, std::ostream* os) { *os << row.name; }

class CopyFailures : public LabTest, public ::testing::WithParamInterface<std::tuple<Sender, CopyRow>> {};

TEST_P(CopyFailures, OneCopyThatLeftMakesTheMachineSent) {
    if (Stop()) return;
    const auto& [sender, row] = GetParam();
    std::vector<unsigned> interfaces;
    for (const char* name : row.interfaces)
        interfaces.push_back(std::strcmp(name, "none") == 0 ? kNoSuchInterface : Index(name));
    FarEnds ends;
    ASSERT_TRUE(ends.Ok());
    const std::string mac = "02:aa:bb:cc:dd:04";
    WakeOutcome outcome;
    if (sender == Sender::Single) {
        int error = 0;
        const UniqueFd sock = OpenWakeSocket(false, &error);
        ASSERT_TRUE(sock.Valid());
        CopyProgress progress;
        error = SendMagicCopies(sock.Get(), kWakePort, *ParseMac(mac), kLimited, interfaces, progress, false);
        EXPECT_EQ(progress.next, interfaces.size());
        outcome = error == 0 ? WakeOutcome{} : WakeOutcome{WakeOutcome::Result::SendFailed, error};
    } else {
        WakeBatchOptions options;
        options.broadcastInterfaces = interfaces;
        outcome = Wake(sender, mac, kLimited, options);
    }
    EXPECT_EQ(outcome.Sent(), row.error == 0);
    EXPECT_EQ(outcome.error, row.error) << std::strerror(outcome.error);
    std::map<std::string, int> expected;
    for (const char* from : row.arrivedFrom) expected[from] = 1;
    EXPECT_EQ(ends.CopiesOf(mac), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, CopyFailures,
    ::testing::Combine(
        ::testing::Values(Sender::Single, Sender::Batch),
        ::testing::Values(CopyRow{"FailureFirst", {"none", "rfA"}, 0, {kFromA}},
                          CopyRow{"FailureLast", {"rfE", "none"}, 0, {kFromE}},
                          CopyRow{"FailureBetween", {"rfA", "none", "rfC"}, 0, {kFromA, kFromC}},
                          CopyRow{"EveryCopyFails", {"none", "none"}, ENODEV, {}},
                          CopyRow{"NoInterfaceAtAll", {}, ENETUNREACH, {}})),
    [](const auto& info) { return SenderName(std::get<0>(info.param)) + std::get<1>(info.param).name; });

// A namespace of the test's own, made by a helper thread (namespaces are per
// thread), in which no interface can carry the limited broadcast.
struct BareRow {
    const char* name;
    std::string setup;  // for ip -batch inside it
};
void PrintTo(const BareRow& row, std::ostream* os) { *os << row.name; }

class NoBroadcastLink : public LabTest, public ::testing::WithParamInterface<std::tuple<Sender, BareRow>> {};

TEST_P(NoBroadcastLink, IsAFailedSend) {
    if (Stop()) return;
    const auto& [sender, row] = GetParam();
    bool isolated = false;
    bool built = false;
    std::vector<unsigned> interfaces = {1};
    WakeOutcome outcome;
    std::thread([&] {
        struct stat before {};
        struct stat after {};
        if (::stat("/proc/thread-self/ns/net", &before) != 0 || ::unshare(CLONE_NEWNET) != 0 ||
            ::stat("/proc/thread-self/ns/net", &after) != 0)
            return;
        isolated = before.st_ino != after.st_ino;
        if (!isolated) return;
        built = testnet::Run({"ip", "-batch", "-"}, false, row.setup) == 0;
        interfaces = BroadcastInterfaces();
        outcome = Wake(sender, "02:aa:bb:cc:dd:05", kLimited);
    }).join();
    ASSERT_TRUE(isolated) << "the helper thread did not get a namespace of its own";
    ASSERT_TRUE(built) << row.setup;
    EXPECT_TRUE(interfaces.empty());
    EXPECT_EQ(outcome.result, WakeOutcome::Result::SendFailed);
    EXPECT_EQ(outcome.error, ENETUNREACH) << std::strerror(outcome.error);
}

INSTANTIATE_TEST_SUITE_P(
    Namespaces, NoBroadcastLink,
    ::testing::Combine(::testing::Values(Sender::Single, Sender::Batch),
                       ::testing::Values(BareRow{"LoopbackOnly", "link set lo up\n"},
                                         BareRow{"UpWithoutAddressOrDownWithOne",
                                                 "link set lo up\n"
                                                 "link add bareX type veth peer name bareY\n"
                                                 "link set bareX up\n"
                                                 "addr add 10.230.0.1/24 dev bareY\n"})),
    [](const auto& info) { return SenderName(std::get<0>(info.param)) + std::get<1>(info.param).name; });

// Behind a slow link the socket's queue fills with copies; a copy put off
// must go out once room is back, and the copies that did leave must not go
// again: every packet arrives exactly once on each link. The link drains
// fewer than 900 packets a second, so that even a sender short of CPU (other
// tests and a build beside it) outruns it; its queue holds a second of them,
// more than the socket's buffer, so it is the socket that fills, not the
// link that drops.
TEST_F(LabTest, BatchBehindASlowLinkSendsEachCopyOnce) {
    if (Stop()) return;
    const testnet::SlowLink slow("1mbit", "1s");
    ASSERT_TRUE(slow.Ok());

    FarEnds ends(1000ms);
    ASSERT_TRUE(ends.Ok());
    constexpr int kMachines = 1500;
    std::vector<std::string> macs;
    for (int i = 0; i < kMachines; ++i) macs.push_back(MacOf(i));
    WakeBatch batch(macs, kLimited);
    bool waited = false;
    std::vector<std::pair<std::size_t, WakeOutcome>> settled;
    while (!batch.Done()) {
        pollfd pfd{batch.Fd(), POLLOUT, 0};
        if (batch.WaitsForWritable()) {
            waited = true;
            ::poll(&pfd, 1, 1000);
        } else {
            const auto left = batch.NextDeadline() - Clock::now();
            if (left > 0ns) std::this_thread::sleep_for(left);
        }
        for (auto& s : batch.Advance()) settled.push_back(s);
    }
    EXPECT_TRUE(waited) << "the queue never filled: the test shows nothing";
    ASSERT_EQ(settled.size(), static_cast<std::size_t>(kMachines));
    for (std::size_t i = 0; i < settled.size(); ++i) {
        EXPECT_EQ(settled[i].first, i);
        ASSERT_TRUE(settled[i].second.Sent()) << "packet " << i << ": error " << settled[i].second.error;
    }
    std::map<std::pair<std::uint32_t, std::string>, int> copies = ends.peer.Copies();
    for (const auto& [key, n] : ends.script.Copies()) copies[key] += n;
    int wrong = 0;
    for (const char* from : {kFromA, kFromC, kFromE}) {
        for (const std::string& mac : macs) {
            const auto found = copies.find({Addr(from), mac});
            const int n = found == copies.end() ? 0 : found->second;
            if (n != 1 && ++wrong <= 5) ADD_FAILURE() << mac << " from " << from << ": " << n << " copies";
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(copies.size(), 3u * kMachines);
}

}  // namespace
