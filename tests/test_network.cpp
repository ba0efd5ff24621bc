// What the network as the core sees it says in words.
#include <gtest/gtest.h>

#include "CoreFixtures.h"
#include "core/Network.h"

TEST(NotPingedMessage, EverySystemSaysWhatDidNotOpenAndWhy) {
    EXPECT_EQ(NotPingedMessage("the probe's sockets", "Too many open files"),
              "Machines could not be pinged: the probe's sockets did not open (Too many open files). Machines "
              "without a tcp: port show as unknown.");
}
