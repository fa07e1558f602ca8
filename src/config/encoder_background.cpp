/*
 * Runs at most one background job per kind on detached threads and gives the exit path a way to
 * end them. Starting a job claims its slot in a shared state under one mutex, and the job frees
 * the slot and signals the condition variable when it ends. Stopping raises a shutdown flag that
 * running tool runs poll, then waits on that variable for both slots.
 */
#include "config/encoder_background.h"

#include "common/threads.h"
#include "config/abort.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace ovx::detail {

namespace {

struct Bg {
    std::mutex mu;
    std::condition_variable cv;
    bool running[2] = {false, false};
    std::atomic<bool> shutdown{false};
    std::once_flag hook_once;
};

// Never destroyed: a detached job may still look at it while the process ends.
Bg& bg()
{
    static Bg* b = new Bg;
    return *b;
}

void on_exit()
{
    stop_encoder_background(3000);
}

void install_exit_hook()
{
    if (QCoreApplication::instance())
        qAddPostRoutine(on_exit);  // before any static goes away
    else
        std::atexit(on_exit);
}

}  // namespace

bool start_encoder_background(EncBgKind kind, std::function<void()> fn)
{
    auto& b = bg();
    const int k = int(kind);
    std::call_once(b.hook_once, install_exit_hook);
    {
        std::lock_guard lk(b.mu);
        if (b.running[k] || b.shutdown.load())
            return false;
        // Claimed before the thread exists, so two callers arriving together cannot both start a
        // job of this kind; a failed start gives the slot back below.
        b.running[k] = true;
    }
    const QString name = kind == EncBgKind::Detect ? QStringLiteral("encoder-detect") : QStringLiteral("encoder-gpu-info");
    // A daemon: the exit hook stops and briefly waits for it itself.
    const bool started = start_thread(name, true, [k, fn = std::move(fn)] {
        // A background job reports through the state it fills, never by throwing.
        quietly([&] { fn(); });
        auto& b = bg();
        std::lock_guard lk(b.mu);
        b.running[k] = false;
        b.cv.notify_all();
    });
    if (!started) {
        std::lock_guard lk(b.mu);
        b.running[k] = false;
        return false;
    }
    return true;
}

bool encoder_background_running(EncBgKind kind)
{
    auto& b = bg();
    std::lock_guard lk(b.mu);
    return b.running[int(kind)];
}

bool encoder_shutting_down()
{
    return bg().shutdown.load();
}

bool encoder_stop_requested()
{
    return is_aborted() || encoder_shutting_down();
}

void stop_encoder_background(int timeout_ms)
{
    auto& b = bg();
    // Raised before the mutex is taken: a start that got the mutex earlier has already claimed its
    // slot and is waited for, while a later one sees the flag and refuses.
    b.shutdown.store(true);
    std::unique_lock lk(b.mu);
    b.cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return !b.running[0] && !b.running[1]; });
}

bool wait_encoder_background(int timeout_ms)
{
    auto& b = bg();
    std::unique_lock lk(b.mu);
    // Unlike stopping, this leaves the shutdown flag alone, so new jobs may still start.
    return b.cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return !b.running[0] && !b.running[1]; });
}

void _reset_encoder_background_for_tests()
{
    bg().shutdown.store(false);
}

}  // namespace ovx::detail
