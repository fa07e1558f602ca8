// The load guard's decisions from tables of readings: the machine's busy
// share and our own program's share of it, one reading a second.
#include "engine/mix_engine/worker/load_guard.h"
#include "platform/sysinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ovx;
using namespace ovx::mix;

namespace {

struct Tick {
    double machine;  // the machine's busy share, percent
    double ours;     // the share of this program and its children
    bool mem_low = false;
};

// Runs the readings through the meter's arithmetic and the guard, starting
// with `jobs` slots; one letter per reading: . nothing, - held back, + given back.
std::string decisions(const std::vector<Tick>& ticks, long long jobs)
{
    std::string out;
    LoadGuard g;
    platform::MachineTicks m{0, 0};
    std::uint64_t tree = 0;
    double t = 0.0;
    for (const Tick& k : ticks) {
        // One second of an 8-core machine: 800 ticks.
        const platform::MachineTicks next{m.busy + std::uint64_t(k.machine * 8), m.total + 800};
        const std::uint64_t tree_next = tree + std::uint64_t(k.ours * 8);
        const double others = platform::others_percent(m, next, tree, tree_next);
        m = next;
        tree = tree_next;
        t += 1.0;
        if (!g.wants_reading(jobs)) {
            out += ' ';
            continue;
        }
        switch (g.step({others, k.mem_low, t}, jobs)) {
        case LoadGuard::Act::None: out += '.'; break;
        case LoadGuard::Act::HoldBack: out += '-'; --jobs; break;
        case LoadGuard::Act::GiveBack: out += '+'; ++jobs; break;
        }
    }
    return out;
}

}  // namespace

TEST(LoadGuard, DecisionsFromOursAndOthersReadings)
{
    const Tick own_batch{100, 97}, busy_others{98, 5}, calm{30, 20};
    const Tick busy_mixed{100, 40};  // others 60 %: not overloaded
    struct Case {
        const char* label;
        std::vector<Tick> ticks;
        long long jobs;
        std::string want;
    };
    const Case cases[] = {
        {"our own batch fills the machine: nothing held back", {own_batch, own_batch, own_batch, own_batch}, 3, "...."},
        {"others above 90 % twice: one slot, then another", {busy_others, busy_others, busy_others, busy_others}, 3,
         ".-.-"},
        {"busy, calm, busy: the streak restarts", {busy_others, calm, busy_others, calm}, 3, "...."},
        {"ours and others together: only the others count", {busy_mixed, busy_mixed, busy_mixed}, 3, "..."},
        {"one job: nothing to hold back, no reading", {busy_others, busy_others}, 1, "  "},
        {"low memory counts whoever uses it", {{50, 40, true}, {50, 40, true}}, 2, ".-"},
        // Taken after 1 s of overload (first high reading to the taking):
        // given back after two calm readings at least 1 s apart.
        {"calm again: the slot comes back", {busy_others, busy_others, calm, calm, calm}, 3, ".-.+."},
        {"calm once is not enough", {busy_others, busy_others, calm, busy_others, calm, busy_others}, 3, ".-...."},
        {"two held, given back last first, each after its calm",
         {busy_others, busy_others, busy_others, busy_others, calm, calm, calm, calm, calm, calm}, 3, ".-.-.+.+.."},
        {"down to one job: still read, so the slot can come back", {busy_others, busy_others, calm, calm, calm}, 2,
         ".-.+."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decisions(c.ticks, c.jobs), c.want) << c.label;
}

TEST(LoadGuard, ALongOverloadWantsALongCalm)
{
    // An overload that took 4 s to take the slot (its first reading to the
    // one that took it) gives it back after 4 s of calm, counted from the
    // first calm reading.
    LoadGuard g;
    EXPECT_EQ(g.step({95, false, 0.0}, 3), LoadGuard::Act::None);
    EXPECT_EQ(g.step({95, false, 4.0}, 3), LoadGuard::Act::HoldBack);  // 4 s of overload
    EXPECT_EQ(g.held(), 1);
    EXPECT_EQ(g.step({10, false, 5.0}, 2), LoadGuard::Act::None);
    EXPECT_EQ(g.step({10, false, 8.0}, 2), LoadGuard::Act::None);  // 3 s of calm
    EXPECT_EQ(g.step({10, false, 9.0}, 2), LoadGuard::Act::GiveBack);  // 4 s
    EXPECT_EQ(g.held(), 0);
}
