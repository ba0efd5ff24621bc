// Whose link-layer address the kernel's neighbour table holds for an
// address, in the private test network (see TestNet.h).
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "net/NeighbourRoom.h"
#include "net/Neighbours.h"
#include "TestNet.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testnet::Lab;

namespace {

// A datagram to the discard port: enough to make the kernel resolve the
// address (or its gateway).
void Knock(const std::string& ip) {
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    ::sendto(sock.Get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The MAC for a list line's address: read as the list reads it, then looked up.
std::optional<MacBytes> MacOf(const std::string& ip) {
    return NeighbourMacs({ReadMachineAddress(ip)}).front();
}

std::optional<MacBytes> MacWithin(const std::string& ip, std::chrono::milliseconds wait) {
    const Clock::time_point until = Clock::now() + wait;
    for (;;) {
        if (auto mac = MacOf(ip)) return mac;
        if (Clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

std::string Text(const std::optional<MacBytes>& mac) {
    if (!mac) return "nothing";
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", (*mac)[0], (*mac)[1], (*mac)[2], (*mac)[3],
                  (*mac)[4], (*mac)[5]);
    return text;
}

struct AwakeRow {
    const char* name;
    std::string ip;
    const char* peerInterface;  // whose MAC answers; nullptr: the fixed one below
};
void PrintTo(const AwakeRow& row, std::ostream* os) { *os << row.name; }

class NeighbourOnTheLink : public LabTest, public ::testing::WithParamInterface<AwakeRow> {};

TEST_P(NeighbourOnTheLink, GivesTheMacThatAnswers) {
    if (Stop()) return;
    const AwakeRow& row = GetParam();
    ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
    const std::optional<MacBytes> expected =
        row.peerInterface ? testnet::PeerMac(row.peerInterface) : MacBytes{0x02, 0, 0, 0, 0, 0x50};
    ASSERT_TRUE(expected.has_value());
    Knock(row.ip);
    EXPECT_EQ(Text(MacWithin(row.ip, 3000ms)), Text(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Machines, NeighbourOnTheLink,
    ::testing::Values(AwakeRow{"Peer", testnet::kPeerAddress, "rfB"},
                      AwakeRow{"PeerOnTheOtherLink", testnet::SubnetHost(testnet::kFirstAwakeInSubnet), "rfF"},
                      AwakeRow{"PermanentEntry", testnet::kSilentAddress, nullptr},
                      // Written as the probe reads it, zero-padded parts decimal.
                      AwakeRow{"ZeroPadded", "10.213.7.050", nullptr}),
    [](const auto& info) { return info.param.name; });

struct NobodyRow {
    const char* name;
    std::string ip;
    std::string entryFor;  // an entry the knock leaves in the table; empty: none
};
void PrintTo(const NobodyRow& row, std::ostream* os) { *os << row.name; }

class NoNeighbour : public LabTest, public ::testing::WithParamInterface<NobodyRow> {};

TEST_P(NoNeighbour, GivesNothing) {
    if (Stop()) return;
    const NobodyRow& row = GetParam();
    ASSERT_TRUE(Lab::Get().ForgetSubnetNeighbours());
    Knock(row.ip);
    // The table does hold an entry (unresolved, or the gateway's), so the
    // answer of nothing is the reading's, not an empty table's: waited for
    // until the knock has left it.
    if (!row.entryFor.empty()) {
        in_addr want{};
        ASSERT_EQ(::inet_pton(AF_INET, row.entryFor.c_str(), &want), 1);
        const auto seen = [&] {
            bool found = false;
            const UniqueFd netlink = OpenNeighbourSurvey();
            const bool read =
                ReadNeighbours(netlink.Get(), [&](const NeighbourEntry& e) { found |= e.address == want.s_addr; });
            return read && found;
        };
        const Clock::time_point until = Clock::now() + 5s;
        while (!seen() && Clock::now() < until) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(seen()) << "no entry for " << row.entryFor;
    }
    EXPECT_EQ(Text(MacOf(row.ip)), "nothing");
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NoNeighbour,
    ::testing::Values(NobodyRow{"NobodyHasIt", "10.213.7.99", "10.213.7.99"},
                      NobodyRow{"SleepingSubnetHost", testnet::SubnetHost(5), testnet::SubnetHost(5)},
                      NobodyRow{"BehindARouter", testnet::SilentRoutedHost(5), testnet::kSilentAddress},
                      NobodyRow{"NoRoute", testnet::kUnroutable, ""},
                      NobodyRow{"NotAnAddress", "10.213.7.x", ""},
                      NobodyRow{"Empty", "", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
