// Where each packet goes, and runs of one destination.
#include <gtest/gtest.h>

#include "CoreFixtures.h"
#include "core/Destinations.h"
#include "core/WakeFailures.h"

TEST(Destinations, AnUnsentPacketNamesWhatHadNoAddress) {
    Machine plain{"pc", "m", "10.0.0.1", ReadMachineAddress("10.0.0.1")};
    Machine own = plain;
    own.wakeText = "10.0.0.256";
    EXPECT_EQ(FailureReason(UnsentOutcome(plain)), "the list's broadcast line is not an address");
    EXPECT_EQ(FailureReason(UnsentOutcome(own)), "its wake: field is not an address");
}

TEST(Destinations, PacketsAreCutIntoRunsOfOneDestinationInListOrder) {
    const std::optional<Ipv4Bytes> a = Ipv4Bytes{10, 0, 0, 255}, b = Ipv4Bytes{10, 0, 1, 255}, none;
    const auto runs = RunsByDestination({a, a, b, none, none, a});
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].to, a);
    EXPECT_EQ(runs[0].items, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(runs[1].items, (std::vector<std::size_t>{2}));
    EXPECT_EQ(runs[2].to, none);
    EXPECT_EQ(runs[2].items, (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(runs[3].items, (std::vector<std::size_t>{5}));
    EXPECT_TRUE(RunsByDestination({}).empty());
}
