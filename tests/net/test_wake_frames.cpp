// Wake frames (EtherType 0x0842) sent by the probe helper's packet socket,
// and the datagrams of the port: and password: fields, in the lab: caught at
// the link layer in the peer's and the script's namespaces, byte for byte,
// with the card each left by.
#include <net/if.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LabCapture.h"
#include "TestNet.h"
#include "net/ProbeBatch.h"
#include "net/ProbeHelper.h"
#include "net/Wake.h"
#include "net/WakeBatch.h"

namespace {

using nettest::Bytes;
using labcapture::Caught;
using labcapture::FrameCapture;
using labcapture::Hex;

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A card's own MAC in this namespace, as hex.
std::string CardMac(const char* card) {
    const UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, card, IFNAMSIZ - 1);
    if (::ioctl(sock.Get(), SIOCGIFHWADDR, &request) != 0) return {};
    char hex[13];
    const auto* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return hex;
}

constexpr const char* kMac = "02:aa:00:00:00:01";
const std::string kMacHex = "02aa00000001";

class WakeFrames : public LabTest {};

TEST_F(WakeFrames, LeaveByTheirCardsAsTheMagicPacketWithItsPasswordByteForByte) {
    if (Stop()) return;
    const std::shared_ptr<ProbeHelper> helper = ProbeHelper::Start(ProbeBatchOptions());
    ASSERT_TRUE(helper) << "the helper needs raw rights; the lab runs as root";
    testnet::Lab& lab = testnet::Lab::Get();
    // Where each of our cards leads: rfA to rfB, rfE to rfF (the peer's), rfC to rfD (the script's).
    struct Far {
        const char* ours;
        int ns;
        const char* card;
    };
    const Far fars[] = {{"rfA", lab.PeerNamespace(), "rfB"},
                        {"rfE", lab.PeerNamespace(), "rfF"},
                        {"rfC", lab.ScriptNamespace(), "rfD"}};
    std::vector<UniqueFd> captures;
    for (const Far& far : fars) {
        captures.push_back(FrameCapture(far.ns, far.card));
        ASSERT_TRUE(captures.back().Valid()) << far.card;
    }
    const WakePassword six{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 6};
    const WakePassword four{{192, 0, 2, 7, 0, 0}, 4};
    struct Case {
        const char* name;
        std::optional<WakePassword> password;
        std::string passwordHex;
        std::optional<Ipv4Bytes> to;
        WakeVia via;
        std::vector<bool> arrives;  // at rfB, rfF, rfD
        int error;                   // 0: sent
    };
    const Case cases[] = {
        {"the card named, a six-byte password", six, "112233445566", std::nullopt, {true, "rfA"}, {true, false, false}, 0},
        {"the card the broadcast's route leaves by, four bytes", four, "c0000207", Ipv4Bytes{10, 213, 8, 255},
         {true, ""}, {false, false, true}, 0},
        {"every card that broadcasts, no password", std::nullopt, "", Ipv4Bytes{255, 255, 255, 255}, {true, ""},
         {true, true, true}, 0},
        {"no card of that name", six, "", std::nullopt, {true, "rfZZ"}, {false, false, false}, ENODEV},
        {"loopback is no card for a frame", six, "", std::nullopt, {true, "lo"}, {false, false, false}, EOPNOTSUPP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<WakeOutcome> outcomes =
            ProbeHelper::SendFrames(helper, {WakePacket{kMac, c.password}}, c.to, c.via);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].Sent(), c.error == 0);
        EXPECT_EQ(outcomes[0].error, c.error);
        for (std::size_t k = 0; k < captures.size(); ++k) {
            const std::vector<Bytes> frames = Caught(captures[k].Get());
            if (!c.arrives[k]) {
                EXPECT_TRUE(frames.empty()) << fars[k].card << " caught a frame it was not sent";
                continue;
            }
            ASSERT_EQ(frames.size(), 1u) << fars[k].card;
            // To every machine of the link, from our card, EtherType 0x0842,
            // then the magic packet and the password.
            const Bytes expected = Hex("ffffffffffff" + CardMac(fars[k].ours) + "0842" + "ffffffffffff" +
                                       Repeat(kMacHex, 16) + c.passwordHex);
            EXPECT_EQ(frames[0], expected) << fars[k].card;
        }
    }
}

// A malformed MAC sends nothing, and the rest of the request still goes.
TEST_F(WakeFrames, AMalformedMacSendsNothingAndTheOthersStillGo) {
    if (Stop()) return;
    const std::shared_ptr<ProbeHelper> helper = ProbeHelper::Start(ProbeBatchOptions());
    ASSERT_TRUE(helper);
    const UniqueFd capture = FrameCapture(testnet::Lab::Get().PeerNamespace(), "rfB");
    ASSERT_TRUE(capture.Valid());
    const std::vector<WakeOutcome> outcomes =
        ProbeHelper::SendFrames(helper, {WakePacket{"02:aa:00:00:00:0G"}, WakePacket{kMac}}, std::nullopt,
                                WakeVia{true, "rfA"});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].result, WakeOutcome::Result::MalformedMac);
    EXPECT_TRUE(outcomes[1].Sent());
    EXPECT_EQ(Caught(capture.Get()).size(), 1u);
}

// The port: and password: fields in the datagram: to that port alone, the
// password after the sixteen copies of the MAC.
TEST_F(WakeFrames, ADatagramGoesToItsPortWithItsPassword) {
    if (Stop()) return;
    const int peer = testnet::Lab::Get().PeerNamespace();
    const UniqueFd seven = nettest::WakeListener(testnet::SocketIn(peer, AF_INET, SOCK_DGRAM, 0), "0.0.0.0", 7);
    const UniqueFd nine = nettest::WakeListener(testnet::SocketIn(peer, AF_INET, SOCK_DGRAM, 0), "0.0.0.0", 9);
    ASSERT_TRUE(seven.Valid() && nine.Valid());
    const WakePassword six{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 6};
    const WakePassword four{{192, 0, 2, 7, 0, 0}, 4};
    const std::vector<WakePacket> packets = {{kMac, six, 7}, {"02:aa:00:00:00:02", four, 9}};
    const std::vector<WakeOutcome> outcomes = WakeMachines(packets, Ipv4Bytes{10, 213, 7, 255});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].Sent() && outcomes[1].Sent());
    std::vector<Bytes> atSeven, atNine;
    magic::ReceiveUntilQuiet(seven.Get(), std::chrono::milliseconds(300),
                             [&](const magic::Datagram& d) { atSeven.push_back(d.bytes); });
    magic::ReceiveUntilQuiet(nine.Get(), std::chrono::milliseconds(300),
                             [&](const magic::Datagram& d) { atNine.push_back(d.bytes); });
    ASSERT_EQ(atSeven.size(), 1u);
    ASSERT_EQ(atNine.size(), 1u);
    EXPECT_EQ(atSeven[0], Hex("ffffffffffff" + Repeat(kMacHex, 16) + "112233445566"));
    EXPECT_EQ(atNine[0], Hex("ffffffffffff" + Repeat("02aa00000002", 16) + "c0000207"));
}

}  // namespace
