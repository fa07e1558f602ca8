#pragma once
// The normalisation's threads that are running right now (batches and folder
// scans), so that the program's end can stop them on every road: the exit
// path ends the process without the application's quit signal, and the
// encoders of a batch are not among the children that Stop ends (a batch ends
// them itself, which only its own stop does).

#include <functional>

namespace ovx::asset_normalize {

// Registers a running thread's stop for the lifetime of the scope (its run()).
class LiveRun {
public:
    explicit LiveRun(std::function<void()> stop);
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

private:
    unsigned long long id_;
};

// Stops every registered thread (a batch kills its encoders with their process
// groups); returns without waiting. Any thread; never throws.
void stop_live_runs();
// How many are registered (tests).
int live_run_count();

}  // namespace ovx::asset_normalize
