#include "common/threads.h"
#include "config/abort.h"
#include "config/process_registry.h"
#include "engine/mix_engine/worker/mix_worker.h"

#include <stdexcept>
#include <thread>

namespace ovx::mix {

void MixWorker::cancel()
{
    canceled_.store(true);
    pause_evt_.set();
}

void MixWorker::force_cancel()
{
    // The abort flag first: joins and probes that start from now on give up
    // before they start a child, so the kill pass below leaves none behind.
    set_abort();
    cancel_evt_.set();
    canceled_.store(true);
    pause_evt_.set();
    kill_active_procs();
    if (!start_thread(QStringLiteral("MixWorker._reap"), true,
                      [] { _reap(active_proc_count, [] { kill_active_procs(); }); }))
        throw std::runtime_error("force_cancel: the reaper thread could not be started");
}

bool MixWorker::stopped() const
{
    return is_aborted() || cancel_evt_.is_set();
}

int MixWorker::_reap(const std::function<int()>& count, const std::function<void()>& kill, int turns,
                     std::chrono::milliseconds pause)
{
    int passes = 0;
    for (int turn = 0; turn < turns; ++turn) {
        if (count() == 0)
            break;
        kill();
        ++passes;
        std::this_thread::sleep_for(pause);
    }
    return passes;
}

}  // namespace ovx::mix
