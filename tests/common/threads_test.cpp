#include "common/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ovx;

namespace {

bool registered(const QString& name)
{
    for (const LiveThread& t : live_threads())
        if (t.name == name)
            return true;
    return false;
}

}  // namespace

// The exit path takes its snapshot of the registry at any moment: a thread that
// start_thread has handed out must already be in it, or a writer started just
// before the end would not be waited for.
TEST(Threads, StartedThreadIsRegisteredBeforeStartReturns)
{
    for (int i = 0; i < 50; ++i) {
        std::atomic<bool> release{false};
        const QString name = QStringLiteral("writer-%1").arg(i);
        ASSERT_TRUE(start_thread(name, false, [&] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
        EXPECT_TRUE(registered(name)) << i;
        LiveThread held;
        for (const LiveThread& t : live_threads())
            if (t.name == name)
                held = t;
        EXPECT_FALSE(held.is_current);
        release = true;
        EXPECT_TRUE(held.wait(std::chrono::milliseconds(5000)));
    }
    // A body that ends at once leaves the registry all the same.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(start_thread(QStringLiteral("quick"), false, [] {}));
    for (int i = 0; i < 500 && registered(QStringLiteral("quick")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(registered(QStringLiteral("quick")));
}
