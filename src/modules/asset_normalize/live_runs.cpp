#include "modules/asset_normalize/live_runs.h"

#include "common/threads.h"

#include <map>
#include <mutex>

namespace ovx::asset_normalize {

namespace {

struct Registry {
    std::mutex mu;
    unsigned long long next = 1;
    std::map<unsigned long long, std::function<void()>> stops;
};

// Never destroyed: a thread may still leave its run() while the process ends.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

LiveRun::LiveRun(std::function<void()> stop)
{
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    id_ = r.next++;
    r.stops.emplace(id_, std::move(stop));
}

LiveRun::~LiveRun()
{
    // Waits while stop_live_runs runs: the thread's object outlives every stop call.
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.stops.erase(id_);
}

void stop_live_runs()
{
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    for (auto& [id, stop] : r.stops)
        quietly([&] { stop(); });
}

int live_run_count()
{
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    return int(r.stops.size());
}

}  // namespace ovx::asset_normalize
