// The engine's one random source: reproducible under a test seed, draws within
// their bounds, safe to use from many threads.

#include "engine/core/random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using namespace ovx;
using namespace ovx::core;

// Seeds the shared source and compares whole runs of draws, then checks the bounds of single
// draws, then hammers the source from eight threads. Generators come from new_rng or default_rng,
// and seed_random resets what both give out afterwards.
TEST(Random, SeedMakesEveryLaterGeneratorReproducible)
{
    auto draws = [] {
        // Two generators in a row, so the order in which they are handed out must repeat too, not
        // just the first one.
        Rng a = new_rng();
        Rng b = new_rng();
        return std::vector<double>{a.random(), b.random(), default_rng().random(), double(a.whole(0, 1000))};
    };
    seed_random(42);
    const auto first = draws();
    seed_random(42);
    EXPECT_EQ(draws(), first);
    seed_random(43);
    EXPECT_NE(draws(), first);
}

TEST(Random, DrawsStayInTheirBounds)
{
    Rng r(5);
    std::set<long long> seen;
    for (int i = 0; i < 5000; ++i) {
        const double u = r.random();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        // The first bound can be drawn and the second cannot, even when reversed: 0.8 may come up,
        // 0.2 may not.
        const double v = r.uniform(0.8, 0.2);  // reversed bounds
        ASSERT_GT(v, 0.2);
        ASSERT_LE(v, 0.8);
        ASSERT_EQ(r.uniform(0.37, 0.37), 0.37);
        const long long w = r.whole(-2, 3);
        ASSERT_GE(w, -2);
        ASSERT_LE(w, 3);
        seen.insert(w);
        ASSERT_LT(r.index(7), 7u);
    }
    EXPECT_EQ(seen.size(), 6u);  // both ends are reached
    EXPECT_EQ(r.whole(4, 4), 4);
    EXPECT_THROW(r.whole(5, 4), std::invalid_argument);
    EXPECT_THROW(r.index(0), std::invalid_argument);
}

TEST(Random, SharedFromManyThreads)
{
    std::vector<std::thread> th;
    std::vector<std::vector<std::uint64_t>> got(8);
    for (int t = 0; t < 8; ++t)
        th.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                Rng own = new_rng();
                // Each thread fills only its own vector, so the generators are all that is shared.
                got[std::size_t(t)].push_back(own.next_u64() ^ default_rng().next_u64());
            }
        });
    for (auto& x : th)
        x.join();
    std::set<std::uint64_t> all;
    for (const auto& v : got)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 16000u);  // no generator handed out twice
}
