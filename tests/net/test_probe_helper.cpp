// The probe helper: the process that holds the raw sockets apart from the
// program. What crosses between them (and what the helper refuses), that the
// helper's answers are the in-process probe's, that the program's process
// keeps no raw or packet socket, and what the confinement leaves the helper.
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/Diagnostics.h"
#include "net/Confinement.h"
#include "net/ProbeBatch.h"
#include "net/ProbeHelper.h"
#include "net/ProbeHelperProtocol.h"
#include "net/ProbeHosts.h"
#include "net/Privileges.h"
#include "Lab6.h"
#include "TestNet.h"

using namespace probe_helper;
using nettest::Letters;
using nettest::RunReporting;
using testnet::Lab;

namespace {

// ---------------------------------------------------------------- the protocol

NetAddress Six(const char* text, std::uint32_t scope = 0) {
    in6_addr address{};
    EXPECT_EQ(::inet_pton(AF_INET6, text, &address), 1) << text;
    return NetAddress::V6(address, scope);
}

TEST(ProbeHelperProtocol, RequestCarriesAddressesOfEitherFamilyAndPortsOnly) {
    const std::vector<Target> targets = {{NetAddress::V4(0x0100007F), 0},       {NetAddress::V4(0x0207D50A), 3389},
                                         {NetAddress::V4(0xFFFFFFFF), 65535},   {Six("fd00::1"), 22},
                                         {Six("fe80::1", 3), 0},                {Six("ff02::1", 7), 0}};
    const std::vector<std::uint8_t> bytes = EncodeRequest(targets);
    ASSERT_EQ(bytes.size(), kRequestHeaderBytes + targets.size() * kTargetBytes);
    const auto count = RequestCount(bytes.data(), kRequestHeaderBytes);
    ASSERT_EQ(count, std::optional<std::uint32_t>(6));
    EXPECT_EQ(DecodeTargets(bytes.data() + kRequestHeaderBytes, bytes.size() - kRequestHeaderBytes, *count), targets);
}

struct MalformedRequest {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
};
void PrintTo(const MalformedRequest& row, std::ostream* os) { *os << row.name; }

class MalformedRequests : public ::testing::TestWithParam<MalformedRequest> {};

// Anything but the program's own request is refused whole, not read in part.
TEST_P(MalformedRequests, AreRefused) {
    std::vector<std::uint8_t> bytes =
        EncodeRequest({{NetAddress::V4(0x0100007F), 9}, {NetAddress::V4(0x0200007F), 0}, {Six("fd00::1"), 0}});
    GetParam().spoil(bytes);
    const auto count = RequestCount(bytes.data(), std::min(bytes.size(), kRequestHeaderBytes));
    if (!count) return;  // refused at the header
    const std::size_t body = bytes.size() > kRequestHeaderBytes ? bytes.size() - kRequestHeaderBytes : 0;
    EXPECT_FALSE(DecodeTargets(bytes.data() + kRequestHeaderBytes, body, *count).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Protocol, MalformedRequests,
    ::testing::Values(
        MalformedRequest{"WrongMagic", [](auto& b) { b[0] ^= 0xFF; }},
        MalformedRequest{"ShortHeader", [](auto& b) { b.resize(5); }},
        MalformedRequest{"MoreThanAnyList",
                         [](auto& b) {
                             const std::uint32_t many = kMostTargets + 1;
                             std::memcpy(b.data() + 4, &many, 4);
                         }},
        MalformedRequest{"CountBeyondTheBody",
                         [](auto& b) {
                             const std::uint32_t four = 4;
                             std::memcpy(b.data() + 4, &four, 4);
                         }},
        MalformedRequest{"BodyCutShort", [](auto& b) { b.pop_back(); }},
        MalformedRequest{"ReservedBitsSet", [](auto& b) { b[kRequestHeaderBytes + kAddressBytes + 3] = 1; }},
        MalformedRequest{"UnknownFamily", [](auto& b) { b[kRequestHeaderBytes] = 5; }},
        MalformedRequest{"BytesAfterTheFamily", [](auto& b) { b[kRequestHeaderBytes + 2] = 1; }},
        MalformedRequest{"Ipv4WithMoreThanFourBytes", [](auto& b) { b[kRequestHeaderBytes + 4 + 4] = 1; }},
        MalformedRequest{"ZoneOnIpv4", [](auto& b) { b[kRequestHeaderBytes + 20] = 1; }},
        MalformedRequest{"ZoneOnAGlobalIpv6Address", [](auto& b) { b[kRequestHeaderBytes + 2 * kTargetBytes + 20] = 1; }}),
    [](const auto& info) { return info.param.name; });

// Wake frames travel as card, MAC and password, never as a frame: anything
// but such records is refused whole.
TEST(ProbeHelperProtocol, FramesRoundTripAndAnythingElseIsRefused) {
    const std::vector<Frame> frames = {{2, {0x02, 0, 0, 0, 0, 1}, {}},
                                       {3, {0x02, 0, 0, 0, 0, 2}, {{1, 2, 3, 4, 0, 0}, 4}},
                                       {3, {0x02, 0, 0, 0, 0, 3}, {{1, 2, 3, 4, 5, 6}, 6}}};
    const std::vector<std::uint8_t> bytes = EncodeFrames(frames);
    ASSERT_EQ(bytes.size(), kRequestHeaderBytes + frames.size() * kFrameBytes);
    const auto count = FramesCount(bytes.data(), kRequestHeaderBytes);
    ASSERT_EQ(count, std::optional<std::uint32_t>(3));
    EXPECT_FALSE(RequestCount(bytes.data(), kRequestHeaderBytes)) << "frames are no probe";
    EXPECT_EQ(DecodeFrames(bytes.data() + kRequestHeaderBytes, bytes.size() - kRequestHeaderBytes, *count), frames);
    const struct {
        const char* name;
        std::size_t at;  // into the second record
        std::uint8_t value;
    } spoiled[] = {{"no card", 0, 0},   {"a password of five", 10, 5}, {"padding set", 11, 1},
                   {"bytes past the password", 16, 9}, {"trailing padding set", 19, 1}};
    for (const auto& spoil : spoiled) {
        std::vector<std::uint8_t> body(bytes.begin() + kRequestHeaderBytes, bytes.end());
        if (spoil.at == 0) std::fill_n(body.begin() + kFrameBytes, 4, 0);
        else body[kFrameBytes + spoil.at] = spoil.value;
        EXPECT_FALSE(DecodeFrames(body.data(), body.size(), 3).has_value()) << spoil.name;
    }
    EXPECT_FALSE(DecodeFrames(bytes.data() + kRequestHeaderBytes, bytes.size() - kRequestHeaderBytes - 1, 3));
    // The answer: one errno per frame, whole or not at all.
    Answer answer;
    answer.frames = true;
    answer.frameErrors = {0, ENODEV, ENETDOWN};
    const std::vector<std::uint8_t> said = EncodeAnswer(answer);
    Answer got;
    std::size_t used = 0;
    for (std::size_t cut = 0; cut < said.size(); ++cut)
        ASSERT_EQ(DecodeAnswer(said.data(), cut, &got, &used), Parsed::NeedMore) << cut;
    ASSERT_EQ(DecodeAnswer(said.data(), said.size(), &got, &used), Parsed::Complete);
    EXPECT_TRUE(got.frames);
    EXPECT_EQ(got.frameErrors, answer.frameErrors);
    EXPECT_EQ(used, said.size());
}

// An echo to all nodes: the card and our own addresses on it, nothing else;
// its answer, the addresses heard, whole or not at all.
TEST(ProbeHelperProtocol, AllNodesCarriesTheCardAndOurAddressesOnly) {
    const AllNodesAsk ask{7, {Six("fe80::a", 7), Six("fd00::1")}};
    const std::vector<std::uint8_t> bytes = EncodeAllNodes(ask);
    ASSERT_EQ(AllNodesCount(bytes.data(), kRequestHeaderBytes), std::optional<std::uint32_t>(2));
    EXPECT_EQ(RequestCount(bytes.data(), kRequestHeaderBytes), std::nullopt);
    EXPECT_EQ(DecodeAllNodes(bytes.data() + kRequestHeaderBytes, bytes.size() - kRequestHeaderBytes, 2), ask);

    const struct {
        const char* name;
        AllNodesAsk ask;
    } refused[] = {
        {"no card", {0, {Six("fd00::1")}}},
        {"a group to send from", {7, {Six("ff02::1", 7)}}},
        {"the unspecified address", {7, {Six("::")}}},
        {"an IPv4 address", {7, {NetAddress::V4(0x0100007F)}}},
        {"a link-local address of another card", {7, {Six("fe80::a", 8)}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> b = EncodeAllNodes(c.ask);
        const auto count = AllNodesCount(b.data(), kRequestHeaderBytes);
        ASSERT_TRUE(count);
        EXPECT_EQ(DecodeAllNodes(b.data() + kRequestHeaderBytes, b.size() - kRequestHeaderBytes, *count), std::nullopt);
    }
    std::vector<std::uint8_t> padded = bytes;
    padded[kRequestHeaderBytes + 4] = 1;  // the zero after the card
    EXPECT_EQ(DecodeAllNodes(padded.data() + kRequestHeaderBytes, padded.size() - kRequestHeaderBytes, 2), std::nullopt);
    EXPECT_EQ(DecodeAllNodes(bytes.data() + kRequestHeaderBytes, bytes.size() - kRequestHeaderBytes - 1, 2), std::nullopt);
    const AllNodesAsk tooMany{7, std::vector<NetAddress>(kMostAllNodesAddresses + 1, Six("fd00::1"))};
    EXPECT_EQ(AllNodesCount(EncodeAllNodes(tooMany).data(), kRequestHeaderBytes), std::nullopt);

    Answer answer;
    answer.allNodes = true;
    answer.sources = {Six("fe80::b", 7), Six("fd00::2")};
    answer.report.echo = {EchoAccess::Refusal::None, 0, 0};
    const std::vector<std::uint8_t> answered = EncodeAnswer(answer);
    Answer got;
    std::size_t used = 0;
    EXPECT_EQ(DecodeAnswer(answered.data(), answered.size() - 1, &got, &used), Parsed::NeedMore);
    ASSERT_EQ(DecodeAnswer(answered.data(), answered.size(), &got, &used), Parsed::Complete);
    EXPECT_EQ(used, answered.size());
    EXPECT_TRUE(got.allNodes);
    EXPECT_EQ(got.sources, answer.sources);
    answer.sources = {Six("ff02::1", 7)};  // a group is never an answer
    const std::vector<std::uint8_t> group = EncodeAnswer(answer);
    EXPECT_EQ(DecodeAnswer(group.data(), group.size(), &got, &used), Parsed::Malformed);
}

TEST(ProbeHelperProtocol, AnswerArrivesWholeOrNotAtAll) {
    Answer answer;
    answer.report.answers = {ProbeAnswer::Answered, ProbeAnswer::Silent, ProbeAnswer::Unknown};
    answer.report.echo = {EchoAccess::Refusal::NoResources, EMFILE, 0};
    answer.report.waited = {2, 0x0A0A0A0A};
    answer.report.waited6 = {5, 0};
    answer.lines = {"usage: x IP address", std::string(kMostLineBytes + 10, 'y')};
    const std::vector<std::uint8_t> bytes = EncodeAnswer(answer);
    // Every cut short of the whole waits for more; the whole is taken.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        Answer got;
        std::size_t used = 0;
        ASSERT_EQ(DecodeAnswer(bytes.data(), cut, &got, &used), Parsed::NeedMore) << "cut at " << cut;
    }
    Answer got;
    std::size_t used = 0;
    ASSERT_EQ(DecodeAnswer(bytes.data(), bytes.size(), &got, &used), Parsed::Complete);
    EXPECT_EQ(used, bytes.size());
    EXPECT_EQ(got.report.answers, answer.report.answers);
    EXPECT_EQ(got.report.echo, answer.report.echo);
    EXPECT_EQ(got.report.waited.machines, 2u);
    EXPECT_EQ(got.report.waited.first, 0x0A0A0A0Au);
    EXPECT_EQ(got.report.waited6.machines, 5u);
    ASSERT_EQ(got.lines.size(), 2u);
    EXPECT_EQ(got.lines[0], answer.lines[0]);
    EXPECT_EQ(got.lines[1].size(), kMostLineBytes);  // a line too long is cut, not refused
}

TEST(ProbeHelperProtocol, AnswerThatIsNoAnswerIsMalformed) {
    Answer answer;
    answer.report.answers = {ProbeAnswer::Answered};
    std::vector<std::uint8_t> wrongMagic = EncodeAnswer(answer);
    wrongMagic[1] ^= 0xFF;
    std::vector<std::uint8_t> wrongAnswer = EncodeAnswer(answer);
    wrongAnswer.back() = 7;
    for (const auto* bytes : {&wrongMagic, &wrongAnswer}) {
        Answer got;
        std::size_t used = 0;
        EXPECT_EQ(DecodeAnswer(bytes->data(), bytes->size(), &got, &used), Parsed::Malformed);
    }
}

// ---------------------------------------------------------------- the program's side over a scripted helper

// A helper played by the test: the other end of the channel, whose answers
// are written before the request is even read.
struct ScriptedHelper {
    UniqueFd theirs;
    std::shared_ptr<ProbeHelper> helper;
    ScriptedHelper() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        theirs = UniqueFd(ends[1]);
        helper = std::make_shared<ProbeHelper>(UniqueFd(ends[0]));
    }
    void Say(const Answer& answer) const {
        const std::vector<std::uint8_t> bytes = EncodeAnswer(answer);
        ASSERT_EQ(::send(theirs.Get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
};

const std::vector<ProbeTarget> kThree = {{"10.0.0.1", 0}, {"no address", 0}, {"10.0.0.3", 22}};

TEST(ProbeHelperClient, AnswersGoBackToTheirMachinesAndTheLinesAreSaid) {
    ScriptedHelper scripted;
    ASSERT_TRUE(scripted.helper);
    Answer answer;
    answer.report.answers = {ProbeAnswer::Answered, ProbeAnswer::Unknown};
    answer.lines = {"a line of the probe's"};
    scripted.Say(answer);
    std::vector<std::string> said;
    const ScopedDiagnosticSink sink([&said](std::string_view line) { said.emplace_back(line); });
    const ProbeReport report = ProbeHelper::Probe(scripted.helper, kThree);
    // The text that names no address never reaches the helper: its usage
    // line is said here, and it is not asked.
    EXPECT_EQ(Letters(report.answers), "ASU");
    EXPECT_EQ(said, (std::vector<std::string>{"usage: no address IP address", "a line of the probe's"}));
    // Only the two with an address were sent.
    std::uint8_t header[kRequestHeaderBytes];
    ASSERT_EQ(::recv(scripted.theirs.Get(), header, sizeof header, MSG_DONTWAIT), static_cast<ssize_t>(sizeof header));
    EXPECT_EQ(RequestCount(header, sizeof header), std::optional<std::uint32_t>(2));
}

TEST(ProbeHelperClient, RefusedOrGoneHelperMakesEveryMachineUnknownFromThenOn) {
    struct Case {
        const char* name;
        bool refuse;  // else: the helper's end is closed
        int error;
    };
    for (const Case& c : {Case{"refused", true, EPROTO}, Case{"gone", false, EPIPE}}) {
        SCOPED_TRACE(c.name);
        ScriptedHelper scripted;
        ASSERT_TRUE(scripted.helper);
        if (c.refuse) {
            Answer refusal;
            refusal.status = Status::Refused;
            scripted.Say(refusal);
        } else {
            scripted.theirs.Reset();
        }
        for (int round = 0; round < 2; ++round) {
            const ProbeReport report = ProbeHelper::Probe(scripted.helper, kThree);
            EXPECT_EQ(Letters(report.answers), "USU");
            EXPECT_EQ(report.echo.refusal, EchoAccess::Refusal::HelperFailed);
            EXPECT_EQ(report.echo.pingError, c.error);
        }
    }
}

// ---------------------------------------------------------------- the helper for real

// Inodes of this network namespace's raw and packet sockets, from the kernel's own lists.
std::set<std::string> PrivilegedSocketInodes() {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/self/net/raw", "/proc/self/net/packet"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        const bool packet = std::strstr(table, "packet") != nullptr;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string w; fields >> w;) f.push_back(w);
            // /proc/net/packet: sk RefCnt Type Proto Iface R Rmem User Inode
            // /proc/net/raw: sl local rem st tx:rx tr:tm retrnsmt uid timeout inode
            const std::size_t at = packet ? 8 : 9;
            if (f.size() > at) inodes.insert(f[at]);
        }
    }
    return inodes;
}

// How many of the process's descriptors are raw or packet sockets.
int PrivilegedSocketsHeld(pid_t pid) {
    const std::set<std::string> privileged = PrivilegedSocketInodes();
    int held = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code readError;
        const std::string target = std::filesystem::read_symlink(entry.path(), readError).string();
        if (target.rfind("socket:[", 0) == 0 && privileged.count(target.substr(8, target.size() - 9))) ++held;
    }
    return held;
}

std::string StatusLine(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) {
            std::string value = line.substr(key.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return "?";
}

// Becomes an ordinary user holding CAP_NET_RAW, as the README's setcap line
// starts the program.
bool BecomeNobodyWithNetRaw() {
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || !nettest::BecomeNobody()) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[0].permitted = data[0].effective = 1u << CAP_NET_RAW;
    return ::syscall(SYS_capset, &header, data) == 0;
}

class ProbeHelperLab : public LabTest {};

// Started as the program starts under setcap (ping sockets closed, so that
// only raw sockets can ping): the helper gives the in-process probe's
// answers, the program's own process holds no raw or packet socket and
// cannot open one, and the helper holds them with no capability, no new
// privileges and the filter in place.
TEST_F(ProbeHelperLab, AnswersAsTheProbeWhileTheProgramHoldsNoRawSocket) {
    if (Stop()) return;
    ASSERT_TRUE(Lab::Get().SetPingSockets(false));
    const std::vector<ProbeTarget> targets = {
        {"127.0.0.1", 0}, {testnet::kPeerAddress, 0}, {testnet::kSilentAddress, 0}, {"10.213.7.77", 0}};
    // The child tells its account and the helper's process, then waits
    // while this process (root) looks at the helper.
    int reportEnds[2], goEnds[2];
    ASSERT_EQ(::pipe2(reportEnds, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(goEnds, O_CLOEXEC), 0);
    UniqueFd reportRead(reportEnds[0]), reportWrite(reportEnds[1]), goRead(goEnds[0]), goWrite(goEnds[1]);
    nettest::ChildProcess child([&] {
        reportRead.Reset();
        goWrite.Reset();
        std::string account = Letters(ProbeTargets(targets, ProbeBatchOptions()).answers);
        if (!BecomeNobodyWithNetRaw()) account += " could not set up";
        const std::shared_ptr<ProbeHelper> helper = ProbeHelper::Start(ProbeBatchOptions());
        DropEffectiveCapabilities();
        DropNetCapabilitiesForGood();
        if (helper) {
            account += " helper " + Letters(ProbeHelper::Probe(helper, targets).answers);
            account += " again " + Letters(ProbeHelper::Probe(helper, targets).answers);
        }
        account += " ours " + std::to_string(PrivilegedSocketsHeld(::getpid()));
        const int packet = ::socket(AF_PACKET, SOCK_DGRAM, 0);
        account += packet < 0 && errno == EPERM ? " packet refused" : " packet opened";
        account += "\n" + std::to_string(helper ? helper->Pid() : -1);
        nettest::WriteAll(reportWrite.Get(), account);
        reportWrite.Reset();
        char go = 0;
        while (::read(goRead.Get(), &go, 1) < 0 && errno == EINTR) {
        }
        return 0;
    });
    reportWrite.Reset();
    goRead.Reset();
    std::string report;
    char chunk[512];
    for (ssize_t n; (n = ::read(reportRead.Get(), chunk, sizeof chunk)) > 0;) report.append(chunk, n);
    const std::size_t end = report.find('\n');
    ASSERT_NE(end, std::string::npos) << report;
    EXPECT_EQ(report.substr(0, end), "AASS helper AASS again AASS ours 0 packet refused");
    const pid_t helperPid = std::stoi(report.substr(end + 1));
    ASSERT_GT(helperPid, 0);
    EXPECT_GT(PrivilegedSocketsHeld(helperPid), 0);
    std::string confined;
    for (const char* key : {"CapPrm", "CapEff", "CapBnd", "NoNewPrivs", "Seccomp"})
        confined += std::string(key) + " " + StatusLine(helperPid, key) + " ";
    // The bounding set stays: changing it needs CAP_SETPCAP, which a
    // program given CAP_NET_RAW alone does not have.
    EXPECT_EQ(confined, "CapPrm 0000000000000000 CapEff 0000000000000000 CapBnd " + StatusLine(::getpid(), "CapBnd") +
                            " NoNewPrivs 1 Seccomp 2 ");
    goWrite.Reset();
    EXPECT_EQ(child.Wait().status, 0);
}

// IPv6 machines through the helper, confined as the program runs it: its
// IPv6 packet socket asks the on-link ones first, its raw ICMPv6 sockets
// (the group range closed) the rest, beside IPv4 ones in the same request.
TEST_F(ProbeHelperLab, ProbesIpv6MachinesBesideIpv4Ones) {
    if (Stop()) return;
    ASSERT_TRUE(Lab::Get().SetPingSockets(false));
    Lab::Get().ForgetSubnetNeighbours();
    std::vector<NetTarget> targets;
    for (const std::string& text : {std::string("::1"), std::string(lab6::kPeerAddress), std::string(lab6::kPeerLinkLocal),
                                   std::string(lab6::kRoutedAwake), std::string(testnet::kPeerAddress),
                                   std::string(lab6::kSilentAddress), lab6::SubnetHost(0x400), lab6::SubnetHost(0x401),
                                   std::string("fe80::b")})
        targets.push_back(NetTargetFromText(text));
    const auto child = RunReporting([&] {
        const std::shared_ptr<ProbeHelper> helper = ProbeHelper::Start(ProbeBatchOptions());
        DropEffectiveCapabilities();
        DropNetCapabilitiesForGood();
        if (!helper) return std::string("no helper");
        const ProbeReport report = ProbeHelper::Probe(helper, targets);
        return Letters(report.answers) + " waited " + std::to_string(report.waited6.machines);
    });
    EXPECT_EQ(child.report, "AAAAASSSS waited 0");
    EXPECT_EQ(child.diagnostics, "usage: fe80::b IP address\n");
}

// The echo to all nodes through the helper, confined as the program runs
// it, its raw ICMPv6 sockets lent (the group range closed): from our
// global and link-local addresses, the peer answers from each of its own,
// and a card that is no card is refused, the helper gone after it.
TEST_F(ProbeHelperLab, AsksEveryNodeOfALinkAndRefusesACardThatIsNone) {
    if (Stop()) return;
    ASSERT_TRUE(Lab::Get().SetPingSockets(false));
    const NetAddress ownGlobal = lab6::Address(lab6::kOwnAddress), ownLinkLocal = lab6::Address(lab6::kOwnLinkLocal);
    const unsigned card = ownLinkLocal.scope;
    const auto child = RunReporting([&] {
        const std::shared_ptr<ProbeHelper> helper = ProbeHelper::Start(ProbeBatchOptions());
        DropEffectiveCapabilities();
        DropNetCapabilitiesForGood();
        if (!helper) return std::string("no helper");
        const AllNodesAnswers heard = ProbeHelper::EchoAllNodes(helper, card, {ownGlobal, ownLinkLocal});
        std::set<std::string> sources;
        for (const NetAddress& source : heard.sources) sources.insert(NetAddressText(source));
        std::string report = heard.echo.Available() ? "asked" : "not asked";
        for (const std::string& source : sources) report += " " + source;
        const AllNodesAnswers none = ProbeHelper::EchoAllNodes(helper, card, {lab6::Address("fe80::a%lo")});
        report += none.echo.refusal == EchoAccess::Refusal::HelperFailed ? "; refused" : "; taken";
        return report;
    });
    EXPECT_EQ(child.report, std::string("asked ") + lab6::kPeerAddress + " " + lab6::kPeerLinkLocal + "; refused");
}

// A request that is no request: refused with an answer that says so, and
// the helper ends (the stream cannot be followed after it).
TEST_F(ProbeHelperLab, RefusesAMalformedRequestAndEnds) {
    if (Stop()) return;
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd ours(ends[0]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ends[0]);
        ::_exit(RunProbeHelper(UniqueFd(ends[1]), 2, 0));
    }
    ::close(ends[1]);
    std::vector<std::uint8_t> request = EncodeRequest({{NetAddress::V4(0x0100007F), 0}});
    request[kRequestHeaderBytes + kAddressBytes + 2] = 0xAA;  // the reserved half of a record
    ASSERT_EQ(::send(ours.Get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::vector<std::uint8_t> got;
    std::uint8_t buffer[256];
    for (ssize_t n; (n = ::recv(ours.Get(), buffer, sizeof buffer, 0)) > 0;) got.insert(got.end(), buffer, buffer + n);
    Answer answer;
    std::size_t used = 0;
    ASSERT_EQ(DecodeAnswer(got.data(), got.size(), &answer, &used), Parsed::Complete);
    EXPECT_EQ(answer.status, Status::Refused);
    EXPECT_EQ(used, got.size());  // and then nothing: the helper's end closed
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// Once confined, the helper can still probe with what it has and make the
// sockets its loop makes, and nothing beyond: no packet or raw socket, no
// file written, no program run, no process made.
TEST(Confinement, LeavesOnlyWhatTheProbeUses) {
    const auto child = RunReporting([] {
        if (!ConfineProbeHelper()) return std::string("not confined");
        std::string account;
        const auto refused = [&account](const char* what, int result) {
            account += std::string(what) + (result < 0 && errno == EPERM ? " refused " : " allowed ");
            if (result >= 0) ::close(result);
        };
        refused("packet", ::socket(AF_PACKET, SOCK_DGRAM, 0));
        refused("raw", ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
        refused("unix", ::socket(AF_UNIX, SOCK_STREAM, 0));
        refused("udp", ::socket(AF_INET, SOCK_DGRAM, 0));
        refused("udp6", ::socket(AF_INET6, SOCK_DGRAM, 0));
        refused("raw6", ::socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6));
        refused("netlink", ::socket(AF_NETLINK, SOCK_RAW, 0));
        refused("write", ::open("/tmp/rousefleet-confined", O_WRONLY | O_CREAT, 0600));
        refused("read", ::open("/proc/self/status", O_RDONLY));
        char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
        refused("exec", ::execve("/bin/true", argv, nullptr));
        const pid_t forked = ::fork();
        if (forked == 0) ::_exit(0);
        refused("fork", forked);
        return account;
    });
    EXPECT_EQ(child.report,
              "packet refused raw refused unix refused udp allowed udp6 allowed raw6 refused netlink allowed "
              "write refused read allowed "
              "exec refused fork refused ");
}

// The helper stays in the session of the terminal it was started from, and
// reads hostile input from the network: confined, it may still ask about
// the cards on a socket, but it can type nothing into that terminal (a
// command pushed into the shell's input would run outside every limit).
TEST(Confinement, TypesNothingIntoItsTerminal) {
    const auto child = RunReporting([] {
        // The terminal hangs up on its controlling process as it closes.
        ::signal(SIGHUP, SIG_IGN);
        const UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master.Valid() || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0)
            return std::string("no terminal");
        const char* name = ::ptsname(master.Get());
        // A session of its own whose controlling terminal is the pty, as a
        // program started from a shell has one.
        if (!name || ::setsid() < 0) return std::string("no session");
        const UniqueFd terminal(::open(name, O_RDWR | O_CLOEXEC));
        if (!terminal.Valid()) return std::string("no terminal");
        const UniqueFd card(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!ConfineProbeHelper()) return std::string("not confined");
        std::string account;
        const char key = 'x';
        const int typed = ::ioctl(terminal.Get(), TIOCSTI, &key);
        account += typed < 0 && errno == EPERM ? "typing refused" : "typing " + std::to_string(typed);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        account += ::ioctl(card.Get(), SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_LOOPBACK)
                       ? ", card read"
                       : ", card refused";
        request.ifr_ifindex = 0;
        account += ::ioctl(card.Get(), SIOCGIFINDEX, &request) == 0 && request.ifr_ifindex > 0 ? ", index read"
                                                                                               : ", index refused";
        return account;
    });
    EXPECT_EQ(child.report, "typing refused, card read, index read");
}

// With a hard limit of 64 descriptors the helper keeps few raw sockets (a
// quarter of them for both families' echo, and the two packet sockets), and
// the program keeps its descriptors for itself.
TEST_F(ProbeHelperLab, LowDescriptorLimitLeavesRoomOnBothSides) {
    if (Stop()) return;
    ASSERT_TRUE(Lab::Get().SetPingSockets(false));
    const auto child = RunReporting([] {
        const rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("could not set up");
        const std::shared_ptr<ProbeHelper> helper = ProbeHelper::Start(ProbeBatchOptions());
        if (!helper) return std::string("no helper");
        std::string account = Letters(ProbeHelper::Probe(helper, {{"127.0.0.1", 0}, {testnet::kPeerAddress, 0}}).answers);
        const int held = PrivilegedSocketsHeld(helper->Pid());
        account += held > 0 && held <= 18 ? " few" : " " + std::to_string(held);
        std::vector<UniqueFd> files;
        while (files.size() < 40) {
            UniqueFd file(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (!file.Valid()) break;
            files.push_back(std::move(file));
        }
        return account + " " + std::to_string(files.size());
    });
    EXPECT_EQ(child.report, "AA few 40");
}

// Started with standard input and output closed, the channel's socket pair
// took their numbers, and the helper then put /dev/null in its end's place.
TEST_F(ProbeHelperLab, StartedWithAStandardStreamClosedStillAnswers) {
    if (Stop()) return;
    const auto child = RunReporting([] {
        ::close(0);
        ::close(1);
        const std::shared_ptr<ProbeHelper> helper = ProbeHelper::Start(ProbeBatchOptions());
        if (!helper) return std::string("no helper");
        return Letters(ProbeHelper::Probe(helper, {{"127.0.0.1", 0}, {testnet::kPeerAddress, 0}}).answers);
    });
    EXPECT_EQ(child.report, "AA");
}

}  // namespace
