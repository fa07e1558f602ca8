#pragma once
// The time-out a tool run really gets: as asked, unless a test raised it.

namespace ovx {

// `timeout_ms` raised to the tests' floor below (negative stays "no limit").
int tool_timeout(int timeout_ms);

namespace detail {
// Tests: every positive time-out of a run_tool run or a media child is at
// least `ms` (0: as asked). For tests of what a tool answers rather than of
// its time-out: those children run below normal priority, and a loaded
// machine may starve one past a limit of a few seconds.
void set_tool_timeout_floor_for_tests(int ms);
}  // namespace detail

}  // namespace ovx
