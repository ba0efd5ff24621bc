// What the core's tests share: a view that records what the runner told
// it, machines three at a time, and clocks that move only when told.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FakeNetwork.h"
#include "FakePlatform.h"
#include "base/ErrorText.h"
#include "core/Clock.h"
#include "core/CycleRunner.h"
#include "core/MachineState.h"


inline constexpr double kSecond = 1.0 / 86400.0;

// The system's words for an error code ("Permission denied" on Linux).
inline std::string SystemText(int error) {
    return SystemErrorText(error);
}

// What the runner told the window to show.
class RecordingView : public CycleView {
public:
    std::vector<std::size_t> rowsShown;
    int allShown = 0;
    int statesShown = 0;
    void ShowRow(std::size_t row) override { rowsShown.push_back(row); }
    void ShowRows() override { ++allShown; }
    void ShowWindowState() override { ++statesShown; }
};

// "m7": built by appending, since GCC 12 warns (-Wrestrict, wrongly) on
// "m" + std::to_string(i) in optimised builds.
inline std::string Numbered(std::string prefix, int i) {
    prefix += std::to_string(i);
    return prefix;
}

inline Machine MachineOf(const std::string& name, const std::string& mac, const std::string& ip) {
    return Machine{name, mac, ip, ReadMachineAddress(ip)};
}

// Three machines: m0 answers from the start, m1 and m2 sleep; a window's
// events go through the runner, as both windows send them.
class CycleTest : public testing::Test {
protected:
    CycleTest() { runner_.Fill(ThreeMachines(), FirstAwake()); }

    static std::string Mac(int i) { return " AA-bb-cc-dd-ee-0" + std::to_string(i); }
    static std::string Ip(int i) { return "127.0.0." + std::to_string(i + 1); }

    static MachineTable ThreeMachines() {
        MachineTable table;
        for (int i = 0; i < 3; ++i) table.machines.push_back(MachineOf("m" + std::to_string(i), Mac(i), Ip(i)));
        table.broadcastText = "127.1.2.255";
        table.broadcastAddress = {127, 1, 2, 255};
        return table;
    }
    // As the load found them: m0 awake, the others asleep.
    static std::vector<MachineState> FirstAwake() { return {{true}, {}, {}}; }
    const WakeCycle& Cycle() const { return runner_.Cycle(); }
    // A timer tick whose probes come back at once, as the hosts stand now.
    void Tick() {
        runner_.Tick();
        net_.FinishProbes();
    }
    std::vector<int> Pictures() const {
        std::vector<int> pictures;
        for (std::size_t row = 0; row < Cycle().RowCount(); ++row) pictures.push_back(Cycle().Picture(row));
        return pictures;
    }

    FakePlatform platform_;
    FakeNetwork net_;
    FakeClock clock_;
    RecordingView view_;
    CycleRunner runner_{net_, platform_, clock_, view_};
};

// Time passes at once; what is due at a moment happens when it is reached.
class FakePause : public Pause {
public:
    double now = 1000.0;
    std::vector<double> waits;  // every moment waited for
    std::multimap<double, std::function<void()>> events;

    double Seconds() override { return now; }
    void Until(double seconds) override {
        waits.push_back(seconds);
        now = std::max(now, seconds);
        while (!events.empty() && events.begin()->first <= now) {
            auto event = events.begin()->second;
            events.erase(events.begin());
            event();
        }
    }
};
