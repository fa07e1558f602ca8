/*
 * Turns load readings into one-slot decisions: a streak of overloaded readings pushes its duration
 * on took_, a long enough calm streak pops it, and each kind of reading resets the other streak.
 */
#include "engine/mix_engine/worker/load_guard.h"

namespace ovx::mix {

LoadGuard::Act LoadGuard::step(const LoadReading& r, long long cur_parallel)
{
    const bool high = r.others_cpu > 90.0 || r.mem_low;
    if (high) {
        low_streak_ = 0;
        if (high_streak_ == 0)
            high_since_ = r.at_s;
        ++high_streak_;
        if (high_streak_ >= 2 && cur_parallel > 1) {
            high_streak_ = 0;
            took_.push_back(r.at_s - high_since_);
            return Act::HoldBack;
        }
        return Act::None;
    }
    high_streak_ = 0;
    if (took_.empty()) {
        low_streak_ = 0;
        return Act::None;
    }
    if (low_streak_ == 0)
        low_since_ = r.at_s;
    ++low_streak_;
    // Overloaded at 10 s and 15 s stores 5, so calm readings at 20 s and 25 s give the slot back.
    if (low_streak_ >= 2 && r.at_s - low_since_ >= took_.back()) {
        took_.pop_back();
        low_streak_ = 0;
        return Act::GiveBack;
    }
    return Act::None;
}

}  // namespace ovx::mix
