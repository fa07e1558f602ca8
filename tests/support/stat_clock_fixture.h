#pragma once
// The file stamp memo runs on a clock the test moves, reset after each test,
// so a rewritten file is seen exactly when the test says.

#include "engine/core/stat_memo.h"

#include <gtest/gtest.h>

namespace ovx::test {

class StatClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        core::detail::clear_stat_memo();
        core::detail::set_stat_clock([this] { return now; });
    }
    void TearDown() override
    {
        core::detail::set_stat_clock({});
        core::detail::clear_stat_memo();
    }
    double now = 1000.0;
};

}  // namespace ovx::test
