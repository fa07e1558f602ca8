// The batch run: its phases in order inside one failure frame, and the rule
// that every run sends exactly one of batch_finished and error.
#include "common/text_forms.h"
#include "common/threads.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mix_engine/worker/run_state.h"

#include <exception>
#include <thread>

namespace ovx::mix {

double run_clock_s()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::shared_ptr<OneShotTimer> OneShotTimer::start(const QString& name, std::chrono::milliseconds delay,
                                                  std::function<void()> action)
{
    auto t = std::make_shared<OneShotTimer>();
    const bool started = start_thread(name, true, [t, delay, action = std::move(action)] {
        std::unique_lock lk(t->mu_);
        if (t->cv_.wait_for(lk, delay, [&] { return t->cancelled_; }))
            return;
        // Still under the lock: cancel() waits until the action is done.
        action();
        t->cancelled_ = true;
    });
    if (!started)
        return {};
    return t;
}

void OneShotTimer::cancel()
{
    {
        std::lock_guard lk(mu_);
        cancelled_ = true;
    }
    cv_.notify_all();
}

void MixWorker::run()
{
    ThreadScope scope(QStringLiteral("MixWorker"), false);
    RunState st;
    // Every way out ends in the final step; a failure that no phase catches
    // becomes the one error. (A request to end the thread has no form of its
    // own here: the thread only ends by leaving run.)
    try {
        finish_emitted_.store(false);
        seams_ = seams_.with_real();
        run_steps(st);
    } catch (const std::exception& e) {
        quietly([&] { failure_report(st, QString::fromUtf8(e.what())); });
    } catch (...) {
        quietly([&] { failure_report(st, QString()); });
    }
    quietly([&] { final_step(st); });
    // Every way out has cancelled the guard already; this keeps its action
    // from ever running on a worker that is gone.
    if (st.finish_guard)
        st.finish_guard->cancel();
}

void MixWorker::run_steps(RunState& st)
{
    run_start(st);
    if (!check_per_track(st))
        return;
    if (st.only_same && !check_whole_batch(st))
        return;
    batch_setup(st);
    if (!hold_inputs(st))
        return;
    open_rounds(st);
    fix_parallel(st);
    pool_setup(st);
    run_passes(st);
    end_of_batch(st);
}

void MixWorker::failure_report(RunState& st, const QString& message)
{
    finish_emitted_.store(true);
    if (st.finish_guard)
        quietly([&] { st.finish_guard->cancel(); });
    Q_EMIT error(QStringLiteral("Remix error: ") + textform::cp_left(message, 80));
}

void MixWorker::final_step(RunState& st)
{
    if (finish_emitted_.exchange(true))
        return;
    Q_EMIT batch_finished(st.results);
}

}  // namespace ovx::mix
