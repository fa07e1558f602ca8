#pragma once
// A short-lived pool of threads that runs one job per index and hands the
// results to the calling thread in index order, as soon as each is ready.

#include "common/threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ovx::core {

// Runs fn(i) for every i below n on up to `threads` threads and calls
// consume(i, result) on the calling thread in index order. When a job throws,
// no further job starts, the running ones finish, and false is returned after
// every thread has ended (the results of the jobs before the failed one have
// been consumed). An exception from consume stops the pool the same way and
// is passed on. Every thread has ended when this returns.
template <class R, class Fn, class Consume>
bool run_ordered(std::size_t n, int threads, Fn&& fn, Consume&& consume)
{
    if (n == 0)
        return true;
    struct Slot {
        std::optional<R> value;
        bool done = false;
        bool failed = false;
    };
    std::vector<Slot> slots(n);
    std::mutex mu;
    std::condition_variable cv;
    std::size_t claimed = 0;
    bool stop = false;

    auto worker = [&] {
        // Registered like every thread of the program; a daemon, since the
        // caller joins it before returning.
        std::optional<ThreadScope> scope;
        quietly([&] { scope.emplace(QStringLiteral("ordered-pool"), true); });
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mu);
                if (stop || claimed >= n)
                    return;
                i = claimed++;
            }
            std::optional<R> r;
            bool failed = false;
            try {
                r.emplace(fn(i));
            } catch (...) {
                failed = true;
            }
            {
                std::lock_guard lock(mu);
                slots[i].value = std::move(r);
                slots[i].failed = failed;
                slots[i].done = true;
                if (failed)
                    stop = true;
            }
            cv.notify_all();
        }
    };

    std::vector<std::thread> pool;
    auto shut_down = [&] {
        {
            std::lock_guard lock(mu);
            stop = true;
        }
        cv.notify_all();
        for (std::thread& t : pool)
            if (t.joinable())
                t.join();
    };
    struct Joiner {
        decltype(shut_down)& f;
        ~Joiner() { f(); }
    } joiner{shut_down};

    const int count = int(std::min<std::size_t>(n, std::size_t(std::max(1, threads))));
    try {
        for (int t = 0; t < count; ++t)
            pool.emplace_back(worker);
    } catch (...) {
        if (pool.empty())
            return false;  // no thread could be made
    }

    for (std::size_t i = 0; i < n; ++i) {
        std::optional<R> r;
        {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return slots[i].done || (stop && i >= claimed); });
            if (!slots[i].done || slots[i].failed)
                return false;
            r = std::move(slots[i].value);
        }
        consume(i, std::move(*r));
    }
    return true;
}

}  // namespace ovx::core
