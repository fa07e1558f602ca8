#pragma once
// Time limits of the tests. A test waits for the event it needs (a signal, a
// file, a process's end); its limit is one only a hang reaches, and every such
// limit goes through test_limit(), so one factor stretches them all on a slow
// or loaded machine: OVX_TEST_TIME_SCALE in the environment (a positive
// number), else the value the build was configured with (CMake's
// OVX_TEST_TIME_SCALE, which also scales CTest's time-outs), else 1.

#include <chrono>
#include <functional>

namespace ovx::test {

double test_time_scale();

// `limit` times the scale (at least 1 ms).
std::chrono::milliseconds test_limit(std::chrono::milliseconds limit);
// The same for the APIs that take whole milliseconds (QThread::wait,
// Child::communicate, QDeadlineTimer).
int test_limit_ms(int ms);
// And for those that take seconds as a number (the stores' writer waits).
double test_limit_s(double seconds);

// Polls `cond` every few milliseconds until it holds (true) or
// test_limit(limit) has passed (false, after one last look).
bool poll_until(const std::function<bool()>& cond, std::chrono::milliseconds limit);
// The same, running this thread's Qt event loop between looks: for the
// signals and timers of objects that live on it.
bool spin_until_limit(const std::function<bool()>& cond, std::chrono::milliseconds limit);

}  // namespace ovx::test
