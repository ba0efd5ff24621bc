// The program itself, in the private test network (TestNet.h), on a list of
// the three kinds of machine the password:, port: and via:ether fields are
// for: each gets what it asked for and nothing else, caught at the peer's end
// (UDP at ports 9 and 7, Ethernet frames at its card); without raw rights the
// frame is refused with its reason and nothing takes its place; and the
// password is in no output of any script command.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LabCapture.h"
#include "TestNet.h"

namespace fs = std::filesystem;

namespace {

using labcapture::Hex;
using labcapture::Ran;
using labcapture::RunProgram;
using nettest::Bytes;

std::string Copies(const std::string& macHex) {
    std::string out = "ffffffffffff";
    for (int i = 0; i < 16; ++i) out += macHex;
    return out;
}

// What arrived, as payloads: a frame without its Ethernet header.
std::vector<Bytes> Frames(int fd) {
    std::vector<Bytes> payloads;
    for (const Bytes& frame : labcapture::Caught(fd)) {
        if (frame.size() < 14) continue;
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), Hex("ffffffffffff")) << "to every machine of the link";
        payloads.emplace_back(frame.begin() + 14, frame.end());
    }
    return payloads;
}

std::vector<Bytes> Datagrams(int fd) {
    std::vector<Bytes> got;
    magic::ReceiveUntilQuiet(fd, std::chrono::milliseconds(300), [&](const magic::Datagram& d) { got.push_back(d.bytes); });
    return got;
}

// The three kinds of machine, each at the peer's address, and a password
// with a slip in it.
const char* const kList =
    "10.213.7.255\n"
    "secure,02:aa:00:00:00:01,10.213.7.2,password:11:22:33:44:55:66\n"
    "seven,02:aa:00:00:00:02,10.213.7.2,port:7\n"
    "frame,02:aa:00:00:00:03,10.213.7.2,via:ether:rfA,password:192.0.2.7\n";

class WakeFieldsLab : public LabTest {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (Stop()) return;
        folder_ = fs::temp_directory_path() / ("rousefleet-fields-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        // Others may go in and read, for the run without rights.
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                     fs::perms::group_read | fs::perms::others_read);
        const int peer = testnet::Lab::Get().PeerNamespace();
        nine_ = nettest::WakeListener(testnet::SocketIn(peer, AF_INET, SOCK_DGRAM, 0), "0.0.0.0", 9);
        seven_ = nettest::WakeListener(testnet::SocketIn(peer, AF_INET, SOCK_DGRAM, 0), "0.0.0.0", 7);
        frames_ = labcapture::FrameCapture(testnet::Lab::Get().PeerNamespace(), "rfB");  // the peer's card
        ASSERT_TRUE(nine_.Valid() && seven_.Valid() && frames_.Valid());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path List(const std::string& text, fs::perms mode) {
        const fs::path path = folder_ / "machines.txt";
        std::ofstream(path, std::ios::binary) << text;
        fs::permissions(path, mode);
        return path;
    }

    fs::path folder_;
    UniqueFd nine_, seven_, frames_;
};

TEST_F(WakeFieldsLab, EachKindOfMachineGetsWhatItAskedForAndNothingElse) {
    if (Stop()) return;
    const fs::path list = List(kList, fs::perms::owner_read | fs::perms::owner_write);
    const Ran ran = RunProgram(folder_, {ROUSEFLEET_BINARY, "--wake-all", "--list", list.string()});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(Datagrams(nine_.Get()), std::vector<Bytes>{Hex(Copies("02aa00000001") + "112233445566")});
    EXPECT_EQ(Datagrams(seven_.Get()), std::vector<Bytes>{Hex(Copies("02aa00000002"))});
    const std::vector<Bytes> frames = Frames(frames_.Get());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], Hex(Copies("02aa00000003") + "c0000207"));
    EXPECT_EQ(ran.err, "") << "a list only its owner reads is told nothing";
}

TEST_F(WakeFieldsLab, WithoutRawRightsTheFrameIsRefusedWithItsReasonAndNothingTakesItsPlace) {
    if (Stop()) return;
    // Readable by the user it runs as, and so told once as readable by others.
    const fs::path list = List(kList, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    const Ran ran = RunProgram(folder_, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                                  ROUSEFLEET_BINARY, "--wake-all", "--list", list.string()});
    EXPECT_EQ(ran.status, 3) << ran.err;
    EXPECT_EQ(Datagrams(nine_.Get()).size(), 1u);
    EXPECT_EQ(Datagrams(seven_.Get()).size(), 1u);
    EXPECT_TRUE(Frames(frames_.Get()).empty()) << "a frame left without raw rights";
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = ran.err.find(text); at != std::string::npos; at = ran.err.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Machines with via:ether will not be woken"), 1u) << ran.err;
    EXPECT_EQ(count("holds wake passwords and can be read by other users: chmod 600 " + list.string()), 1u) << ran.err;
    EXPECT_NE(ran.err.find("MP failed to 02:aa:00:00:00:03 (frame: an Ethernet frame (via:ether) needs raw rights"),
              std::string::npos)
        << ran.err;
}

// Every script command on a list with passwords, one of them mistyped: no
// form of any of them in what it prints.
TEST_F(WakeFieldsLab, NoOutputOfAnyCommandHoldsThePassword) {
    if (Stop()) return;
    const fs::path list = List(std::string(kList) + "typo,02:aa:00:00:00:04,10.213.7.2,password:ab:cd:ef:01:23:4G\n",
                               fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::vector<std::string> secrets = {
        "11:22:33:44:55:66", "11-22-33-44-55-66", "112233445566", "\x11\x22\x33\x44\x55\x66",
        "192.0.2.7", "c0000207", "\xc0\x00\x02\x07", "ab:cd:ef:01:23:4G", "abcdef01234G", "4G"};
    const std::vector<std::vector<std::string>> commands = {
        {"--status"}, {"--check"}, {"--wake", "secure", "frame", "typo"}, {"--wake-all"},
        {"--wake", "secure", "--wait", "1"}, {"--help"}};
    for (const auto& command : commands) {
        std::vector<std::string> argv = {ROUSEFLEET_BINARY};
        argv.insert(argv.end(), command.begin(), command.end());
        argv.insert(argv.end(), {"--list", list.string()});
        if (command.front() == "--help") argv.resize(2);
        const Ran ran = RunProgram(folder_, argv);
        EXPECT_NE(ran.out + ran.err, "") << command.front() << " said nothing to search";
        for (const std::string& secret : secrets) {
            EXPECT_EQ(ran.out.find(secret), std::string::npos) << command.front() << " printed " << secret;
            EXPECT_EQ(ran.err.find(secret), std::string::npos) << command.front() << " said " << secret;
        }
    }
}

}  // namespace
