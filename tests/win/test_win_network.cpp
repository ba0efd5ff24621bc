// The Windows network adapter's hand-over of the poll's answers
// (win/WinNetwork): later, on the thread that asked, to their own caller,
// and to nobody once the adapter has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <initializer_list>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include "FakePlatform.h"
#include "WindowFixture.h"
#include "base/UniqueHandle.h"
#include "core/Discovery.h"
#include "net/win/Adapters.h"
#include "win/WinNetwork.h"

namespace {

// Discovery on a card with scripted adapters: a card that names none is a
// usage error; one that names an adapter (by index, or its alias in any
// case) is told "not supported on this system" with the reason, never an
// empty list.
TEST(WinNetworkDiscovery, ACardIsFoundByIndexOrAliasAndToldNotSupported) {
    AdapterRecord ethernet;
    ethernet.index = 12;
    ethernet.name = "Ethernet 2";
    ethernet.up = true;
    const std::vector<AdapterRecord> adapters = {ethernet};
    const struct {
        const char* card;
        LinkEchoes::Outcome outcome;
    } cases[] = {
        {"12", LinkEchoes::Outcome::Unsupported},
        {"Ethernet 2", LinkEchoes::Outcome::Unsupported},
        {"ethernet 2", LinkEchoes::Outcome::Unsupported},
        {"13", LinkEchoes::Outcome::NoSuchCard},
        {"Ethernet", LinkEchoes::Outcome::NoSuchCard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        const LinkEchoes echoes = AllNodesEchoOn(adapters, c.card);
        EXPECT_EQ(echoes.outcome, c.outcome);
        EXPECT_TRUE(echoes.answered.empty());
        if (c.outcome == LinkEchoes::Outcome::Unsupported) {
            EXPECT_NE(echoes.reason.find("administrator"), std::string::npos) << echoes.reason;
        }
    }
}

// The console program's words and status for it, over the adapter.
class UnsupportedEcho : public WinNetwork {
public:
    UnsupportedEcho() : WinNetwork(BlockingProbe([](const std::vector<ProbeTarget>& t) {
                           return std::vector<ProbeAnswer>(t.size(), ProbeAnswer::Silent);
                       })) {}
    LinkEchoes EchoAllNodes6(const std::string& card) override {
        AdapterRecord ethernet;
        ethernet.index = 7;
        ethernet.name = "Ethernet";
        return AllNodesEchoOn({ethernet}, card);
    }
};

TEST(WinNetworkDiscovery, TheConsoleSaysNotSupportedOnThisSystemWithTheReason) {
    UnsupportedEcho net;
    std::ostringstream out, err;
    DiscoveryRequest request;
    request.card = "Ethernet";
    FakePlatform console;
    EXPECT_EQ(Discover(request, console, net, out, err), 4);
    EXPECT_NE(err.str().find("not supported on this system: Windows sends"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
    request.card = "Wi-Fi";
    std::ostringstream err2;
    EXPECT_EQ(Discover(request, console, net, out, err2), 2);
    EXPECT_NE(err2.str().find("Wi-Fi is none of this computer's network cards"), std::string::npos) << err2.str();
}

std::vector<ProbeTarget> Targets(std::initializer_list<const char*> ips) {
    std::vector<ProbeTarget> targets;
    for (const char* ip : ips) targets.push_back({ip, 0});
    return targets;
}

TEST(WinNetworkPoll, AnswersArriveLaterOnTheAskingThreadAThrowingProbeAsUnknown) {
    const std::vector<ProbeTarget> targets = Targets({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
    const struct {
        const char* name;
        WinNetwork::BlockingProbe probe;
        std::vector<ProbeAnswer> answered;
    } cases[] = {
        {"answers",
         [](const std::vector<ProbeTarget>& t) {
             return std::vector<ProbeAnswer>{ProbeAnswer::Answered, ProbeAnswer::Silent, t.size() == 3 ? ProbeAnswer::Answered : ProbeAnswer::Silent};
         },
         {ProbeAnswer::Answered, ProbeAnswer::Silent, ProbeAnswer::Answered}},
        {"throws", [](const std::vector<ProbeTarget>&) -> std::vector<ProbeAnswer> { throw std::runtime_error("no"); },
         {ProbeAnswer::Unknown, ProbeAnswer::Unknown, ProbeAnswer::Unknown}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> probed{false};
        std::thread::id prober;
        WinNetwork net([&](const std::vector<ProbeTarget>& t) {
            prober = std::this_thread::get_id();
            probed = true;
            return c.probe(t);
        });
        bool called = false;
        std::vector<ProbeAnswer> answered;
        std::thread::id deliverer;
        net.ProbeAll(targets, [&](std::vector<ProbeAnswer> a) {
            called = true;
            answered = std::move(a);
            deliverer = std::this_thread::get_id();
        });
        EXPECT_FALSE(called) << "inside the call";
        // Even a probe that has finished waits for this thread's loop.
        while (!probed) std::this_thread::yield();
        EXPECT_FALSE(called);
        ASSERT_TRUE(PumpUntil([&] { return called; }));
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(deliverer, std::this_thread::get_id());
        EXPECT_NE(prober, std::this_thread::get_id()) << "the probe blocked the asking thread";
    }
}

TEST(WinNetworkPoll, ProbesOutTogetherEachAnswerTheirOwnCaller) {
    WinNetwork net([](const std::vector<ProbeTarget>& targets) {
        std::vector<ProbeAnswer> answered;
        for (const auto& target : targets) answered.push_back(target.ip.back() == '1' ? ProbeAnswer::Answered : ProbeAnswer::Silent);
        return answered;
    });
    const std::vector<std::vector<ProbeTarget>> asked = {
        Targets({"10.0.0.1"}), Targets({"10.0.0.2", "10.0.0.1"}), Targets({"10.0.0.1", "10.0.0.2", "10.0.0.3"})};
    const std::vector<std::vector<ProbeAnswer>> expected = {{ProbeAnswer::Answered}, {ProbeAnswer::Silent, ProbeAnswer::Answered}, {ProbeAnswer::Answered, ProbeAnswer::Silent, ProbeAnswer::Silent}};
    std::vector<std::vector<ProbeAnswer>> got(asked.size());
    std::size_t delivered = 0;
    for (std::size_t i = 0; i < asked.size(); ++i)
        net.ProbeAll(asked[i], [&, i](std::vector<ProbeAnswer> answered) {
            got[i] = std::move(answered);
            ++delivered;
        });
    ASSERT_TRUE(PumpUntil([&] { return delivered == asked.size(); }));
    EXPECT_EQ(got, expected);
}

TEST(WinNetworkPoll, AProbeStillRunningIsWaitedForWhenTheAdapterGoesAndAnswersNobody) {
    UniqueHandle started(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle worker;
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> finished{false};
    bool called = false;
    {
        WinNetwork net(WinNetwork::StoppableProbe([&](const std::vector<ProbeTarget>& targets, std::stop_token stop) {
            worker.Reset(::OpenThread(SYNCHRONIZE, FALSE, ::GetCurrentThreadId()));
            // The probe runs on until the adapter asks it to stop, which it
            // does as it goes: it is still running then, whatever the pace.
            // Like a real one it ends its last step first, a while later:
            // an adapter that went without waiting would be gone by then.
            UniqueHandle asked(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
            const std::stop_callback onStop(stop, [&] { ::SetEvent(asked.Get()); });
            ::SetEvent(started.Get());
            stopAsked = ::WaitForSingleObject(asked.Get(), 10000) == WAIT_OBJECT_0;
            ::Sleep(300);
            finished = true;
            return ProbeReport{std::vector<ProbeAnswer>(targets.size(), ProbeAnswer::Answered), {}, {}, {}};
        }));
        net.ProbeAll(Targets({"10.0.0.1"}), [&](std::vector<ProbeAnswer>) { called = true; });
        ASSERT_EQ(::WaitForSingleObject(started.Get(), 5000), WAIT_OBJECT_0);
        ASSERT_TRUE(worker.Valid());
        EXPECT_FALSE(finished) << "the probe ended before the adapter went";
    }
    EXPECT_TRUE(stopAsked) << "the adapter went without asking its probe to stop";
    EXPECT_EQ(::WaitForSingleObject(worker.Get(), 0), WAIT_OBJECT_0) << "the probe's thread outlived the adapter";
    EXPECT_TRUE(finished) << "the adapter went while its probe still ran";
    // Anything queued before this mark would have been handled by now.
    ::PostThreadMessageW(::GetCurrentThreadId(), WM_APP + 77, 0, 0);
    bool marked = false;
    ASSERT_TRUE(PumpUntil([&] {
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.hwnd == nullptr && message.message == WM_APP + 77) marked = true;
            ::DispatchMessageW(&message);
        }
        return marked;
    }));
    EXPECT_FALSE(called);
}

}  // namespace
