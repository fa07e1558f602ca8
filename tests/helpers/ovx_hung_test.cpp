// A test program whose own limit is one second of the machine clock
// (TestWatch), for the tests of that limit:
//   Hung.OutsideAnyWait  starts `sleep 600` and then blocks outside any wait
//   Hung.InsideAWait     waits 2 s for a condition that never holds
#include "platform/process.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(Hung, OutsideAnyWait)
{
    auto child = ovx::platform::Child::start("sleep", {"600"}, ovx::platform::SpawnOptions{});
    ASSERT_TRUE(child);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(Hung, InsideAWait)
{
    EXPECT_FALSE(ovx::test::poll_until([] { return false; }, std::chrono::seconds(2)));
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const ovx::test::TestWatch watch(std::chrono::seconds(1));
    return RUN_ALL_TESTS();
}
