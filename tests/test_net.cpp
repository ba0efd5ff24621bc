/*
 * Tests the probing and waking code from the bytes up to real sockets. Table tests first check MAC
 * parsing, the Internet checksum and the decoding of echo replies on packets built in memory. The
 * networked tests then run in a private lab, where an EchoResponder plays scripted hosts and
 * counts the requests it sees, and most of them run once per socket kind. Batches are held to the
 * answers, output and request counts of the one-by-one rule. Code that gives up privileges runs in
 * a forked child, because this process needs its own for the tests that follow. Text printed to
 * standard output is part of what is checked, so it is captured and restored before the
 * expectations are made.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "inventory/MachineList.h"
#include "net/EchoPacket.h"
#include "net/EchoSocket.h"
#include "net/ProbeBatch.h"
#include "net/ProbeHost.h"
#include "base/UniqueFd.h"
#include "net/Wake.h"
#include "net_labtest.h"
#include "net_testnet.h"

using namespace std::chrono_literals;
using testnet::Answer;
using testnet::EchoResponder;
using testnet::Lab;
using testnet::ScriptHost;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------- helpers

std::uint32_t Addr(const char* text) { return ::inet_addr(text); }

// Uses the steady clock, so a change of the system time cannot disturb the limits the tests put on
// a probe's duration. The result keeps fractions of a millisecond.
double MillisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Standard output of a stretch of code, read back from a temporary file.
class StdoutCapture {
public:
    // Redirects descriptor 1 itself and not just the stdio stream, so direct writes to the
    // descriptor are caught as well. If the temporary file cannot be made, nothing is redirected
    // and Finish gives an empty text.
    StdoutCapture() {
        // Text still in the buffer belongs to whoever printed it earlier. Without the flush it
        // would land in the capture.
        std::fflush(stdout);
        // The duplicate keeps the real standard output open while descriptor 1 points to the file;
        // Finish needs it to go back.
        saved_.Reset(::dup(1));
        file_ = std::tmpfile();
        if (file_) ::dup2(::fileno(file_), 1);
    }
    // Restores standard output when a test returns early from a failed ASSERT. After an explicit
    // Finish it does nothing more.
    ~StdoutCapture() { Finish(); }
    // Ends the capture and returns the text. A null file_ marks a capture that has ended, so a
    // second call returns the same text and touches no descriptor.
    std::string Finish() {
        if (!file_) return text_;
        // Must come before descriptor 1 is switched back, or the last buffered text would go to
        // the real output and be absent from the capture.
        std::fflush(stdout);
        ::dup2(saved_.Get(), 1);
        // The file was written through another descriptor that shares its offset, which therefore
        // stands at the end; reading has to start from the beginning.
        std::rewind(file_);
        char chunk[4096];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text_.append(chunk, n);
        // A file from tmpfile is deleted when it is closed, so nothing is left on disk.
        std::fclose(file_);
        file_ = nullptr;
        saved_.Reset();
        return text_;
    }

private:
    // Holds a descriptor only while the capture runs. Tests that count open descriptors therefore
    // call Finish before the second count.
    UniqueFd saved_;
    std::FILE* file_ = nullptr;
    std::string text_;
};

struct ChildOutcome {
    // The default also stands when the pipe or the fork failed, so a test that expects 0 or 1
    // fails then too.
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;
};

// Runs body in a forked child with its standard output piped back: for code
// that must not change this process (dropped capabilities) or that has to be
// a second prober in another process.
ChildOutcome RunInChild(const std::function<int()>& body) {
    // The parent reads the pipe until its end and only then waits for the child. The other order
    // could hang: a child that filled the pipe would block in its write while the parent waited
    // for it to exit.
    ChildOutcome outcome;
    int fds[2];
    // O_CLOEXEC keeps both ends out of any program started meanwhile, where an inherited write end
    // would hold the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return outcome;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    // The child gets a copy of the stdio buffer. Text left in it would be printed twice, once of
    // it into the child's captured output.
    std::fflush(stdout);
    // Only the forking thread exists in the child, so body must not wait for work done by another
    // thread of the test.
    const pid_t pid = ::fork();
    if (pid < 0) return outcome;
    if (pid == 0) {
        ::dup2(writeEnd.Get(), 1);
        // The result of body becomes the exit status, of which the system keeps the low 8 bits;
        // the tests use small codes such as 0, 1 and 3.
        const int code = body();
        // _exit does not write out stdio buffers, so the output is flushed by hand. _exit is used
        // to keep the child from running the test program's own exit handlers.
        std::fflush(stdout);
        ::_exit(code);
    }
    // The parent's copy of the write end must go, or read would never report the end of the pipe
    // even after the child has exited.
    writeEnd.Reset();
    char chunk[1024];
    ssize_t n = 0;
    while ((n = ::read(readEnd.Get(), chunk, sizeof chunk)) > 0) outcome.out.append(chunk, n);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and is reported as -1, which none of the
    // expected codes equals.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// Becomes the user and group "nobody" (65534) for good, without any
// capability (use in a child): the program as an ordinary user runs it.
bool BecomeNobody() {
    // The order matters: setuid comes last because, once root is given up, the groups and the
    // group ID could no longer be changed. Called as root, setuid sets the real, effective and
    // saved IDs, so there is no way back. The && chain stops at the first refusal and reports
    // false.
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::geteuid() == 65534;
}

// Takes CAP_NET_RAW away from this process for good (use in a child).
bool DropNetRaw() {
    // Version 3 of the interface splits the capabilities over two 32-bit parts, hence the array of
    // two. The process ID 0 means the caller itself.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // Reads the present sets first, so that only the one bit changes and the other capabilities
    // survive the write back.
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // CAP_NET_RAW is number 13, below 32, so its bit 0x2000 is in the first part. It has to leave
    // the permitted set too, since a process may raise an effective capability again from there.
    data[0].effective &= ~(1u << CAP_NET_RAW);
    data[0].permitted &= ~(1u << CAP_NET_RAW);
    data[0].inheritable &= ~(1u << CAP_NET_RAW);
    return ::syscall(SYS_capset, &header, data) == 0;
}

struct Datagram {
    Bytes bytes;
    // Both addresses are in network byte order, the form Addr gives, so the two can be compared
    // directly.
    std::uint32_t from = 0;
    std::uint32_t to = 0;  // destination in the IP header (IP_PKTINFO)
};

// A UDP socket on port `port` that also reports each datagram's destination.
UniqueFd UdpListener(UniqueFd sock, const char* address, std::uint16_t port) {
    // An invalid socket is handed back as it is, so callers need a single Valid() check for a
    // socket that could not be made and one that could not be bound.
    if (!sock.Valid()) return sock;
    int on = 1;
    ::setsockopt(sock.Get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = Addr(address);
    if (::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return UniqueFd();
    return sock;
}

// Waits for one datagram and gives its bytes, sender and destination, or nothing when the time
// runs out or a call fails. If the socket was not set up for IP_PKTINFO, to stays 0.
std::optional<Datagram> ReceiveWithin(int fd, std::chrono::milliseconds wait) {
    pollfd pfd{fd, POLLIN, 0};
    // poll returns 0 on a timeout and -1 on an error; both count as nothing received.
    if (::poll(&pfd, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
    Datagram d;
    // Far more than the 102 bytes of a magic packet, so a packet that is too long shows up as such
    // and is not cut to the expected size.
    d.bytes.resize(2048);
    sockaddr_in from{};
    // The buffer is read as cmsghdr structures, so it needs their alignment, which a plain char
    // array does not promise.
    alignas(cmsghdr) char control[256];
    iovec iov{d.bytes.data(), d.bytes.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // poll may report a datagram that is then dropped, for a bad checksum for example.
    // MSG_DONTWAIT keeps the call from blocking past the given wait in that case.
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    // Shrinks the buffer to what arrived, so that comparing it with the expected bytes checks the
    // length as well.
    d.bytes.resize(static_cast<std::size_t>(n));
    d.from = from.sin_addr.s_addr;
    // Control messages come as a list in which the one wanted need not be first, so level and type
    // are both checked.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            d.to = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c))->ipi_addr.s_addr;
    return d;
}

// Builds the packet without the code under test: 6 bytes of FF and then the MAC 16 times, 6 + 16 *
// 6 = 102 bytes for a MAC of six bytes.
Bytes ExpectedMagic(const Bytes& mac) {
    Bytes packet(6, 0xFF);
    for (int i = 0; i < 16; ++i) packet.insert(packet.end(), mac.begin(), mac.end());
    return packet;
}

// The two-probe rule host after host, as the inventory defines it.
std::vector<bool> Sequential(const std::vector<std::string>& ips) {
    // Gives one answer per entry, in the order of ips. An address listed twice is probed again for
    // its second entry, as a batch must do too.
    std::vector<bool> results;
    for (const std::string& ip : ips) results.push_back(AnswersTwice(ProbeHost, ip));
    return results;
}

// Drives a batch the way a window would: poll with millisecond timeouts.
std::vector<bool> RunBatchLikeAWindow(const std::vector<std::string>& ips,
                                      const ProbeBatchOptions& options) {
    // Keeps calling Advance until the batch reports Done. The batch is a local, so its sockets are
    // gone when the results are returned, which lets the caller compare descriptor counts.
    ProbeBatch batch(ips, options);
    while (!batch.Done()) {
        const auto left = batch.NextDeadline() - Clock::now();
        // A negative timeout would make poll wait without limit, so a deadline already past
        // becomes 0. Rounding up avoids a busy loop: with 2.3 ms left it waits 3 ms, whereas 2 ms
        // would be followed by repeated waits of 0.
        const int ms = std::max<int>(
            0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        // A batch with nothing to send has the descriptor -1. The poll call then gets a count of 0
        // and is a plain timed wait, capped at one second.
        pollfd pfd{batch.Fd(), POLLIN, 0};
        ::poll(&pfd, pfd.fd >= 0 ? 1 : 0, std::min(ms, 1000));
        // Called after a timeout as well as after input, because a request that runs out of time
        // brings no input to wake the loop.
        batch.Advance();
    }
    return batch.Results();
}

// ---------------------------------------------------------------- MAC text

struct MacRow {
    const char* name;
    const char* text;
    Bytes mac;
};
// Prints the row's name in failure messages in place of its raw bytes. The other overloads of
// PrintTo in these tables do the same.
void PrintTo(const MacRow& row, std::ostream* os) { *os << row.name; }

class MacText : public ::testing::TestWithParam<MacRow> {};

// Checks parsing and packet building in one go, so that a byte order mistake shared by neither
// step shows at the one that has it.
TEST_P(MacText, GivesTheSixBytesAndTheirPacket) {
    const MacRow& row = GetParam();
    const std::optional<MacBytes> mac = ParseMac(row.text);
    // Ends the test before the optional is dereferenced below.
    ASSERT_TRUE(mac.has_value()) << row.text;
    EXPECT_EQ(Bytes(mac->begin(), mac->end()), row.mac);
    const MagicPacket packet = BuildMagicPacket(*mac);
    EXPECT_EQ(Bytes(packet.begin(), packet.end()), ExpectedMagic(row.mac));
}

// Each byte differs from the others, so swapped or repeated fields cannot go unnoticed. The wake
// tests use it too, with the same address written in text form.
const Bytes kSample = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// The rows fix how lenient the parser is: either separator, one or two digits per field, blanks
// before a field, and text after the sixth field. "5EF" at the end gives 0x5E, because reading
// stops after two digits. The name serves as the test name unchanged, so it may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Accepted, MacText,
    ::testing::Values(
        MacRow{"ColonsMixedCase", "00:1A:2b:3C:4d:5E", kSample},
        MacRow{"DashesMixedCase", "00-1A-2b-3C-4d-5E", kSample},
        MacRow{"SingleDigitFields", "0:1:2:3:4:5", {0, 1, 2, 3, 4, 5}},
        MacRow{"LeadingBlank", " 00:1A:2B:3C:4D:5E", kSample},
        MacRow{"BlanksBeforeFields", "00: 1A:\t2B:3C:4D: 5E", kSample},
        MacRow{"ColonFormWinsOverDashes", "00:1A:2B:3C:4D:5E -- a-b-c", kSample},
        MacRow{"TrailingTextIgnored", "00:1A:2B:3C:4D:5E  trailing", kSample},
        MacRow{"ThirdDigitOfLastFieldIgnored", "00:1A:2B:3C:4D:5EF", kSample},
        MacRow{"AllOnes", "ff:FF:fF:Ff:ff:ff", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return info.param.name; });

struct BadMacRow {
    const char* name;
    const char* text;
};
void PrintTo(const BadMacRow& row, std::ostream* os) { *os << row.name; }

class MalformedMacText : public ::testing::TestWithParam<BadMacRow> {};

// The text is printed in quotes on failure, so blanks and the empty string remain visible.
TEST_P(MalformedMacText, GivesNothing) {
    EXPECT_FALSE(ParseMac(GetParam().text).has_value()) << '"' << GetParam().text << '"';
}

// These rows mark where the leniency ends. A third digit is ignored only after the last field, so
// "001:" is refused. Five colons select the colon form, and "00-1A-2B-3C-4D-5E:::::" is then
// refused although its dash form alone would be accepted. What strtol would take, a sign or a 0x
// prefix, is refused here as well.
INSTANTIATE_TEST_SUITE_P(
    Refused, MalformedMacText,
    ::testing::Values(BadMacRow{"NoSeparators", "001A2B3C4D5E"},
                      BadMacRow{"FiveFields", "00:1A:2B:3C:4D"},
                      BadMacRow{"SevenFields", "00:1A:2B:3C:4D:5E:6F"},
                      BadMacRow{"MixedSeparators", "00:1A-2B:3C:4D:5E"},
                      BadMacRow{"Empty", ""},
                      BadMacRow{"NotHex", "00:1A:ZZ:3C:4D:5E"},
                      BadMacRow{"ThreeDigitFirstField", "001:1A:2B:3C:4D:5E"},
                      BadMacRow{"BlankBeforeSeparator", "00 :1A:2B:3C:4D:5E"},
                      BadMacRow{"EmptyLastField", "00:1A:2B:3C:4D:"},
                      BadMacRow{"SignNotAHexDigit", "+0:1A:2B:3C:4D:5E"},
                      BadMacRow{"HexPrefixNotAccepted", "0x1:1A:2B:3C:4D:5E"},
                      BadMacRow{"FiveColonsButDashForm", "00-1A-2B-3C-4D-5E:::::"},
                      BadMacRow{"DashEndsFieldInColonForm", "0-:1A:2B:3C:4D:5E"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- echo bytes

struct ChecksumRow {
    const char* name;
    Bytes data;
    // Written as the 16-bit number with the first byte of the packet in its high half, not in this
    // computer's byte order.
    std::uint16_t expected;
};
void PrintTo(const ChecksumRow& row, std::ostream* os) { *os << row.name; }

class Checksum : public ::testing::TestWithParam<ChecksumRow> {};

TEST_P(Checksum, MatchesRfc1071) {
    const ChecksumRow& row = GetParam();
    EXPECT_EQ(InternetChecksum(row.data.data(), row.data.size()), row.expected);
}

// Worked sums: 00 01 f2 counts as 0001 + f200 = f201, whose complement is 0dfe. For ff ff 00 01
// the sum 10000 folds its carry back to 0001, giving fffe. For ff ff ff both rules meet: ffff +
// ff00 = 1feff, folded ff00, complement 00ff. Empty data sums to 0 and gives ffff.
INSTANTIATE_TEST_SUITE_P(
    Rfc1071, Checksum,
    ::testing::Values(
        // RFC 1071 section 3 example: the sum is ddf2, the checksum its complement.
        ChecksumRow{"RfcExample", {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},
        ChecksumRow{"OddLengthPadsLastByteLow", {0x00, 0x01, 0xf2}, 0x0dfe},
        ChecksumRow{"SingleByteIsHighHalf", {0x01}, 0xfeff},
        ChecksumRow{"Empty", {}, 0xffff},
        ChecksumRow{"CarryFoldsBack", {0xff, 0xff, 0x00, 0x01}, 0xfffe},
        ChecksumRow{"OddLengthWithCarry", {0xff, 0xff, 0xff}, 0x00ff}),
    [](const auto& info) { return info.param.name; });

// Compares the request byte by byte with one written out by hand. The two arguments have different
// high and low bytes, so an identifier or sequence number stored in the wrong order would fail.
TEST(EchoRequest, CarriesTypeIdentifierSequenceAndDataBuffer) {
    const auto packet = BuildEchoRequest(0x1234, 0xABCD);
    Bytes expected = {8, 0, 0, 0, 0x12, 0x34, 0xAB, 0xCD};
    const std::string text = "Data Buffer";
    expected.insert(expected.end(), text.begin(), text.end());
    // The text takes 11 of the 32 data bytes; the other 21 must be zero.
    expected.resize(8 + 32, 0);
    Bytes got(packet.begin(), packet.end());
    ASSERT_EQ(got.size(), 40u);
    // A sum taken over a message that already holds its right checksum comes out as 0, so this
    // verifies the field without knowing its value.
    EXPECT_EQ(InternetChecksum(got.data(), got.size()), 0) << "checksum field wrong";
    // Already verified above, the field is cleared to match the zeros in expected.
    got[2] = got[3] = 0;
    EXPECT_EQ(got, expected);
}

// A reply as it comes off a raw socket: IPv4 header (IHL 5) then the ICMP
// echo reply carrying the request's 32 data bytes.
Bytes RawReply(std::uint32_t source, std::uint16_t id, std::uint16_t seq) {
    // Starts from a real request, since a reply returns the same identifier, sequence number and
    // data. Only the type and the checksum differ.
    auto request = BuildEchoRequest(id, seq);
    Bytes icmp(request.begin(), request.end());
    icmp[0] = 0;
    // The field must be zero while the sum is taken, or the old checksum would go into the new
    // one.
    icmp[2] = icmp[3] = 0;
    const std::uint16_t sum = InternetChecksum(icmp.data(), icmp.size());
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum);
    // Zero-filled, so the destination address and the header's own checksum stay 0. The rows that
    // accept this packet show that the decoder does not depend on them.
    Bytes ip(20 + icmp.size(), 0);
    // Version 4 in the high half and a header length of 5 words, 20 bytes, in the low half.
    // Several rows below change just this byte.
    ip[0] = 0x45;
    // The total length is 20 + 40 = 60, which fits in the low byte of its field.
    ip[3] = static_cast<std::uint8_t>(ip.size());
    ip[8] = 64;
    // Protocol number 1 is ICMP.
    ip[9] = 1;
    // The address is already in network byte order, so its bytes are copied as they lie in memory.
    std::memcpy(ip.data() + 12, &source, 4);
    std::copy(icmp.begin(), icmp.end(), ip.begin() + 20);
    return ip;
}

constexpr std::uint16_t kId = 0x4242;
// High and low byte differ, so a decoder that swapped them would return 0x0701 and fail.
constexpr std::uint16_t kSeq = 0x0107;

// The defaults describe the common case, a packet with an IP header that must be refused. A row
// therefore names only what departs from that.
struct DecodeRow {
    const char* name;
    std::function<void(Bytes&)> change;  // applied to a valid raw reply
    bool hasIpHeader = true;
    bool accepted = false;
    // Empty means that any sequence number will do; the decoder still has to return the one it
    // found.
    std::optional<std::uint16_t> expectSequence = kSeq;
    std::uint32_t source = Addr("10.213.7.2");
};
void PrintTo(const DecodeRow& row, std::ostream* os) { *os << row.name; }

// Makes the checksum right again after a change, so the changed field is the only reason left to
// refuse the packet. offset is where the ICMP part begins: 20 behind a plain IP header.
void FixIcmpChecksum(Bytes& p, std::size_t offset) {
    p[offset + 2] = p[offset + 3] = 0;
    const std::uint16_t sum = InternetChecksum(p.data() + offset, p.size() - offset);
    p[offset + 2] = static_cast<std::uint8_t>(sum >> 8);
    p[offset + 3] = static_cast<std::uint8_t>(sum);
}

class Decode : public ::testing::TestWithParam<DecodeRow> {};

// Each row starts from the same valid reply and alters it, so the result depends on that one
// change.
TEST_P(Decode, AcceptsOnlyOurReply) {
    const DecodeRow& row = GetParam();
    Bytes packet = RawReply(Addr("10.213.7.2"), kId, kSeq);
    row.change(packet);
    const EchoExpect expect{Addr("10.213.7.2"), kId, row.expectSequence};
    const auto got = DecodeEchoReply(packet.data(), packet.size(), row.hasIpHeader, row.source, expect);
    EXPECT_EQ(got.has_value(), row.accepted);
    // The first condition protects the dereference; a packet accepted by mistake has already been
    // reported by the line above.
    if (got && row.accepted) {
        EXPECT_EQ(*got, kSeq);
    }
}

// For rows whose point is in the other fields, such as the expected sequence or the sender, while
// the packet stays valid.
auto Keep = [](Bytes&) {};

// Offsets into the raw reply: the ICMP part starts at 20 with the type, 21 is the code, 24 and 25
// the identifier, 26 and 27 the sequence number, and the data begins at 28. Cutting to 27 leaves 7
// of the 8 ICMP header bytes, and cutting to 19 leaves the IP header one byte short. 0x4F claims a
// header of 60 bytes, the whole packet, and 0x44 one of 16, less than the minimum.
INSTANTIATE_TEST_SUITE_P(
    Packets, Decode,
    ::testing::Values(
        DecodeRow{"Ihl5", Keep, true, true},
        DecodeRow{"Ihl6WithOption",
                  [](Bytes& p) {
                      // A header length of 6 words puts the ICMP part at 24, so a decoder with a
                      // fixed offset of 20 would read the option bytes as the ICMP type.
                      p[0] = 0x46;
                      p.insert(p.begin() + 20, {1, 1, 1, 0});  // NOP NOP NOP EOL
                  },
                  true, true},
        DecodeRow{"PingSocketGivesIcmpOnly", [](Bytes& p) { p.erase(p.begin(), p.begin() + 20); },
                  false, true},
        DecodeRow{"AnySequenceWhenNoneExpected", Keep, true, true, std::nullopt},
        DecodeRow{"TruncatedIcmpHeader", [](Bytes& p) { p.resize(27); }},
        DecodeRow{"TruncatedIpHeader", [](Bytes& p) { p.resize(19); }},
        DecodeRow{"TruncatedDataFailsChecksum", [](Bytes& p) { p.resize(35); }},
        DecodeRow{"PingSocketTruncatedHeader",
                  [](Bytes& p) {
                      p.erase(p.begin(), p.begin() + 20);
                      // One byte less than the ICMP header, this time without an IP header in
                      // front.
                      p.resize(7);
                  },
                  false},
        DecodeRow{"IhlPastTheEnd", [](Bytes& p) { p[0] = 0x4F; }},
        DecodeRow{"IhlBelowFive", [](Bytes& p) { p[0] = 0x44; }},
        DecodeRow{"NotIpv4", [](Bytes& p) { p[0] = 0x65; }},
        DecodeRow{"OurOwnRequestLoopedBack",
                  [](Bytes& p) {
                      // On loopback a raw socket also sees the outgoing request. It carries the
                      // right identifier and sequence number, so only the type 8 tells it from the
                      // reply.
                      p[20] = 8;
                      FixIcmpChecksum(p, 20);
                  }},
        DecodeRow{"DestinationUnreachable",
                  [](Bytes& p) {
                      p[20] = 3;
                      FixIcmpChecksum(p, 20);
                  }},
        DecodeRow{"WrongCode",
                  [](Bytes& p) {
                      p[21] = 1;
                      FixIcmpChecksum(p, 20);
                  }},
        DecodeRow{"WrongIdentifier",
                  [](Bytes& p) {
                      // Turns the identifier 0x4242 into 0x4243.
                      p[25] ^= 1;
                      FixIcmpChecksum(p, 20);
                  }},
        DecodeRow{"WrongSequence",
                  [](Bytes& p) {
                      // Turns the sequence number 0x0107 into 0x0106.
                      p[27] ^= 1;
                      FixIcmpChecksum(p, 20);
                  }},
        DecodeRow{"WrongSource", Keep, true, false, kSeq, Addr("10.213.7.3")},
        DecodeRow{"PingSocketWrongSource",
                  [](Bytes& p) { p.erase(p.begin(), p.begin() + 20); },
                  false, false, kSeq, Addr("127.0.0.1")},
        DecodeRow{"BadChecksum", [](Bytes& p) { p[30] ^= 0x40; }},
        // An ICMP error quotes our request, identifier and sequence included:
        // a decoder that looked for them anywhere would take it for a reply.
        DecodeRow{"DestinationUnreachableQuotingOurRequest",
                  [](Bytes& p) {
                      Bytes quoted(p.begin(), p.begin() + 28);  // an IP header and 8 bytes of ICMP
                      // The copy was taken from a reply of type 0, so the type is set to make it
                      // the request that an error would quote.
                      quoted[20] = 8;                           // ... of our echo request
                      // Drops the echo data, leaving the two headers to be rewritten as the error
                      // message.
                      p.resize(28);
                      p[20] = 3;  // destination unreachable
                      p[21] = 1;  // host unreachable
                      // These four bytes no longer hold an identifier and a sequence number. The
                      // expected values now occur only inside the quoted request, 28 bytes further
                      // on.
                      p[24] = p[25] = p[26] = p[27] = 0;
                      p.insert(p.end(), quoted.begin(), quoted.end());
                      FixIcmpChecksum(p, 20);
                  }},
        // The kernel verified it before queueing it on a ping socket.
        DecodeRow{"PingSocketLeavesChecksumToKernel",
                  [](Bytes& p) {
                      p.erase(p.begin(), p.begin() + 20);
                      // Index 10 without the IP header is the same data byte as index 30 with it,
                      // the one the BadChecksum row damages. There the packet is refused, here it
                      // must pass.
                      p[10] ^= 0x40;
                  },
                  false, true}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- the lab

// LabTest (net_labtest.h) puts every networked test in the private namespace.

enum class Mode { Ping, Raw };
void PrintTo(Mode mode, std::ostream* os) { *os << (mode == Mode::Ping ? "ping socket" : "raw socket"); }
// Used as the last part of the test names, so unlike the text from PrintTo it has no blank.
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
    return info.param == Mode::Ping ? "PingSocket" : "RawSocket";
}

// Runs its tests once with ping sockets allowed and once with the range
// closed, where the prober must fall back to a raw socket.
class BothSockets : public LabTest, public ::testing::WithParamInterface<Mode> {
protected:
    // Sets the ping socket permission before each test, since an earlier one may have left it the
    // other way.
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        ASSERT_TRUE(Lab::Get().SetPingSockets(GetParam() == Mode::Ping));
        int error = 0;
        const auto sock = EchoSocket::Open(&error);
        ASSERT_TRUE(sock.has_value()) << std::strerror(error);
        // Opens a socket to confirm which kind the prober will get. Without this check the raw
        // variant could run over ping sockets and pass without testing anything new.
        ASSERT_EQ(sock->GetKind(), GetParam() == Mode::Ping ? EchoSocket::Kind::Ping
                                                            : EchoSocket::Kind::Raw);
    }
};

INSTANTIATE_TEST_SUITE_P(Sockets, BothSockets, ::testing::Values(Mode::Ping, Mode::Raw), ModeName);

// The forms with fewer parts or in hexadecimal are ones inet_addr accepts: 2130706433 is 127 *
// 2^24 + 1, that is 127.0.0.1.
TEST_P(BothSockets, AnsweringHostsAnswerWithoutOutput) {
    for (const char* ip : {"127.0.0.1", "127.1", "0x7f.0.0.1", "2130706433", "127.0.0.2",
                           testnet::kOwnAddress, testnet::kPeerAddress}) {
        StdoutCapture out;
        const bool answered = ProbeHost(ip);
        // The capture ends before the expectations, so a failure message reaches the real output
        // and not the captured text.
        const std::string printed = out.Finish();
        EXPECT_TRUE(answered) << ip;
        EXPECT_EQ(printed, "") << ip;
    }
}

TEST_P(BothSockets, SilentHostIsFalseAfterAboutHalfASecond) {
    const auto start = Clock::now();
    EXPECT_FALSE(ProbeHost(testnet::kSilentAddress));
    const double ms = MillisSince(start);
    // The lower limit catches a probe that gives up early, the upper one a probe that overruns;
    // the gap between them leaves room for a slow computer.
    EXPECT_GE(ms, 400);
    EXPECT_LE(ms, 1500);
}

TEST_P(BothSockets, RefusedSendIsFalseAtOnce) {
    const auto start = Clock::now();
    EXPECT_FALSE(ProbeHost(testnet::kUnroutable));  // no route: ENETUNREACH from sendto
    // Well under the 400 ms that a silent host takes at least, so a probe that waited for a reply
    // after the failed send would be caught.
    EXPECT_LT(MillisSince(start), 250);
}

// Probes a scripted host twice and inspects the messages the responder received, so what is
// checked is what really went out.
TEST_P(BothSockets, RequestOnTheWireHasThirtyTwoDataBytesAndFreshSequence) {
    EchoResponder responder({{ScriptHost(10), [](int) { return std::vector<Answer>{Answer{}}; }}});
    ASSERT_TRUE(responder.Ok());
    ASSERT_TRUE(ProbeHost(ScriptHost(10)));
    ASSERT_TRUE(ProbeHost(ScriptHost(10)));
    const auto seen = responder.Seen();
    ASSERT_EQ(seen.size(), 2u) << "one request per call";
    Bytes data(32, 0);
    std::memcpy(data.data(), "Data Buffer", 11);
    for (const auto& request : seen) {
        // 8 bytes of ICMP header and 32 bytes of data.
        ASSERT_EQ(request.message.size(), 40u);
        EXPECT_EQ(request.message[0], 8);
        EXPECT_EQ(request.message[1], 0);
        EXPECT_EQ(InternetChecksum(request.message.data(), request.message.size()), 0);
        EXPECT_EQ(Bytes(request.message.begin() + 8, request.message.end()), data);
    }
    // Either number may repeat on its own, and only the pair has to be new. Otherwise a late reply
    // to the first call could pass for an answer to the second.
    EXPECT_FALSE(seen[0].identifier == seen[1].identifier && seen[0].sequence == seen[1].sequence)
        << "two calls sent the same identifier and sequence number";
}

struct ScriptedRow {
    const char* name;
    std::vector<Answer> answers;  // to every request
    bool answered;
};
void PrintTo(const ScriptedRow& row, std::ostream* os) { *os << row.name; }

class ScriptedReply
    : public LabTest,
      public ::testing::WithParamInterface<std::tuple<Mode, ScriptedRow>> {};

// The responder must be running before the probe starts, and the clock starts after it, so its
// setup does not count toward the measured time.
TEST_P(ScriptedReply, CountsOnlyAMatchingReplyInTime) {
    if (Stop()) return;
    const auto& [mode, row] = GetParam();
    ASSERT_TRUE(Lab::Get().SetPingSockets(mode == Mode::Ping));
    // A copy of its own for the script, which hands the same answers to each request.
    const std::vector<Answer> answers = row.answers;
    EchoResponder responder({{ScriptHost(10), [answers](int) { return answers; }}});
    ASSERT_TRUE(responder.Ok());

    const auto start = Clock::now();
    const bool answered = ProbeHost(ScriptHost(10));
    const double ms = MillisSince(start);
    EXPECT_EQ(answered, row.answered);
    if (!row.answered) {
        // It waited out its own deadline, and nothing that arrived stretched it.
        EXPECT_GE(ms, 400);
        EXPECT_LE(ms, 1500);
    }
    // The prober sends once per call and does not repeat the request when no valid reply comes.
    EXPECT_EQ(responder.Seen().size(), 1u);
}

std::vector<Answer> One(Answer a) { return {a}; }
// An answer that is prompt and right except for the one given fault, so a refusal can be traced to
// that fault.
Answer Fault(Answer::Fault f) {
    Answer a;
    a.fault = f;
    return a;
}

// Each row runs over both socket kinds, 2 * 12 = 24 tests. In the flood row 60 wrong replies at 25
// ms intervals last about 1.5 s, past the deadline, so a prober that restarted its wait with each
// packet would still be waiting when the right reply comes at 700 ms. The last row is the reverse:
// wrong replies first must not end the wait for the right one at 150 ms.
INSTANTIATE_TEST_SUITE_P(
    Replies, ScriptedReply,
    ::testing::Combine(
        ::testing::Values(Mode::Ping, Mode::Raw),
        ::testing::Values(
            ScriptedRow{"Prompt", One(Answer{}), true},
            ScriptedRow{"At300ms", One(Answer{300ms}), true},
            ScriptedRow{"At700msPastDeadline", One(Answer{700ms}), false},
            ScriptedRow{"NoReply", {}, false},
            ScriptedRow{"WrongIdentifier", One(Fault(Answer::Fault::WrongIdentifier)), false},
            ScriptedRow{"WrongSequence", One(Fault(Answer::Fault::WrongSequence)), false},
            ScriptedRow{"WrongSource", One(Fault(Answer::Fault::WrongSource)), false},
            ScriptedRow{"WrongType", One(Fault(Answer::Fault::WrongType)), false},
            ScriptedRow{"WrongCode", One(Fault(Answer::Fault::WrongCode)), false},
            ScriptedRow{"BadChecksum", One(Fault(Answer::Fault::BadChecksum)), false},
            ScriptedRow{"FloodOfStrangersThenLateReply",
                        {Answer{0ms, Answer::Fault::WrongSequence, 60, 25ms}, Answer{700ms}},
                        false},
            ScriptedRow{"StrangersFirstThenReply",
                        {Answer{0ms, Answer::Fault::WrongIdentifier, 5, 10ms},
                         Answer{0ms, Answer::Fault::WrongSource, 5, 10ms}, Answer{150ms}},
                        true})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Mode::Ping ? "PingSocket_" : "RawSocket_") +
               std::get<1>(info.param).name;
    });

// Lets a test put two probers in a known order. It gives up after 2 s, so a prober that never
// sends fails the test and does not hang it.
bool WaitForRequests(const EchoResponder& responder, std::size_t count) {
    const auto until = Clock::now() + 2s;
    while (responder.Seen().size() < count) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The responder answers only the first request it sees, late enough that
// both requests are out when the reply comes: only the first prober may take it.
std::map<std::string, testnet::Script> FirstRequestOnly() {
    // The ordinal counts the requests to this host from 1, so the script can tell the first prober
    // from the second by order of arrival.
    return {{ScriptHost(11), [](int ordinal) {
                 return ordinal == 1 ? One(Answer{150ms}) : std::vector<Answer>{};
             }}};
}

// Both probers ask the same host, so the sender's address cannot tell their replies apart; only
// the identifier and sequence number can.
TEST_P(BothSockets, TwoThreadsProbingAtOnceKeepTheirOwnReplies) {
    EchoResponder responder(FirstRequestOnly());
    ASSERT_TRUE(responder.Ok());
    bool first = false;
    std::jthread earlier([&] { first = ProbeHost(ScriptHost(11)); });  // joins on every path
    // Without this wait the second prober could send first, and the expectations below would be
    // the wrong way round. If the ASSERT returns, the jthread is destroyed before first and
    // responder, which its thread still uses.
    ASSERT_TRUE(WaitForRequests(responder, 1)) << "the first prober sent nothing";
    const bool second = ProbeHost(ScriptHost(11));
    // first is written by the other thread, so it may be read only after the join.
    earlier.join();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second) << "the second prober took the first one's reply";
    EXPECT_EQ(responder.Seen().size(), 2u);
}

TEST_P(BothSockets, TwoProcessesProbingAtOnceKeepTheirOwnReplies) {
    EchoResponder responder(FirstRequestOnly());
    ASSERT_TRUE(responder.Ok());
    bool first = false;
    std::jthread earlier([&] { first = ProbeHost(ScriptHost(11)); });  // joins on every path
    ASSERT_TRUE(WaitForRequests(responder, 1)) << "the first prober sent nothing";
    // The child returns 1 when its probe was answered, so 0 is the wanted outcome here. A child
    // that crashed gives -1 and fails as well.
    const auto child = RunInChild([] { return ProbeHost(ScriptHost(11)) ? 1 : 0; });
    earlier.join();
    EXPECT_TRUE(first);
    EXPECT_EQ(child.status, 0) << "the other process took this one's reply";
    EXPECT_EQ(responder.Seen().size(), 2u);
}

// All 20 probes should succeed while the other thread still waits, which shows that one prober's
// wait neither blocks another nor takes its replies.
TEST_P(BothSockets, SilentAndAnsweringHostsProbedAtOnce) {
    bool silent = true;
    std::jthread waiting([&] { silent = ProbeHost(testnet::kSilentAddress); });
    int answered = 0;
    for (int i = 0; i < 20; ++i) answered += ProbeHost(testnet::kPeerAddress) ? 1 : 0;
    waiting.join();
    EXPECT_FALSE(silent);
    EXPECT_EQ(answered, 20);
}

struct InvalidRow {
    const char* name;
    const char* text;
};
void PrintTo(const InvalidRow& row, std::ostream* os) { *os << row.name; }

class InvalidAddress : public LabTest, public ::testing::WithParamInterface<InvalidRow> {};

TEST_P(InvalidAddress, PrintsUsageAndSendsNothing) {
    if (Stop()) return;
    // Counted before the captures open their files; both captures are finished before the second
    // count, so any difference comes from the probes.
    const int fdsBefore = testnet::OpenFdCount();
    StdoutCapture out;
    const bool single = ProbeHost(GetParam().text);
    const std::string printedSingle = out.Finish();
    StdoutCapture outBatch;
    const std::vector<bool> batch = ProbeHosts({GetParam().text});
    const std::string printedBatch = outBatch.Finish();

    // The text is repeated as given. For the empty row this leaves two blanks in a row after the
    // colon.
    const std::string usage = std::string("usage: ") + GetParam().text + " IP address\n";
    EXPECT_FALSE(single);
    EXPECT_EQ(printedSingle, usage);
    EXPECT_EQ(batch, std::vector<bool>{false});
    EXPECT_EQ(printedBatch, usage);
    EXPECT_EQ(testnet::OpenFdCount(), fdsBefore);
}

INSTANTIATE_TEST_SUITE_P(Texts, InvalidAddress,
                         ::testing::Values(InvalidRow{"Empty", ""},
                                           InvalidRow{"AllOnesIsInaddrNone", "255.255.255.255"},
                                           InvalidRow{"PartOver255", "256.0.0.1"},
                                           InvalidRow{"FiveParts", "1.2.3.4.5"},
                                           InvalidRow{"Name", "localhost"},
                                           InvalidRow{"TrailingLetters", "10.213.7.2x"}),
                         [](const auto& info) { return info.param.name; });

struct OpenFailureRow {
    const char* name;
    bool pingSocketsAllowed;
    bool answered;
    std::string printed;
};
void PrintTo(const OpenFailureRow& row, std::ostream* os) { *os << row.name; }

class AsAnOrdinaryUser : public LabTest,
                             public ::testing::WithParamInterface<OpenFailureRow> {};

// The permission is set by this process and the probe runs in the child, because a process that
// has become nobody could not change the setting or get its rights back.
TEST_P(AsAnOrdinaryUser, UsesPingSocketOrReportsTheHandle) {
    if (Stop()) return;
    const OpenFailureRow& row = GetParam();
    ASSERT_TRUE(Lab::Get().SetPingSockets(row.pingSocketsAllowed));
    const auto child = RunInChild([] {
        // Code 3 is neither of the two expected results, so a failed change of user cannot pass
        // for an unanswered probe.
        if (!BecomeNobody()) return 3;
        return ProbeHost("127.0.0.1") ? 1 : 0;
    });
    EXPECT_EQ(child.status, row.answered ? 1 : 0);
    EXPECT_EQ(child.out, row.printed);
}

// The number is the errno of the failed open. EPERM is 1 on Linux, so the message ends in "error:
// 1". Defined above the table below, whose rows are built from it during start-up in order of
// definition.
const std::string kOpenFailure =
    "\tUnable to open handle.\nIcmpCreatefile returned error: " + std::to_string(EPERM) + "\n";

// The pair shows that the ping socket alone is what lets an ordinary user probe: with the range
// closed, the raw socket is refused too and the probe is false with a message.
INSTANTIATE_TEST_SUITE_P(
    Capability, AsAnOrdinaryUser,
    ::testing::Values(OpenFailureRow{"PingSocketNeedsNoPrivilege", true, true, ""},
                      OpenFailureRow{"NeitherSocketOpens", false, false, kOpenFailure}),
    [](const auto& info) { return info.param.name; });

// Another process pinging the peer as fast as it can: a raw socket sees
// every one of its replies. None may count for us, and none may keep a
// silent host's probe waiting past its own deadline.
TEST_F(LabTest, ForeignFloodPingChangesNoAnswerAndNoDeadline) {
    // Closing the range forces the raw socket, the kind that also receives the replies meant for
    // other processes.
    ASSERT_TRUE(Lab::Get().SetPingSockets(false));
    // ping ends by itself after 3 s, and the jthread waits for it when the test returns.
    std::jthread flood([] { testnet::Run({"ping", "-f", "-q", "-w", "3", testnet::kPeerAddress}, true); });
    std::this_thread::sleep_for(300ms);  // let the flood get going

    const auto start = Clock::now();
    EXPECT_FALSE(ProbeHost(testnet::kSilentAddress));
    const double ms = MillisSince(start);
    EXPECT_GE(ms, 400);
    EXPECT_LE(ms, 1500);
    // The flood goes to this same host, so its replies have the right sender and only the
    // identifier and sequence number set them apart from ours.
    EXPECT_TRUE(ProbeHost(testnet::kPeerAddress));

    const std::vector<std::string> hosts = {testnet::kSilentAddress, testnet::kPeerAddress, "127.0.0.1",
                                            testnet::kSilentAddress};
    // The batch repeats the check with silent and answering hosts mixed; the silent address at
    // both ends would show a result stored at the wrong place.
    EXPECT_EQ(ProbeHosts(hosts), (std::vector<bool>{false, true, true, false}));
}

TEST_F(LabTest, BatchWithoutAnySocketIsAllFalseAndSaysSoOnce) {
    ASSERT_TRUE(Lab::Get().SetPingSockets(false));
    const auto child = RunInChild([] {
        // Needed beside the closed range, since with CAP_NET_RAW the child could still open a raw
        // socket.
        if (!DropNetRaw()) return 3;
        const auto results = ProbeHosts({"127.0.0.1", "bogus", testnet::kPeerAddress});
        return results == std::vector<bool>{false, false, false} ? 0 : 1;
    });
    EXPECT_EQ(child.status, 0);
    // The bad address is reported first, although it is second in the list. The failed open is
    // reported once, not once for each of the two valid addresses.
    EXPECT_EQ(child.out, "usage: bogus IP address\n" + kOpenFailure);
}

// ---------------------------------------------------------------- batches

struct BatchRow {
    std::string ip;
    bool expected;
    const char* why;
};

// Scripted hosts of the mixed list, by last number of 10.213.8.x.
std::map<std::string, testnet::Script> MixedScripts() {
    // Makes a script that ignores the ordinal and gives the same answer to each request.
    auto answerAll = [](Answer a) { return [a](int) { return One(a); }; };
    return {
        {ScriptHost(10), answerAll(Answer{})},
        {ScriptHost(11), [](int n) { return n == 1 ? One(Answer{}) : std::vector<Answer>{}; }},
        // The first request answered twice: the copy must not stand in for the second.
        {ScriptHost(12), [](int n) {
             // Two copies of one reply, 20 ms apart. A prober that counted replies and did not
             // match them to requests would reach two and call the host awake.
             return n == 1 ? One(Answer{0ms, Answer::Fault::None, 2, 20ms}) : std::vector<Answer>{};
         }},
        // Each reply 300 ms late: in time for each request's own deadline.
        {ScriptHost(13), answerAll(Answer{300ms})},
        {ScriptHost(14), [](int n) { return One(Answer{n == 1 ? 100ms : 700ms}); }},
        // Listed twice: answers the second entry's first request and what follows.
        {ScriptHost(15), [](int n) { return n >= 2 ? One(Answer{30ms}) : std::vector<Answer>{}; }},
        {ScriptHost(16), answerAll(Fault(Answer::Fault::WrongSource))},
        {ScriptHost(17), answerAll(Answer{0ms, Answer::Fault::WrongSequence, 30, 20ms})},
    };
}

// The order of the entries is part of the test. The first entry of ScriptHost(15) gets request 1,
// which stays unanswered, and so sends no second; the later entry gets requests 2 and 3, both
// answered. The invalid texts are spread out so that the order of the usage lines can be checked.
const std::vector<BatchRow> kMixed = {
    {"127.0.0.1", true, "loopback"},
    {ScriptHost(10), true, "answers every request"},
    {"bogus", false, "not an address"},
    {testnet::kSilentAddress, false, "silent"},
    {ScriptHost(15), false, "its only request goes unanswered"},
    {ScriptHost(11), false, "answers the first request only"},
    {testnet::kPeerAddress, true, "peer kernel"},
    {ScriptHost(12), false, "duplicate reply to the first request only"},
    {"", false, "empty"},
    {ScriptHost(13), true, "each reply 300 ms after its request"},
    {ScriptHost(15), true, "second entry of a listed-twice host"},
    {ScriptHost(14), false, "second reply after the deadline"},
    {"127.0.0.1", true, "loopback listed again"},
    {ScriptHost(16), false, "replies from the wrong sender"},
    {testnet::kUnroutable, false, "no route"},
    {testnet::kSilentAddress, false, "silent listed again"},
    {ScriptHost(17), false, "only strangers' replies"},
    {"127.1", true, "short form of loopback"},
    {"255.255.255.255", false, "INADDR_NONE"},
};

std::vector<std::string> Ips(const std::vector<BatchRow>& rows) {
    std::vector<std::string> ips;
    for (const auto& r : rows) ips.push_back(r.ip);
    return ips;
}

// Counts by destination address, so the comparison does not depend on the order in which the
// requests went out. The map starts a new host at 0.
std::map<std::uint32_t, int> RequestsPerHost(const std::vector<testnet::SeenRequest>& seen) {
    std::map<std::uint32_t, int> count;
    for (const auto& s : seen) ++count[s.destination];
    return count;
}

// Runs the same list as a batch and one by one, against the same scripts, and demands the same
// answers, the same printed text and the same number of requests for each host.
TEST_P(BothSockets, BatchGivesTheSequentialRulesAnswers) {
    EchoResponder responder(MixedScripts());
    ASSERT_TRUE(responder.Ok());
    const std::vector<std::string> ips = Ips(kMixed);

    StdoutCapture batchOut;
    const auto batchStart = Clock::now();
    const std::vector<bool> batch = ProbeHosts(ips);
    const double batchMs = MillisSince(batchStart);
    const std::string batchPrinted = batchOut.Finish();
    // Taken before the Reset below, which clears the way for the second run.
    const auto batchRequests = RequestsPerHost(responder.Seen());

    // The scripts of several hosts depend on the ordinal of the request, so the second run has to
    // start from a responder that is back at its beginning.
    responder.Reset();
    StdoutCapture sequentialOut;
    const auto sequentialStart = Clock::now();
    const std::vector<bool> sequential = Sequential(ips);
    const double sequentialMs = MillisSince(sequentialStart);
    const std::string sequentialPrinted = sequentialOut.Finish();

    // Both runs are held to the written answers and not only to each other, since they could agree
    // on a wrong one.
    for (std::size_t i = 0; i < kMixed.size(); ++i) {
        EXPECT_EQ(batch[i], kMixed[i].expected) << "batch, " << kMixed[i].ip << ": " << kMixed[i].why;
        EXPECT_EQ(sequential[i], kMixed[i].expected)
            << "sequential, " << kMixed[i].ip << ": " << kMixed[i].why;
    }
    // One usage line per invalid entry, in list order; the empty text gives the line with two
    // blanks.
    EXPECT_EQ(batchPrinted, "usage: bogus IP address\nusage:  IP address\n"
                            "usage: 255.255.255.255 IP address\n");
    EXPECT_EQ(batchPrinted, sequentialPrinted);
    // Same requests host by host: a silent host costs one, not two.
    EXPECT_EQ(batchRequests, RequestsPerHost(responder.Seen()));
    // All hosts at once, not one after another.
    EXPECT_LT(batchMs, sequentialMs / 2);
}

TEST_P(BothSockets, BatchOverManySocketsDrivenLikeAWindow) {
    // Three requests per socket: twenty-odd sockets behind one descriptor.
    ProbeBatchOptions options;
    // A small limit makes a short list need many sockets, so replies have to find their way back
    // across sockets.
    options.requestsPerSocket = 3;
    std::vector<BatchRow> rows;
    // Six rounds of four hosts, 24 rows, with silent ones in between, so an answer stored one
    // place off would show.
    for (int i = 0; i < 6; ++i) {
        rows.push_back({"127.0.0.1", true, "loopback"});
        rows.push_back({testnet::kPeerAddress, true, "peer"});
        rows.push_back({testnet::kSilentAddress, false, "silent"});
        rows.push_back({"127.0." + std::to_string(i) + ".9", true, "loopback range"});
    }
    const int fdsBefore = testnet::OpenFdCount();
    const auto results = RunBatchLikeAWindow(Ips(rows), options);
    // Checked with ASSERT because the loop below indexes results by the rows.
    ASSERT_EQ(results.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(results[i], rows[i].expected) << i << " " << rows[i].ip;
    // The batch is gone by now, so each socket it opened has to be closed again.
    EXPECT_EQ(testnet::OpenFdCount(), fdsBefore);
}

TEST_P(BothSockets, BatchPastThirtyThousandRequestsAttributesEveryReply) {
    // 17,000 answering loopback addresses: 34,000 requests. Every tenth one is
    // silent, so a reply credited to the wrong request would show.
    std::vector<std::string> ips;
    std::vector<bool> expected;
    for (int i = 0; i < 17000; ++i) {
        // The silent host is one address repeated 1,700 times, at places 9, 19, 29 and so on.
        if (i % 10 == 9) {
            ips.push_back(testnet::kSilentAddress);
            expected.push_back(false);
        } else {
            // Spreads the index over the last two numbers, using 1 to 250 in the last: 251 gives
            // 127.1.1.2. No address is used twice, and 0 and 255 are avoided.
            ips.push_back("127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
            expected.push_back(true);
        }
    }
    const auto results = ProbeHosts(ips);
    ASSERT_EQ(results.size(), expected.size());
    // Mistakes are counted and reported as one number, since one message per entry could run to
    // thousands.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < results.size(); ++i) wrong += results[i] != expected[i];
    EXPECT_EQ(wrong, 0u);
}

TEST_F(LabTest, BatchWithNothingToSendIsDoneAtOnce) {
    StdoutCapture out;
    // The constructor alone checks the addresses, prints the usage lines and settles the batch:
    // Done holds without a single call of Advance.
    ProbeBatch batch({"nope", ""});
    const std::string printed = out.Finish();
    EXPECT_TRUE(batch.Done());
    // With nothing sent there is no descriptor to wait on; a caller's loop has to expect -1.
    EXPECT_EQ(batch.Fd(), -1);
    EXPECT_EQ(batch.Results(), (std::vector<bool>{false, false}));
    EXPECT_EQ(printed, "usage: nope IP address\nusage:  IP address\n");
    ProbeBatch empty({});
    EXPECT_TRUE(empty.Done());
    EXPECT_TRUE(empty.Results().empty());
}

// ---------------------------------------------------------------- wake

TEST_F(LabTest, StartNetworkOpensADatagramSocket) { EXPECT_TRUE(StartNetwork()); }

struct WakeRow {
    const char* name;
    const char* mac;
};
void PrintTo(const WakeRow& row, std::ostream* os) { *os << row.name; }

class WakeBroadcast : public LabTest, public ::testing::WithParamInterface<WakeRow> {};

TEST_P(WakeBroadcast, PeerReceivesTheExactPacketOnPortNine) {
    if (Stop()) return;
    UniqueFd listener = UdpListener(
        testnet::SocketIn(Lab::Get().PeerNamespace(), AF_INET, SOCK_DGRAM, 0), "0.0.0.0", kWakePort);
    ASSERT_TRUE(listener.Valid());
    const WakeOutcome outcome = WakeMachine(GetParam().mac, Ipv4Bytes{10, 213, 7, 255});
    ASSERT_TRUE(outcome.Sent()) << "error " << outcome.error;

    // A returned send says only that the packet left, so the arrival gets up to 2 s of its own.
    const auto got = ReceiveWithin(listener.Get(), 2000ms);
    ASSERT_TRUE(got.has_value()) << "nothing arrived in the peer namespace";
    EXPECT_EQ(got->bytes, ExpectedMagic(kSample));
    // The payload alone could not show how the packet was addressed; the destination comes from
    // the control data.
    EXPECT_EQ(got->to, Addr(testnet::kPeerBroadcast)) << "not sent as a subnet broadcast";
    EXPECT_EQ(got->from, Addr(testnet::kOwnAddress));
}

INSTANTIATE_TEST_SUITE_P(Macs, WakeBroadcast,
                         ::testing::Values(WakeRow{"Colons", "00:1A:2b:3C:4d:5E"},
                                           WakeRow{"Dashes", "00-1A-2b-3C-4d-5E"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(LabTest, SendMagicPacketUsesTheGivenPortAndAddressOrder) {
    UniqueFd listener =
        UdpListener(UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), "127.0.0.1", 40009);
    ASSERT_TRUE(listener.Valid());
    const MacBytes mac = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01};
    ASSERT_TRUE(SendMagicPacket(40009, mac, Ipv4Bytes{127, 0, 0, 1}));
    const auto got = ReceiveWithin(listener.Get(), 2000ms);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, ExpectedMagic(Bytes(mac.begin(), mac.end())));
    // A failed send has to be reported as false; without a route the kernel refuses it at once.
    EXPECT_FALSE(SendMagicPacket(kWakePort, mac, Ipv4Bytes{10, 99, 0, 1})) << "no route: not sent";
}

// Two different failures must stay distinct for the caller: a MAC that cannot be read, and a
// packet the system would not send, which also carries the errno.
TEST_F(LabTest, MalformedMacIsToldApartFromAFailedSendAndSendsNothing) {
    UniqueFd local =
        UdpListener(UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), "0.0.0.0", kWakePort);
    UniqueFd peer = UdpListener(
        testnet::SocketIn(Lab::Get().PeerNamespace(), AF_INET, SOCK_DGRAM, 0), "0.0.0.0", kWakePort);
    ASSERT_TRUE(local.Valid());
    ASSERT_TRUE(peer.Valid());
    // One destination for each listener, both of which would be reached if the malformed MAC led
    // to a packet after all.
    for (const Ipv4Bytes to : {Ipv4Bytes{127, 0, 0, 1}, Ipv4Bytes{10, 213, 7, 255}}) {
        EXPECT_EQ(WakeMachine("00:1A:ZZ:3C:4D:5E", to).result, WakeOutcome::Result::MalformedMac);
    }
    const WakeOutcome unroutable = WakeMachine("00:1A:2B:3C:4D:5E", Ipv4Bytes{10, 99, 0, 1});
    EXPECT_EQ(unroutable.result, WakeOutcome::Result::SendFailed);
    EXPECT_EQ(unroutable.error, ENETUNREACH);
    // Checked after all the calls, so a packet from any of them would be waiting by now; 200 ms
    // covers one that is still on its way.
    EXPECT_FALSE(ReceiveWithin(local.Get(), 200ms).has_value());
    EXPECT_FALSE(ReceiveWithin(peer.Get(), 200ms).has_value());
}

// ---------------------------------------------------------------- descriptors

TEST_F(LabTest, ThousandsOfProbesAndWakesLeaveNoDescriptorOpen) {
    ProbeHost("127.0.0.1");  // first use may set up process-wide state
    // Taken after a first probe, so descriptors opened once for the whole process do not count as
    // leaked.
    const int before = testnet::OpenFdCount();
    // A count of 0 would mean that the counting itself failed, and the comparisons below would
    // then prove nothing.
    ASSERT_GT(before, 0);
    int answered = 0;
    // 10,000 rounds go past the usual limit of 1,024 open descriptors, so a leak of one per call
    // would also make probes fail before the end.
    for (int i = 0; i < 10000; ++i) answered += ProbeHost("127.0.0.1") ? 1 : 0;
    EXPECT_EQ(answered, 10000);
    EXPECT_EQ(testnet::OpenFdCount(), before) << "after probes";

    int sent = 0;
    for (int i = 0; i < 10000; ++i)
        sent += WakeMachine("00:1A:2B:3C:4D:5E", Ipv4Bytes{127, 0, 0, 1}).Sent() ? 1 : 0;
    EXPECT_EQ(sent, 10000);
    EXPECT_EQ(testnet::OpenFdCount(), before) << "after wakes";

    // The list holds an invalid address too, so a batch with a refused entry is covered.
    for (int i = 0; i < 50; ++i) ProbeHosts({"127.0.0.1", "127.0.0.2", "x"});
    ASSERT_TRUE(Lab::Get().SetPingSockets(false));  // the raw fallback path as well
    for (int i = 0; i < 500; ++i) ProbeHost("127.0.0.1");
    // The path on which the socket opens but the send fails, where an early return could leave it
    // open.
    for (int i = 0; i < 500; ++i) ProbeHost(testnet::kUnroutable);
    EXPECT_EQ(testnet::OpenFdCount(), before) << "after batches and raw sockets";
}

}  // namespace
