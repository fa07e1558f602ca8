#include "config/probe_sem.h"

#include "platform/sysinfo.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <thread>

namespace ovx {

namespace {

thread_local int t_held = 0;

// Captured while static objects are built, which happens on the main thread.
const std::thread::id g_main_id = std::this_thread::get_id();

}  // namespace

_ReentrantSem::_ReentrantSem(int slots) : slots_(slots), free_(slots) {}

void _ReentrantSem::enter()
{
    if (t_held == 0) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return free_ > 0; });
        --free_;
    }
    ++t_held;
}

void _ReentrantSem::exit()
{
    const int h = (t_held == 0 ? 1 : t_held) - 1;
    t_held = std::max(0, h);
    if (h <= 0) {
        std::lock_guard lk(mu_);
        if (free_ < slots_) {  // a give-back beyond the slot count is refused
            ++free_;
            cv_.notify_one();
        }
    }
}

int _ReentrantSem::free_slots() const
{
    std::lock_guard lk(mu_);
    return free_;
}

int probe_slot_count(int logical)
{
    const int c = logical > 0 ? logical : 4;
    return std::max(4, std::min(8, c / 2));
}

bool is_main_thread()
{
    if (auto* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return std::this_thread::get_id() == g_main_id;
}

ProbeSem& probe_sem()
{
    // Never destroyed: a probe thread may still give its slot back while the
    // process ends.
    static _ReentrantSem& shared = *new _ReentrantSem(probe_slot_count(platform::cpu_counts().logical));
    static _NullSem& null_sem = *new _NullSem;
    if (is_main_thread())
        return null_sem;
    return shared;
}

}  // namespace ovx
