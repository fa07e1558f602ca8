#pragma once
// When a batch holds one of its job slots back for the machine's sake, and
// when it gives one back. The processor reading is the load of everything but
// this program and its children (a re-encode batch fills the processors by
// design and must not throttle itself); memory counts as it is.
//
// Two overloaded readings in a row (processor above 90 % or less than 1.2 GiB
// of memory available) hold one slot back, as long as more than one job is
// allowed. A held slot comes back once the readings have been calm for at
// least two readings and for as long as the overload took to take it (from
// its first overloaded reading to the one that took the slot); slots come back
// in the reverse order of their taking.

#include <vector>

namespace ovx::mix {

struct LoadReading {
    double others_cpu = 0.0;  // percent of the machine
    bool mem_low = false;
    double at_s = 0.0;        // steady seconds
};

class LoadGuard {
public:
    enum class Act { None, HoldBack, GiveBack };

    // One reading; `cur_parallel` the jobs allowed now.
    Act step(const LoadReading& r, long long cur_parallel);

    // Whether a reading is wanted at all: only when a slot could be taken
    // (more than one job allowed) or one is held.
    bool wants_reading(long long cur_parallel) const { return cur_parallel > 1 || !took_.empty(); }

    long long held() const { return static_cast<long long>(took_.size()); }
    long long high_streak() const { return high_streak_; }

private:
    long long high_streak_ = 0;
    double high_since_ = 0.0;
    long long low_streak_ = 0;
    double low_since_ = 0.0;
    std::vector<double> took_;  // per held slot: how long its overload lasted
};

}  // namespace ovx::mix
