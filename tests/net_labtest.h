#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net_testnet.h"

// Every test that sends anything runs in the lab: it checks first that this
// process is inside the private namespace, so nothing can leave the machine.
class LabTest : public ::testing::Test {
protected:
    void SetUp() override {
        testnet::Lab& lab = testnet::Lab::Get();
        if (!lab.Ready()) {
            if (testnet::MustNotSkip()) FAIL() << "network lab unavailable: " << lab.Why();
            GTEST_SKIP() << "network lab unavailable: " << lab.Why();
        }
        std::string why;
        ASSERT_TRUE(lab.Confined(&why)) << why;
        ASSERT_TRUE(lab.SetPingSockets(true));
    }
    bool Stop() const { return IsSkipped() || HasFatalFailure(); }
};

// A change to the lab's own namespace for one test (a route, a link set
// down), and its undo when the test ends.
class LabChange {
public:
    LabChange(const std::vector<std::string>& change, std::vector<std::string> undo) : undo_(std::move(undo)) {
        std::string why;
        ok_ = testnet::Lab::Get().Confined(&why) && testnet::Run(change) == 0;
    }
    ~LabChange() {
        std::string why;
        if (ok_ && testnet::Lab::Get().Confined(&why)) testnet::Run(undo_);
    }
    LabChange(const LabChange&) = delete;
    LabChange& operator=(const LabChange&) = delete;
    bool Ok() const { return ok_; }

private:
    std::vector<std::string> undo_;
    bool ok_ = false;
};

// A default route by the script namespace's address, which the lab has not.
class LabDefaultRoute : public LabChange {
public:
    LabDefaultRoute()
        : LabChange({"ip", "route", "add", "default", "via", testnet::kScriptAddress},
                    {"ip", "route", "del", "default", "via", testnet::kScriptAddress}) {}
};
