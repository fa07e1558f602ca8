#pragma once
// The engine's one source of randomness. Every random draw of the engine comes
// from here: either from the process-wide generator (default_rng) or from a
// fresh generator taken from it (new_rng). Tests seed the process-wide
// generator (seed_random) and so make every later generator reproducible.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>

namespace ovx::core {

class Rng {
public:
    explicit Rng(std::uint64_t seed);
    Rng(const Rng&) = delete;
    Rng& operator=(const Rng&) = delete;

    std::uint64_t next_u64();
    // Uniform in [0, 1).
    double random();
    // a + (b - a) * u with u in [0, 1): the bounds may come in either order;
    // equal bounds give that value exactly.
    double uniform(double a, double b);
    // A whole number from a to b, both included (a <= b; reversed bounds throw).
    long long whole(long long a, long long b);
    // An index below n, chosen uniformly (n > 0).
    std::size_t index(std::size_t n);

    void reseed(std::uint64_t seed);

private:
    std::uint64_t below(std::uint64_t n);  // uniform in [0, n), n > 0; lock held

    std::mutex mu_;
    std::mt19937_64 eng_;
};

// The process-wide generator, seeded from the system's entropy at first use.
// Safe to share between threads.
Rng& default_rng();

// A new generator for one caller, seeded from the process-wide generator.
Rng new_rng();

// Tests: restart the process-wide generator from a fixed seed.
void seed_random(std::uint64_t seed);

}  // namespace ovx::core
