#pragma once
// Time limits of the tests. A test waits for the event it needs (a signal, a
// file, a process's end); its limit is one only a hang reaches. Every such
// limit goes through this file, which makes it follow, in one place:
//  - the machine: OVX_TEST_TIME_SCALE in the environment (a positive
//    number), else the value the build was configured with (CMake's
//    OVX_TEST_TIME_SCALE, which also scales CTest's time-outs), else 1;
//  - the machine's load: beside other work a test gets a share of the
//    cores, so its limits count time at that share (the machine clock
//    below), read again as a wait runs;
//  - the work: a wait for work that grows with a table takes its limit from
//    that work (media_limit), not from a figure for the largest table.
// A test as a whole has a limit too (TestWatch, held by the test mains): it
// ends a test that hangs outside any wait, and never one that is inside a
// limit this file handed out. CTest's own time-out is only a backstop behind
// it.

#include <chrono>
#include <functional>
#include <string>

class QThread;

namespace ovx::test {

double test_time_scale();

// The machine's load per core, now (the one-minute load average over the
// online cores): at least 1, at most kMaxLoadFactor.
inline constexpr double kMaxLoadFactor = 16.0;
double load_factor();

// A clock at the machine's pace, in seconds: on a quiet machine as fast as
// the steady clock, on a loaded one load_factor() times slower.
double machine_seconds();

// `limit` times the scale and the load now (at least 1 ms): for the APIs that
// take one figure (a tool's time-out, QDeadlineTimer, a future's wait). The
// running test's own limit is kept beyond it.
std::chrono::milliseconds test_limit(std::chrono::milliseconds limit);
// The same for the APIs that take whole milliseconds (QThread::wait,
// Child::communicate, RunSpec::timeout_ms).
int test_limit_ms(int ms);
// And for those that take seconds as a number (the stores' writer waits).
double test_limit_s(double seconds);

// A limit on the machine clock: `limit` times the scale from now, so that a
// wait begun on a quiet machine still stretches when the load climbs.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit);
    bool passed() const;
    // How long to block before looking again: at most `slice`, and not
    // beyond the deadline at the present load.
    std::chrono::milliseconds next(std::chrono::milliseconds slice = std::chrono::seconds(1)) const;

private:
    double end_;
};

// Polls `cond` every few milliseconds until it holds (true) or the Deadline
// of `limit` has passed (false, after one last look).
bool poll_until(const std::function<bool()>& cond, std::chrono::milliseconds limit);
// The same, running this thread's Qt event loop between looks: for the
// signals and timers of objects that live on it.
bool spin_until_limit(const std::function<bool()>& cond, std::chrono::milliseconds limit);
// QThread::wait within the Deadline of `limit`; whether the thread ended.
bool wait_thread(QThread& thread, std::chrono::milliseconds limit);

// Work of the program's roads over real clips, for the limit of a wait for
// it: `clips` clips of `seconds` each (the longest, or their mean where they
// differ much), each through `roads` roads one after another (a card's
// batch, the page's scan or batch). media_limit() is what a hang alone
// reaches: a share for each road's start and end, for each clip's tool runs
// (probes, checks) and for each second of media (its encode and what the
// test measures of it), each many times what a quiet machine takes. Pass it
// to a wait of this file (or a fixture's that goes through it), which adds
// the scale and the load.
struct MediaWork {
    double clips = 1;
    double seconds = 1.0;
    double roads = 1;
};
std::chrono::milliseconds media_limit(const MediaWork& work);

// The running test's own limit, held by the test mains: a test runs past it
// when `limit` of the machine clock has passed since it started and since
// the end of every limit this file handed it; it is then named on standard
// error, every process it started is killed with it, and the program ends
// with a failure. CTest's time-out, far beyond, is for a program that cannot
// end itself.
class TestWatch {
public:
    explicit TestWatch(std::chrono::seconds limit = std::chrono::seconds(300));
    ~TestWatch();
    TestWatch(const TestWatch&) = delete;
    TestWatch& operator=(const TestWatch&) = delete;
};

}  // namespace ovx::test
