#pragma once
// A pool of a fixed number of threads for a batch of tasks: tasks start in the
// order they were submitted, finished tasks are handed back in the order they
// finish, tasks not yet started can be cancelled, and the pool can be shut
// down with or without waiting for the running ones.
//
// The workers share the pool's state, so a pool shut down without waiting may
// be destroyed (with its owner) while tasks still run: their results are
// dropped with the state when the last worker leaves. Such tasks must not
// refer to the owner.

#include "common/threads.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace ovx::core {

template <class R>
class CompletionPool {
public:
    struct Done {
        std::size_t index = 0;
        bool cancelled = false;
        std::optional<R> value;    // a task that returned
        std::exception_ptr error;  // a task that threw
    };

    // Starts `threads` (at least 1) registered daemon threads named `name`.
    // Throws std::runtime_error when none can be started.
    CompletionPool(int threads, const QString& name) : st_(std::make_shared<State>())
    {
        const int n = std::max(1, threads);
        int started = 0;
        for (int i = 0; i < n; ++i) {
            std::shared_ptr<State> st = st_;
            if (start_thread(name, true, [st] { work(st); }))
                ++started;
        }
        if (started == 0) {
            shutdown(false);
            throw std::runtime_error("no pool thread could be started");
        }
        std::lock_guard lock(st_->mu);
        st_->workers = started;
    }

    ~CompletionPool() { shutdown(false); }
    CompletionPool(const CompletionPool&) = delete;
    CompletionPool& operator=(const CompletionPool&) = delete;

    // Queues a task; its index counts from 0 in submission order.
    std::size_t submit(std::function<R()> fn)
    {
        std::lock_guard lock(st_->mu);
        const std::size_t i = st_->submitted++;
        if (st_->closed) {
            st_->done.push_back(Done{i, true, std::nullopt, nullptr});
        } else {
            st_->queue.push_back(Task{i, std::move(fn)});
        }
        st_->cv.notify_all();
        return i;
    }

    // The next finished task (cancelled ones included), waiting for it; none
    // when every submitted task has been handed back.
    std::optional<Done> next()
    {
        std::unique_lock lock(st_->mu);
        st_->cv.wait(lock, [&] { return !st_->done.empty() || st_->delivered == st_->submitted; });
        if (st_->done.empty())
            return std::nullopt;
        Done d = std::move(st_->done.front());
        st_->done.pop_front();
        ++st_->delivered;
        return d;
    }

    // Tasks not yet started never run; each is handed back as cancelled.
    void cancel_pending()
    {
        std::lock_guard lock(st_->mu);
        cancel_locked(*st_);
        st_->cv.notify_all();
    }

    // Cancels the queued tasks and lets the workers leave when they are done;
    // with `wait`, returns only after every running task has finished.
    void shutdown(bool wait)
    {
        std::unique_lock lock(st_->mu);
        st_->closed = true;
        cancel_locked(*st_);
        st_->cv.notify_all();
        if (wait)
            st_->cv.wait(lock, [&] { return st_->running == 0; });
    }

private:
    struct Task {
        std::size_t index;
        std::function<R()> fn;
    };
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<Task> queue;
        std::deque<Done> done;
        std::size_t submitted = 0;
        std::size_t delivered = 0;
        int running = 0;
        int workers = 0;
        bool closed = false;
    };

    static void cancel_locked(State& st)
    {
        for (Task& t : st.queue)
            st.done.push_back(Done{t.index, true, std::nullopt, nullptr});
        st.queue.clear();
    }

    static void work(const std::shared_ptr<State>& st)
    {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(st->mu);
                st->cv.wait(lock, [&] { return !st->queue.empty() || st->closed; });
                if (st->queue.empty())
                    return;
                task = std::move(st->queue.front());
                st->queue.pop_front();
                ++st->running;
            }
            Done d{task.index, false, std::nullopt, nullptr};
            try {
                d.value.emplace(task.fn());
            } catch (...) {
                d.error = std::current_exception();
            }
            task.fn = nullptr;  // what the task holds goes before it is reported
            std::lock_guard lock(st->mu);
            --st->running;
            st->done.push_back(std::move(d));
            st->cv.notify_all();
        }
    }

    std::shared_ptr<State> st_;
};

}  // namespace ovx::core
