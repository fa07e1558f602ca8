#pragma once
// The two ends of the process: the UI thread's priority at start and the one
// exit path after the event loop (pending records, bounded waits, "[EXIT]").

#include <QString>
#include <QStringList>

#include <functional>

namespace ovx {

// One step above normal for the calling (UI) thread; silently nothing when the
// system refuses.
void _raise_ui_priority();

// What the exit path calls; tests replace them to watch the order.
struct ExitSteps {
    // Stops the runs: abort flag, then every registered child with its tree;
    // cancels the running update downloads.
    std::function<void()> stop_children;
    // Ends the media workers' children (thumbnails, durations, frames), which
    // Stop leaves alone, with their trees.
    std::function<void()> stop_media_children;
    std::function<void()> flush_pending;
    std::function<bool(double)> wait_used_flushed;
    std::function<void()> session_end;
    // Stops the normalisation's batches and scans: their encoders are not
    // among the registered children, and a quit may end the process without
    // the application's quit signal.
    std::function<void()> stop_norm_runs;
    double used_budget_s = 1.5;
    double thread_budget_s = 2.0;
};
ExitSteps& exit_steps();

// Ends the registered child processes (abort flag first, so no worker starts
// another): once the process is gone nobody would enforce their time-outs.
void _exit_stop_children();
// Pending combination records, then up to 1.5 s for the use-count saver.
void _exit_pending_writes();
// Waits for the other non-daemon threads, `budget_s` in all; logs the
// "[WARN] 退出时仍有非守护线程 …" line and returns the names still running.
QStringList _wait_other_threads(double budget_s);
void _flush_std_streams();

// Every step of the exit path but the last; returns the code to end with.
int _exit_prepare(int rc);
// The exit path: runs _exit_prepare and ends the process with `rc`.
void _exit_clean(int rc);

// Ends the process at once (no exit handlers, no destructors).
void end_process(int code);
namespace detail {
// Test seam: replaces the real end of the process.
extern std::function<void(int)> end_process_hook;
}  // namespace detail

}  // namespace ovx
