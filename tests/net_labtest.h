#pragma once

#include <gtest/gtest.h>

#include <string>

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
