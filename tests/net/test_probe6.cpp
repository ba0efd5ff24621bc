// IPv6 machines probed beside IPv4 ones, in the private network of TestNet.h
// (its IPv6 side, Lab6.h): the echo, the knock, the answering MAC.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Lab6.h"
#include "TestNet.h"
#include "net/EchoSocket.h"
#include "net/NeighbourRoom.h"
#include "net/Neighbours.h"
#include "net/ProbeBatch.h"
#include "net/ProbeHosts.h"

using namespace std::chrono_literals;
using nettest::Clock;
using nettest::Letters;
using testnet::Answer;
using testnet::Lab;

namespace {

enum class Mode { Ping, Raw };
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::Ping ? "PingSocket" : "RawSocket";
}

std::vector<ProbeAnswer> RunBatch(const std::vector<NetTarget>& targets, const ProbeBatchOptions& options = {}) {
    ProbeBatch batch(targets, options);
    while (!batch.Done()) {
        WaitReadable(batch.Fd(), batch.NextDeadline());
        batch.Advance();
    }
    return batch.Answers();
}

std::vector<NetTarget> Targets(const std::vector<std::string>& texts) {
    std::vector<NetTarget> targets;
    for (const std::string& text : texts) targets.push_back(NetTargetFromText(text));
    return targets;
}

// The ping socket where the group range lets us have one, the raw socket
// otherwise: for ICMPv6 as for ICMP (the one range rules both).
class Echo6 : public LabTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        ASSERT_TRUE(Lab::Get().SetPingSockets(GetParam() == Mode::Ping));
        int error = 0;
        const auto sock = EchoSocket::Open(&error, nullptr, nullptr, NetAddress::Family::V6);
        ASSERT_TRUE(sock.has_value()) << std::strerror(error);
        ASSERT_EQ(sock->GetKind(), GetParam() == Mode::Ping ? EchoSocket::Kind::Ping : EchoSocket::Kind::Raw);
        ASSERT_EQ(sock->Family(), NetAddress::Family::V6);
    }
};

INSTANTIATE_TEST_SUITE_P(Sockets, Echo6, ::testing::Values(Mode::Ping, Mode::Raw), ModeName);

struct HostRow {
    const char* name;
    std::string address;
    char answer;  // A answered, S silent
};

