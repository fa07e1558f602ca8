/*
 * Draws numbers from a 64-bit Mersenne Twister behind a mutex. Public draws take the lock,
 * directly or through next_u64, while below expects it held. new_rng seeds from the shared
 * generator, so reseeding that one fixes the later ones too.
 */
#include "engine/core/random.h"

#include <limits>
#include <stdexcept>

namespace ovx::core {

namespace {

std::uint64_t entropy_seed()
{
    std::random_device rd;
    // random_device gives 32 bits a call, so two calls fill the seed.
    return (std::uint64_t(rd()) << 32) ^ std::uint64_t(rd());
}

}  // namespace

Rng::Rng(std::uint64_t seed) : eng_(seed) {}

void Rng::reseed(std::uint64_t seed)
{
    std::lock_guard lk(mu_);
    eng_.seed(seed);
}

std::uint64_t Rng::next_u64()
{
    std::lock_guard lk(mu_);
    return eng_();
}

double Rng::random()
{
    // 53 random bits: every double in [0, 1) on the 2^-53 grid.
    return double(next_u64() >> 11) * (1.0 / 9007199254740992.0);
}

double Rng::uniform(double a, double b)
{
    return a + (b - a) * random();
}

std::uint64_t Rng::below(std::uint64_t n)
{
    // Rejection keeps every value equally likely.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % n;
    // For n = 10 the limit ends in ...610, and the six draws from there up are repeated. Uses eng_
    // directly, as next_u64 would lock again.
    std::uint64_t x;
    do {
        x = eng_();
    } while (x >= limit);
    return x % n;
}

long long Rng::whole(long long a, long long b)
{
    if (b < a)
        throw std::invalid_argument("empty range for a whole-number draw");
    const std::uint64_t span = std::uint64_t(b) - std::uint64_t(a);
    std::lock_guard lk(mu_);
    // Here span + 1 would wrap to 0 and below would divide by it.
    if (span == std::numeric_limits<std::uint64_t>::max())
        return (long long)(eng_());
    return (long long)(std::uint64_t(a) + below(span + 1));
}

std::size_t Rng::index(std::size_t n)
{
    if (n == 0)
        throw std::invalid_argument("choice from an empty list");
    std::lock_guard lk(mu_);
    return std::size_t(below(n));
}

Rng& default_rng()
{
    static Rng root(entropy_seed());
    return root;
}

Rng new_rng()
{
    return Rng(default_rng().next_u64());
}

void seed_random(std::uint64_t seed)
{
    default_rng().reseed(seed);
}

}  // namespace ovx::core
