/*
 * Takes the process from the end of its event loop to its last instruction, and raises the calling
 * thread's priority a little at start. The exit runs in a fixed order: children are stopped,
 * pending records written, other threads given a bounded wait, the session closed, the streams
 * flushed, and then the process ends. The work is reached through one shared table of callables,
 * so replacing or emptying an entry changes what a step does but not when it runs. The steps are
 * wrapped separately, so that trouble in one does not cost the later ones their turn.
 */
#include "ui/startup/exit_path.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "config/abort.h"
#include "config/encoder_detect.h"
#include "config/process_registry.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/used_store.h"
#include "history/history_store.h"
#include "modules/asset_normalize/live_runs.h"
#include "modules/updater/download_thread.h"
#include "ui/workers/media_children.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ovx {

std::function<void(int)> detail::end_process_hook;

void _raise_ui_priority()
{
    quietly([&] {
        const auto tid = id_t(::syscall(SYS_gettid));
        // getpriority can rightly return -1 as a nice value, so only errno, cleared beforehand,
        // tells an error from a result. A lower nice value is a higher priority: from 0 the thread
        // asks for -1.
        errno = 0;
        const int cur = ::getpriority(PRIO_PROCESS, tid);
        if (errno == 0)
            ::setpriority(PRIO_PROCESS, tid, cur - 1);  // refused without the right to raise: fine
    });
}

ExitSteps& exit_steps()
{
    // Filled by position, so these lambdas must stay in the order of the fields in ExitSteps. The
    // two budgets at its end keep their defaults.
    static ExitSteps steps{[] {
                               set_abort();
                               kill_active_procs();
                               cancel_running_downloads();  // their parts stay for the next start
                               // A detection's test folder goes with it, whether or
                               // not its thread gets to remove it before the end.
                               end_encoder_detection(1000);
                           },
                           [] { end_media_children(); },
                           [] {
                               mix::flush_pending();
                               // Run history entries a full disk kept back: one last try.
                               history::history_store().retry_kept();
                           },
                           [](double t) { return mix::wait_used_flushed(t); },
                           [] { session_end(); },
                           [] { asset_normalize::stop_live_runs(); }};
    return steps;
}

void _exit_stop_children()
{
    quietly([&] {
        ExitSteps& s = exit_steps();
        if (s.stop_children)
            s.stop_children();
    });
    quietly([&] {
        ExitSteps& s = exit_steps();
        if (s.stop_media_children)
            s.stop_media_children();
    });
    quietly([&] {
        ExitSteps& s = exit_steps();
        if (s.stop_norm_runs)
            s.stop_norm_runs();
    });
}

void _exit_pending_writes()
{
    quietly([&] {
        ExitSteps& s = exit_steps();
        if (s.flush_pending)
            s.flush_pending();
        if (s.wait_used_flushed)
            s.wait_used_flushed(s.used_budget_s);
    });
}

QStringList _wait_other_threads(double budget_s)
{
    using clock = std::chrono::steady_clock;
    // One deadline shared by the threads, not one each: with 2.0 s, a first thread that takes 1.5
    // s leaves 0.5 s for the others, and once the time is used up the rest get a wait of 0 ms.
    const auto deadline = clock::now() + std::chrono::microseconds(qint64(budget_s * 1e6));
    QStringList still;
    quietly([&] {
        const auto threads = live_threads();
        std::vector<const LiveThread*> walked;
        for (const LiveThread& t : threads) {
            if (t.is_current || t.daemon)
                continue;
            walked.push_back(&t);
            quietly([&] {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
                t.wait(std::max(left, std::chrono::milliseconds(0)));
            });
        }
        // Asked only after all the waits, so a thread that ended while another was being waited
        // for is not reported.
        for (const LiveThread* t : walked)
            if (t->running())
                still << t->name;
        if (!still.isEmpty()) {
            QStringList quoted;
            for (const QString& n : still.mid(0, 5))
                quoted << '\'' + n + '\'';
            ui_log(QStringLiteral("[WARN] 退出时仍有非守护线程 %1 个：[%2]（已等 2 秒，强制退出）")
                       .arg(still.size())
                       .arg(quoted.join(QStringLiteral(", "))));
        }
    });
    return still;
}

void _flush_std_streams()
{
    // F_GETFD fails on a closed descriptor, and such a stream is not flushed.
    if (::fcntl(1, F_GETFD) != -1 && std::fflush(stdout) != 0)
        return;
    if (::fcntl(2, F_GETFD) != -1)
        std::fflush(stderr);
}

int _exit_prepare(int rc)
{
    // A close without the prompt (every close where no tray host runs) ends
    // here too: a child left running would outlive its time-out.
    _exit_stop_children();
    _exit_pending_writes();
    quietly([&] { _wait_other_threads(exit_steps().thread_budget_s); });
    quietly([&] {
        if (exit_steps().session_end)
            exit_steps().session_end();
    });
    // The buffers must be emptied here, because _exit does not flush stdio.
    quietly([&] { _flush_std_streams(); });
    return rc;
}

void end_process(int code)
{
    // With the hook set this function returns, so code after a call to it can still run.
    if (detail::end_process_hook) {
        detail::end_process_hook(code);
        return;
    }
    ::_exit(code);
}

void _exit_clean(int rc)
{
    end_process(_exit_prepare(rc));
}

}  // namespace ovx
