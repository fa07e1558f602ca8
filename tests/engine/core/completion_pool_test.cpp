// A pool that starts tasks in submission order, hands them back in the order
// they finish, cancels queued ones and can be left running.
#include "engine/core/completion_pool.h"

#include "support/test_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace ovx::core;
using namespace std::chrono_literals;

TEST(CompletionPool, StartsInSubmissionOrderAndDeliversInCompletionOrder)
{
    {
        // With a single worker, tasks can't overlap, so the order in which they record themselves
        // is the order the pool started them.
        CompletionPool<int> one(1, "t");
        std::vector<int> started;
        std::mutex mu;
        for (int i = 0; i < 5; ++i)
            one.submit([&, i] {
                std::lock_guard lock(mu);
                started.push_back(i);
                return i;
            });
        int n = 0;
        // next() comes back empty once all submitted tasks have been handed back, which ends the
        // loop after five deliveries.
        while (one.next())
            ++n;
        EXPECT_EQ(n, 5);
        EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
    }
    // Task 0 waits until task 1 has been handed back.
    CompletionPool<int> two(2, "t");
    std::atomic<bool> first_back{false};
    two.submit([&] {
        // Task 0 holds one of the two workers until the flag is set, so only task 1 can finish
        // first. With one worker, the first next() would wait forever.
        while (!first_back)
            std::this_thread::sleep_for(1ms);
        return 0;
    });
    two.submit([] { return 1; });
    auto a = two.next();
    ASSERT_TRUE(a);
    // index is the position at submission, not at delivery: the second task submitted arrives
    // first with index 1.
    EXPECT_EQ(a->index, 1u);
    first_back = true;
    auto b = two.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->index, 0u);
    EXPECT_EQ(*b->value, 0);
    EXPECT_FALSE(two.next());
}

TEST(CompletionPool, CancelErrorsAndShutdown)
{
    CompletionPool<int> pool(1, "t");
    std::atomic<bool> release{false};
    pool.submit([&] {
        while (!release)
            std::this_thread::sleep_for(1ms);
        return 7;
    });
    pool.submit([]() -> int { throw std::runtime_error("bad"); });
    pool.submit([] { return 9; });
    // Gives the only worker time to pick up the first task. Were it still queued at the cancel,
    // the counts would be 3 cancelled and 0 values.
    std::this_thread::sleep_for(20ms);
    pool.cancel_pending();  // the two queued tasks never start
    // Released only after the cancel, since a free worker could otherwise start the queued tasks.
    release = true;
    int cancelled = 0, values = 0;
    while (auto d = pool.next()) {
        // Cancelled tasks still come through next(). The throwing task never ran, so it counts
        // here and carries no "bad" error.
        if (d->cancelled)
            ++cancelled;
        else if (d->value)
            ++values;
    }
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(values, 1);

    CompletionPool<int> errors(2, "t");
    errors.submit([]() -> int { throw std::runtime_error("bad"); });
    auto d = errors.next();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->error);
    errors.shutdown(true);
    errors.submit([] { return 1; });  // after shutdown: handed back cancelled
    EXPECT_TRUE(errors.next()->cancelled);
}

TEST(CompletionPool, LeftRunningWithoutWaiting)
{
    // Tasks capture these pointers by value, so the counter and flag outlive the pool and even an
    // early end of the test.
    auto alive = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    {
        CompletionPool<std::shared_ptr<int>> pool(2, "t");
        for (int i = 0; i < 4; ++i)
            pool.submit([alive, release] {
                ++*alive;
                while (!*release)
                    std::this_thread::sleep_for(1ms);
                --*alive;
                return std::make_shared<int>(1);
            });
        // Four tasks on two workers: two run and two stay queued, so the count settles at 2.
        EXPECT_TRUE(ovx::test::poll_until([&] { return alive->load() == 2; }, 30s));
        // Waiting here would hang, because the running tasks are released only after this block.
        pool.shutdown(false);
    }  // the pool is gone while two tasks still run
    EXPECT_EQ(alive->load(), 2);
    release->store(true);
    EXPECT_TRUE(ovx::test::poll_until([&] { return alive->load() == 0; }, 30s));
}
