/*
 * Turns a RunSpec into start options, runs the child to its end in communicate and copies the
 * outcome into a RunResult. A probe slot is taken before the stop test and the start, registration
 * follows the start; both are scope objects, so each return gives them back, the registration
 * first.
 */
#include "config/run_tool.h"

#include "config/abort.h"
#include "config/probe_sem.h"
#include "config/tool_timeout.h"

#include <atomic>
#include <optional>

namespace ovx {

namespace {
std::atomic<int> g_timeout_floor{0};
}  // namespace

void detail::set_tool_timeout_floor_for_tests(int ms)
{
    g_timeout_floor = ms;
}

int tool_timeout(int timeout_ms)
{
    // With a floor of 30000, a limit of 5000 becomes 30000 and 60000 stays; 0 and negative values
    // pass unchanged.
    const int floor = g_timeout_floor.load();
    return timeout_ms > 0 && timeout_ms < floor ? floor : timeout_ms;
}

RunResult run_tool(const QString& program, const QStringList& args, const RunSpec& spec)
{
    RunResult r;
    platform::SpawnOptions o = hide_subprocess(spec.low_priority);
    o.out = spec.capture_out ? platform::Stream::Pipe : platform::Stream::Null;
    // merge_err wins over capture_err: with both set, stderr goes into the stdout capture.
    o.err = spec.merge_err ? platform::Stream::ToStdout
                           : (spec.capture_err ? platform::Stream::Pipe : platform::Stream::Null);
    o.cwd = spec.cwd;
    o.env_set = spec.env_set;

    auto stop = [&] {
        return (spec.stop_on_abort && is_aborted()) || (spec.should_stop && spec.should_stop());
    };
    // With no reason to stop, communicate gets an empty function instead of one that always
    // answers false.
    const bool may_stop = spec.stop_on_abort || bool(spec.should_stop);

    std::optional<ProbeSlot> slot;
    if (spec.probe_slot)
        slot.emplace();
    if (may_stop && stop()) {
        // Stop came first (perhaps while waiting for a probe slot): a child
        // started now would only outlive Stop's sweep. The caller sees the run
        // a stopped child would have given.
        r.started = true;
        r.aborted = true;
        // Minus SIGKILL, by the rule for RunResult::code.
        r.code = -9;
        return r;
    }
    auto child = platform::Child::start(program, args, o, &r.error);
    if (!child)
        return r;
    r.started = true;
    std::optional<ProcRegistration> reg;
    if (spec.register_child)
        reg.emplace(child);
    auto c = child->communicate(tool_timeout(spec.timeout_ms), may_stop ? std::function<bool()>(stop) : std::function<bool()>());
    r.out = std::move(c.out);
    r.err = std::move(c.err);
    r.timed_out = c.timed_out;
    r.aborted = c.aborted;
    // Without an exit status the code is -1, so ok() is false.
    r.code = c.status.value_or(-1);
    return r;
}

}  // namespace ovx
