#pragma once
// The small pool a media worker spreads one list of clips over.
//
// Every task runs on a registered daemon thread and hands its result to the
// worker thread in the order the tasks complete. When the worker stops taking
// results (a cancel), tasks not yet started never start, and the batch returns
// at once: tasks still running go on until their child process ends, and their
// results are dropped. Tasks share nothing with the worker object, so it may
// be deleted while they finish.

#include "common/threads.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace ovx {

// max(2, min(6, P div 2)) for P logical processors, P = 4 when none is reported.
int media_pool_size(int logical_processors);
// The size for this machine.
int media_pool_size();

struct MediaPoolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs every task on up to `threads` pool threads named `name` and calls
// take(result) on the calling thread for each task as it completes (an empty
// result for a task that threw). Before each result, and about every 50 ms
// while none is ready, stop() is asked; once it answers true the batch is
// abandoned. Returns when every result was taken or the batch was abandoned,
// never waiting for running tasks. Throws MediaPoolError when no pool thread
// could be started.
template <class R>
void run_media_batch(std::vector<std::function<R()>> tasks, int threads, const QString& name,
                     const std::function<bool()>& stop, const std::function<void(std::optional<R>&&)>& take)
{
    if (tasks.empty())
        return;
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::function<R()>> queue;  // not started yet
        std::deque<std::optional<R>> done;     // completed, not taken yet
        bool abandoned = false;
    };
    auto st = std::make_shared<State>();
    const std::size_t n = tasks.size();
    for (auto& t : tasks)
        st->queue.push_back(std::move(t));

    // The state outlives the batch for as long as a pool thread holds it.
    auto body = [st] {
        for (;;) {
            std::function<R()> task;
            {
                std::lock_guard lk(st->mu);
                if (st->abandoned || st->queue.empty())
                    return;
                task = std::move(st->queue.front());
                st->queue.pop_front();
            }
            std::optional<R> r;
            quietly([&] { r.emplace(task()); });
            {
                std::lock_guard lk(st->mu);
                if (st->abandoned)
                    return;
                st->done.push_back(std::move(r));
            }
            st->cv.notify_all();
        }
    };
    int started = 0;
    const int want = int(std::min<std::size_t>(n, std::size_t(std::max(1, threads))));
    for (int i = 0; i < want; ++i)
        if (start_thread(name, true, body))
            ++started;
    if (started == 0) {
        std::lock_guard lk(st->mu);
        st->abandoned = true;
        throw MediaPoolError("no pool thread could be started");
    }

    struct Abandon {
        std::shared_ptr<State> st;
        ~Abandon()
        {
            {
                std::lock_guard lk(st->mu);
                st->abandoned = true;
                st->queue.clear();
                st->done.clear();
            }
            st->cv.notify_all();
        }
    } abandon{st};

    for (std::size_t taken = 0; taken < n; ++taken) {
        std::optional<R> r;
        {
            std::unique_lock lk(st->mu);
            for (;;) {
                if (stop && stop())
                    return;
                if (!st->done.empty())
                    break;
                st->cv.wait_for(lk, std::chrono::milliseconds(50));
            }
            r = std::move(st->done.front());
            st->done.pop_front();
        }
        take(std::move(r));
    }
}

}  // namespace ovx
