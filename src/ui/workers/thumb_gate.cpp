#include "ui/workers/thumb_gate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ovx {

namespace {

struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool held = false;
};

Gate& gate()
{
    static Gate* g = new Gate;  // a worker may still wait during static destruction
    return *g;
}

}  // namespace

void hold_thumbs_for_batch(bool hold)
{
    Gate& g = gate();
    {
        std::lock_guard lk(g.mu);
        g.held = hold;
    }
    g.cv.notify_all();
}

bool thumbs_held()
{
    Gate& g = gate();
    std::lock_guard lk(g.mu);
    return g.held;
}

int wait_thumb_gate(const std::atomic<bool>& cancelled, int max_ms)
{
    using namespace std::chrono;
    Gate& g = gate();
    const auto t0 = steady_clock::now();
    const auto until = t0 + milliseconds(max_ms);
    std::unique_lock lk(g.mu);
    // A cancel is a plain flag: look at it now and then.
    while (g.held && !cancelled.load() && steady_clock::now() < until)
        g.cv.wait_until(lk, std::min(until, steady_clock::now() + milliseconds(50)));
    return int(duration_cast<milliseconds>(steady_clock::now() - t0).count());
}

}  // namespace ovx