// Every kind of machine in one batch, IPv4 and IPv6 side by side: each
// family's answers are its own, whatever the other's.
TEST_P(Echo6, MixedBatchTellsEachMachineByItsOwnReplies) {
    const std::vector<HostRow> rows = {
        {"awake global", lab6::kPeerAddress, 'A'},
        {"awake link-local with its zone", lab6::kPeerLinkLocal, 'A'},
        {"our own address", lab6::kOwnAddress, 'A'},
        {"our own link-local address", lab6::kOwnLinkLocal, 'A'},
        {"loopback", "::1", 'A'},
        {"routed awake", lab6::kRoutedAwake, 'A'},
        {"awake on the sleeping link", lab6::SubnetHost(lab6::kFirstAwakeInSubnet), 'A'},
        {"IPv4 awake beside them", testnet::kPeerAddress, 'A'},
        {"neighbour with a MAC nobody owns", lab6::kSilentAddress, 'S'},
        {"asleep on the link", lab6::SubnetHost(0x20), 'S'},
        {"behind a router nobody owns", lab6::SilentRoutedHost(7), 'S'},
        // Members answer the group from their own addresses: none of
        // them is the machine asked.
        {"the all-nodes group", lab6::kAllNodes, 'S'},
        {"IPv4 silent beside them", testnet::kSilentAddress, 'S'},
        {"no route at all", "fd00:99:1::1", 'S'},
    };
    std::vector<NetTarget> targets;
    std::string expected;
    for (const HostRow& row : rows) {
        targets.push_back(NetTargetFromText(row.address));
        ASSERT_TRUE(targets.back().address.has_value()) << row.name;
        expected.push_back(row.answer);
    }
    const std::string answers = Letters(RunBatch(targets));
    ASSERT_EQ(answers.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(answers[i], expected[i]) << rows[i].name;
}

struct FaultRow {
    const char* name;
    testnet::Script script;
    char answer;
};

Answer With(Answer::Fault fault) {
    Answer a;
    a.fault = fault;
    return a;
}

// Replies are matched by identifier, sequence and sender; the two-probe rule
// and the time-out are IPv4's.
TEST_P(Echo6, OnlyTheExpectedReplyWithinTheTimeOutCounts) {
    const std::vector<FaultRow> rows = {
        {"both answered", [](int) { return std::vector<Answer>{Answer{}}; }, 'A'},
        {"wrong identifier", [](int) { return std::vector<Answer>{With(Answer::Fault::WrongIdentifier)}; }, 'S'},
        {"wrong sequence", [](int) { return std::vector<Answer>{With(Answer::Fault::WrongSequence)}; }, 'S'},
        {"from another address", [](int) { return std::vector<Answer>{With(Answer::Fault::WrongSource)}; }, 'S'},
        {"unreachable, not a reply", [](int) { return std::vector<Answer>{With(Answer::Fault::WrongType)}; }, 'S'},
        {"reply with a code", [](int) { return std::vector<Answer>{With(Answer::Fault::WrongCode)}; }, 'S'},
        {"only the first answered",
         [](int n) { return n == 1 ? std::vector<Answer>{Answer{}} : std::vector<Answer>{}; }, 'S'},
        {"answered after the time-out",
         [](int) {
             Answer late;
             late.delay = 650ms;
             return std::vector<Answer>{late};
         },
         'S'},
        {"answered well in time",
         [](int) {
             Answer soon;
             soon.delay = 150ms;
             return std::vector<Answer>{soon};
         },
         'A'},
    };
    std::map<std::string, testnet::Script> scripts;
    std::vector<NetTarget> targets;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string host = lab6::ScriptHost(10 + static_cast<int>(i));
        scripts[host] = rows[i].script;
        targets.push_back(NetTargetFromText(host));
    }
    lab6::Echo6Responder responder(scripts);
    ASSERT_TRUE(responder.Ok());
    const std::string answers = Letters(RunBatch(targets));
    ASSERT_EQ(answers.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(answers[i], rows[i].answer) << rows[i].name;
        EXPECT_GE(responder.Seen(targets[i].text), 1) << rows[i].name << ": never asked";
    }
}

// A machine whose firewall drops ping answers on its TCP port (accepted or
// refused), at an IPv6 address as at an IPv4 one.
TEST_P(Echo6, TcpKnockAnswersForAMachineThatDropsPing) {
    // The script namespace ignores every echo; its kernel still resets a
    // connection to a closed port.
    const std::vector<NetTarget> targets = {{lab6::kScriptAddress, lab6::Address(lab6::kScriptAddress), 9},
                                            {lab6::kScriptAddress, lab6::Address(lab6::kScriptAddress), 0},
                                            {lab6::kSilentAddress, lab6::Address(lab6::kSilentAddress), 9}};
    EXPECT_EQ(Letters(RunBatch(targets)), "ASS");
}

// A text that names no address is told and never asked.
TEST_P(Echo6, TextThatNamesNoAddressIsToldAndSilent) {
    nettest::DiagnosticLog log;
    EXPECT_EQ(Letters(RunBatch(Targets({"fe80::b", lab6::kPeerAddress}))), "SA");
    EXPECT_EQ(log.Text(), "usage: fe80::b IP address\n");
}

