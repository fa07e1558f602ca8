#pragma once
// For a test of what a tool answers, not of when the program gives up on it:
// the program's own time-outs of its tool runs (run_tool, the media children)
// are raised to a limit only a hang reaches for the test's length. Those
// children run below normal priority, so on a machine loaded beyond its cores
// they get little CPU and reach a fixed limit of some seconds with work left.

#include "config/tool_timeout.h"
#include "support/test_time.h"

#include <chrono>

namespace ovx::test {

class ToolTimeoutFloor {
public:
    explicit ToolTimeoutFloor(std::chrono::milliseconds floor = std::chrono::minutes(2))
    {
        detail::set_tool_timeout_floor_for_tests(int(test_limit(floor).count()));
    }
    ~ToolTimeoutFloor() { detail::set_tool_timeout_floor_for_tests(0); }
    ToolTimeoutFloor(const ToolTimeoutFloor&) = delete;
    ToolTimeoutFloor& operator=(const ToolTimeoutFloor&) = delete;
};

}  // namespace ovx::test
