// Waking many machines at once: paced packets over one socket, in the
// private test network (see TestNet.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/Wake.h"
#include "net/WakeBatch.h"
#include "TestNet.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nettest::RunToEnd;

namespace {

std::string MacOf(int i) {
    char text[18];
    std::snprintf(text, sizeof text, "02:00:00:00:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
    return text;
}

// Counts the magic packets that reach port 9 in the peer namespace, by the
// MAC they carry, until none has come for a second.
class PeerCounter {
public:
    PeerCounter()
        : sock_(nettest::WakeListener(
              testnet::SocketIn(testnet::Lab::Get().PeerNamespace(), AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0),
              "0.0.0.0", kWakePort, 8 << 20)) {
        ok_ = sock_.Valid();
        if (ok_) thread_ = std::thread([this] { Loop(); });
    }
    ~PeerCounter() {
        if (thread_.joinable()) thread_.join();
    }
    bool Ok() const { return ok_; }
    // Waits for the quiet second that ends the count.
    std::set<std::string> Macs() {
        if (thread_.joinable()) thread_.join();
        return macs_;
    }

private:
    void Loop() {
        magic::ReceiveUntilQuiet(sock_.Get(), std::chrono::seconds(1), [this](const magic::Datagram& d) {
            if (const auto mac = magic::MacIn(d.bytes)) macs_.insert(magic::MacText(*mac));
        });
    }
    UniqueFd sock_;
    bool ok_ = false;
    std::set<std::string> macs_;
    std::thread thread_;
};

// Behind a 10 Mbit/s link the kernel's queue fills long before 9,900 packets
// are out. One socket per packet let the queue drop most of them unseen
// while every one counted as sent; a full queue must hold the pass back
// instead, and every packet must arrive.
TEST_F(LabTest, ThousandsOfPacketsBehindASlowLinkAllArrive) {
    if (Stop()) return;
    const testnet::SlowLink slow("10mbit", "100ms");
    ASSERT_TRUE(slow.Ok());

    PeerCounter peer;
    ASSERT_TRUE(peer.Ok());
    constexpr int kMachines = 9900;
    std::vector<std::string> macs;
    for (int i = 0; i < kMachines; ++i) macs.push_back(MacOf(i));
    WakeBatch batch(macs, Ipv4Bytes{10, 213, 7, 255});
    const auto settled = RunToEnd(batch);

    ASSERT_EQ(settled.size(), static_cast<std::size_t>(kMachines));
    for (std::size_t i = 0; i < settled.size(); ++i) {
        EXPECT_EQ(settled[i].first, i) << "settled out of order";
        ASSERT_TRUE(settled[i].second.Sent()) << "packet " << i << ": error " << settled[i].second.error;
    }
    const std::set<std::string> arrived = peer.Macs();
    EXPECT_EQ(arrived.size(), static_cast<std::size_t>(kMachines));
}

TEST_F(LabTest, BatchTellsMalformedMacsAndRealFailuresApart) {
    if (Stop()) return;
    const std::vector<std::string> macs = {"00:1A:2B:3C:4D:5E", "not a mac", "00-1A-2B-3C-4D-5F"};
    WakeBatch reachable(macs, Ipv4Bytes{127, 0, 0, 1});
    const auto local = RunToEnd(reachable);
    ASSERT_EQ(local.size(), 3u);
    EXPECT_TRUE(local[0].second.Sent());
    EXPECT_EQ(local[1].second.result, WakeOutcome::Result::MalformedMac);
    EXPECT_TRUE(local[2].second.Sent());

    WakeBatch unroutable(macs, Ipv4Bytes{10, 99, 0, 1});
    const auto failed = RunToEnd(unroutable);
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0].second.result, WakeOutcome::Result::SendFailed);
    EXPECT_EQ(failed[0].second.error, ENETUNREACH);
    EXPECT_EQ(failed[1].second.result, WakeOutcome::Result::MalformedMac);
    EXPECT_EQ(failed[2].second.result, WakeOutcome::Result::SendFailed);

    WakeBatch toThisMachine({macs[0]}, Ipv4Bytes{0, 0, 0, 0});
    const auto refused = RunToEnd(toThisMachine);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].second.error, EDESTADDRREQ) << "0.0.0.0 names no other machine";

    WakeBatch nothing(std::vector<std::string>{}, Ipv4Bytes{127, 0, 0, 1});
    EXPECT_TRUE(nothing.Done());
    EXPECT_TRUE(nothing.Advance().empty());
}

}  // namespace