// The MAC of interface `name` inside the peer namespace, read there.
std::optional<MacBytes> PeerMac(const char* name) {
    UniqueFd sock = testnet::SocketIn(Lab::Get().PeerNamespace(), AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (!sock.Valid() || ::ioctl(sock.Get(), SIOCGIFHWADDR, &request) != 0) return std::nullopt;
    MacBytes mac{};
    std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    return mac;
}

// The answering MAC comes from the IPv6 neighbour table: each address's
// own card's, the same machine's for its global and link-local address,
// another card's for a machine that answers from another MAC, none for a
// sleeper, and the permanent entry's as written.
TEST_F(LabTest, Ipv6NeighbourTableGivesEachAddressItsAnsweringMac) {
    if (Stop()) return;
    const std::string awakeOnF = lab6::SubnetHost(lab6::kFirstAwakeInSubnet);
    const std::string asleep = lab6::SubnetHost(0x21);
    ASSERT_EQ(Letters(RunBatch(Targets({lab6::kPeerAddress, lab6::kPeerLinkLocal, awakeOnF, asleep, testnet::kPeerAddress}))),
              "AAASA");
    const auto b = PeerMac("rfB");
    const auto f = PeerMac("rfF");
    ASSERT_TRUE(b && f);
    ASSERT_NE(*b, *f);
    const std::vector<std::optional<NetAddress>> asked = {
        lab6::Address(lab6::kPeerAddress), lab6::Address(lab6::kPeerLinkLocal), lab6::Address(awakeOnF),
        lab6::Address(asleep),             lab6::Address(lab6::kSilentAddress), std::nullopt,
        NetAddress::V4(nettest::Addr(testnet::kPeerAddress))};
    const auto macs = NeighbourMacs(asked);
    ASSERT_EQ(macs.size(), asked.size());
    EXPECT_EQ(macs[0], b);
    EXPECT_EQ(macs[1], b) << "the link-local address is the same card's";
    EXPECT_EQ(macs[2], f) << "another card of the same machine answers with its own MAC";
    EXPECT_EQ(macs[3], std::nullopt) << "a sleeper has no MAC";
    EXPECT_EQ(macs[4], (MacBytes{0x02, 0, 0, 0, 0, 0x50}));
    EXPECT_EQ(macs[5], std::nullopt);
    // IPv4 in the same call, from its own table.
    EXPECT_EQ(macs[6], b);
    // A link-local address is its card's: on another card it names nobody.
    NetAddress elsewhere = lab6::Address(lab6::kPeerLinkLocal);
    elsewhere.scope = if_nametoindex("rfE");
    EXPECT_EQ(NeighbourMacs({elsewhere}).front(), std::nullopt);
}

}  // namespace

namespace {

// The IPv6 neighbour table is one of its own for the whole machine, with
// its own size (net.ipv6.neigh.default.gc_thresh3): these tests make it
// small or fill it, so they run alone, as the IPv4 table's do.
class SleepingLink6 : public LabTest {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        const auto size = Lab::Get().NeighbourTableSize6();
        ASSERT_TRUE(size.has_value()) << "IPv6 gc_thresh3 cannot be read";
        saved_ = *size;
        ASSERT_TRUE(Lab::Get().SetNeighbourTableSize6(256));
        ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
    }
    void TearDown() override {
        if (saved_) Lab::Get().SetNeighbourTableSize6(saved_);
        Lab::Get().SetPingSockets(true);
    }

    // Sleepers on the link, the awake machines among and after them.
    std::vector<NetTarget> Fleet(int sleepers, std::string* awake) const {
        std::vector<NetTarget> targets;
        int up = lab6::kFirstAwakeInSubnet;
        for (int n = 0; n < sleepers; ++n) {
            targets.push_back(NetTargetFromText(lab6::SubnetHost(0x2000 + n)));
            awake->push_back('S');
            if (n % 200 == 100 && up < lab6::kLastAwakeInSubnet) {
                targets.push_back(NetTargetFromText(lab6::SubnetHost(up++)));
                awake->push_back('A');
            }
        }
        for (; up <= lab6::kLastAwakeInSubnet; ++up) {
            targets.push_back(NetTargetFromText(lab6::SubnetHost(up)));
            awake->push_back('A');
        }
        return targets;
    }

    std::size_t saved_ = 0;
};

// More sleepers than the IPv6 table holds, asked by the echo alone (no raw
// rights): first requests wait for room in IPv6's own table, so no awake
// machine's request is dropped and none looks asleep.
TEST_F(SleepingLink6, MoreSleepersThanTheTableHoldsHideNoAwakeMachine) {
    if (Stop()) return;
    for (const Mode mode : {Mode::Ping, Mode::Raw}) {
        SCOPED_TRACE(mode == Mode::Ping ? "ping socket" : "raw socket");
        ASSERT_TRUE(Lab::Get().SetPingSockets(mode == Mode::Ping));
        ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
        std::string awake;
        const std::vector<NetTarget> targets = Fleet(600, &awake);
        const ProbeReport report = ProbeTargets(targets, ProbeBatchOptions{});
        EXPECT_EQ(Letters(report.answers), awake);
        EXPECT_GT(report.waited6.machines, 0u) << "nobody waited for the IPv6 table";
        EXPECT_EQ(report.waited.machines, 0u) << "IPv4's table was charged for IPv6 machines";
    }
}

