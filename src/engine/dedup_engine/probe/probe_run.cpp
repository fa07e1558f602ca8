/*
 * Starts ffprobe through run_tool under one of two abort rules and counts the runs by kind;
 * require_run_ended then throws for a run cut short, but leaves a nonzero exit code to the caller.
 */
#include "engine/dedup_engine/probe/probe_run.h"

#include "config/abort.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe.h"

#include <atomic>
#include <csignal>

namespace ovx::dedup::probe_detail {

namespace {

// Indexed by the value of RunKind, so a fifth kind needs a larger array.
std::atomic<long long> g_runs[4];

}  // namespace

long long runs_started(RunKind kind)
{
    return g_runs[int(kind)].load();
}

RunResult run_ffprobe(RunKind kind, const QStringList& args, int timeout_ms, AbortRule rule)
{
    RunSpec spec;
    spec.timeout_ms = timeout_ms;
    spec.low_priority = true;
    spec.register_child = true;
    spec.probe_slot = true;  // a no-op when the caller already holds one
    if (rule == AbortRule::Always) {
        spec.stop_on_abort = true;
    } else {
        // Read once, before the start: if already true, the test below stays false for the whole
        // run.
        const bool set_at_start = is_aborted();
        spec.should_stop = [set_at_start] { return !set_at_start && is_aborted(); };
    }
    g_runs[int(kind)].fetch_add(1);
    return run_tool(FFPROBE(), args, spec);
}

bool stopped(const RunResult& r)
{
    return r.aborted || (r.started && r.code == -SIGKILL);
}

void require_run_ended(const RunResult& r)
{
    if (!r.started)
        throw ProbeRunError("ffprobe 无法启动: " + r.error.toStdString());
    // Tested before stopped(), so a run both timed out and killed is reported as a time-out.
    if (r.timed_out)
        throw ProbeRunError("ffprobe 超时");
    if (stopped(r))
        throw ProbeRunError("ffprobe 已被停止");
}

QString decode(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

}  // namespace ovx::dedup::probe_detail