// New IPv6 neighbour entries made in the peer namespace as fast as it can,
// to addresses nobody owns on its link, while it lives: the table stays full.
class TableFiller6 {
public:
    explicit TableFiller6(int peerNamespace)
        : socket_(testnet::SocketIn(peerNamespace, AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK, 0)), thread_([this] {
              const int bytes = 64 << 20;
              ::setsockopt(socket_.Get(), SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes);
              for (int n = 0; !stop_; n = (n + 1) % 1800) {
                  sockaddr_storage to{};
                  const socklen_t length = ToSockaddr(lab6::Address(lab6::SubnetHost(0x8000 + n)), 9, &to);
                  if (::sendto(socket_.Get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), length) == 1) ++sent_;
                  if (n % 64 == 0) std::this_thread::sleep_for(1ms);
              }
          }) {}
    ~TableFiller6() {
        stop_ = true;
        thread_.join();
    }
    bool Valid() const { return socket_.Valid(); }
    long Sent() const { return sent_; }

private:
    UniqueFd socket_;
    std::atomic<long> sent_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The IPv6 table kept full from another namespace while we probe: every
// request that needs an entry may be refused (a raw socket's silently), yet
// no awake machine may look asleep; what cannot be asked is unknown.
TEST_F(SleepingLink6, ATableKeptFullFromAnotherNamespaceHidesNoAwakeMachine) {
    if (Stop()) return;
    const UniqueFd netlink = OpenNeighbourSurvey();
    const auto before = ReadNeighbourTable(netlink.Get(), AF_INET6);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->threshold3, 256u);
    TableFiller6 filler(Lab::Get().PeerNamespace());
    ASSERT_TRUE(filler.Valid());
    const auto until = Clock::now() + 10s;
    std::optional<NeighbourTable> now;
    do {
        std::this_thread::sleep_for(10ms);
        now = ReadNeighbourTable(netlink.Get(), AF_INET6);
        ASSERT_TRUE(now.has_value());
    } while (now->fulls == before->fulls && Clock::now() < until);
    ASSERT_GT(now->fulls, before->fulls) << "the filler never filled the table: " << filler.Sent() << " sent";

    std::string awake;
    const std::vector<NetTarget> targets = Fleet(300, &awake);
    ProbeBatchOptions options;
    options.giveUpAfter = 3s;
    for (const Mode mode : {Mode::Ping, Mode::Raw}) {
        SCOPED_TRACE(mode == Mode::Ping ? "ping socket" : "raw socket");
        ASSERT_TRUE(Lab::Get().SetPingSockets(mode == Mode::Ping));
        const std::string answers = Letters(ProbeTargets(targets, options).answers);
        ASSERT_EQ(answers.size(), awake.size());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (awake[i] == 'A')
                EXPECT_NE(answers[i], 'S') << targets[i].text << " is awake, not asleep";
            else
                EXPECT_NE(answers[i], 'A') << targets[i].text << " is asleep";
        }
    }
}

}  // namespace

namespace {

// A kernel without IPv6 (booted with ipv6.disable=1) refuses every AF_INET6
// socket: made so here, in a child, by a seccomp filter.
bool RefuseIpv6Sockets() {
    sock_filter code[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(offsetof(seccomp_data, nr))},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, static_cast<std::uint32_t>(SYS_socket)},
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<std::uint32_t>(offsetof(seccomp_data, args[0]))},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, AF_INET6},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | EAFNOSUPPORT},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// IPv6 machines in a list on such a system are unknown, and the IPv4 ones
// beside them are asked as ever.
TEST_P(Echo6, WithoutIpv6TheIpv4MachinesAreStillAsked) {
    if (Stop()) return;
    const auto child = nettest::RunReporting([] {
        if (!RefuseIpv6Sockets()) return std::string("not set up");
        return Letters(RunBatch(Targets({testnet::kPeerAddress, lab6::kPeerAddress, testnet::kSilentAddress,
                                         lab6::kSilentAddress})));
    });
    EXPECT_EQ(child.report, "AUSU");
}

}  // namespace
