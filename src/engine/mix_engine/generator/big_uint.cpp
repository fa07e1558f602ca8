/*
 * Does exact unsigned arithmetic on 32-bit limbs, lowest first, with zero held as an empty vector.
 * A value has just one such form, which lets equality compare the vectors and ordering begin with
 * their lengths. An operation must therefore leave no zero limb at the top; the products call trim
 * for this. Sums and products run through 64-bit intermediates whose upper half is the carry.
 */
#include "engine/mix_engine/generator/big_uint.h"

#include <algorithm>

namespace ovx::mix {

BigUInt::BigUInt(std::uint64_t v)
{
    // 2^32 + 5 becomes the limbs 5 and 1; 0 adds none.
    while (v) {
        limbs_.push_back(std::uint32_t(v));
        v >>= 32;
    }
}

BigUInt BigUInt::from_u128(unsigned __int128 v)
{
    BigUInt b;
    while (v) {
        b.limbs_.push_back(std::uint32_t(v));
        v >>= 32;
    }
    return b;
}

std::optional<std::uint64_t> BigUInt::to_u64() const
{
    if (limbs_.size() > 2)
        return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;)
        v = (v << 32) | limbs_[i];
    return v;
}

void BigUInt::trim()
{
    while (!limbs_.empty() && limbs_.back() == 0)
        limbs_.pop_back();
}

BigUInt& BigUInt::operator*=(std::uint64_t f)
{
    if (f == 0 || limbs_.empty()) {
        limbs_.clear();
        return *this;
    }
    // The factor in two 32-bit halves keeps every partial product within 64 bits.
    const std::uint32_t lo = std::uint32_t(f);
    const std::uint32_t hi = std::uint32_t(f >> 32);
    // A 64-bit factor lengthens the number by at most two limbs.
    std::vector<std::uint32_t> out(limbs_.size() + 2, 0);
    for (int pass = 0; pass < 2; ++pass) {
        // The pass number is also the limb offset, since the upper half weighs 2^32: 3 times (2^32
        // + 2) puts 6 in limb 0, then 3 in limb 1.
        const std::uint64_t m = pass == 0 ? lo : hi;
        if (m == 0)
            continue;
        std::uint64_t carry = 0;
        std::size_t i = 0;
        for (; i < limbs_.size(); ++i) {
            // The largest case, (2^32-1)^2 + 2(2^32-1), is exactly 2^64-1, so this sum cannot
            // overflow.
            const std::uint64_t cur = std::uint64_t(out[i + pass]) + std::uint64_t(limbs_[i]) * m + carry;
            out[i + pass] = std::uint32_t(cur);
            carry = cur >> 32;
        }
        for (std::size_t j = i + pass; carry; ++j) {
            const std::uint64_t cur = std::uint64_t(out[j]) + carry;
            out[j] = std::uint32_t(cur);
            carry = cur >> 32;
        }
    }
    limbs_ = std::move(out);
    trim();
    return *this;
}

BigUInt& BigUInt::operator*=(const BigUInt& o)
{
    if (limbs_.empty() || o.limbs_.empty()) {
        limbs_.clear();
        return *this;
    }
    // Building the result apart leaves both operands unchanged until the end, so a number can be
    // multiplied by itself.
    std::vector<std::uint32_t> out(limbs_.size() + o.limbs_.size(), 0);
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < o.limbs_.size(); ++j) {
            const std::uint64_t cur = std::uint64_t(out[i + j]) + std::uint64_t(limbs_[i]) * o.limbs_[j] + carry;
            out[i + j] = std::uint32_t(cur);
            carry = cur >> 32;
        }
        // Earlier rows end one limb lower, so this place is still 0 and can be assigned.
        out[i + o.limbs_.size()] = std::uint32_t(carry);
    }
    limbs_ = std::move(out);
    trim();
    return *this;
}

BigUInt& BigUInt::operator+=(const BigUInt& o)
{
    if (limbs_.size() < o.limbs_.size())
        limbs_.resize(o.limbs_.size(), 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
        const std::uint64_t cur = std::uint64_t(limbs_[i]) + (i < o.limbs_.size() ? o.limbs_[i] : 0) + carry;
        limbs_[i] = std::uint32_t(cur);
        carry = cur >> 32;
        // Past the end of o and without a carry, the higher limbs stay as they are.
        if (!carry && i >= o.limbs_.size())
            break;
    }
    if (carry)
        limbs_.push_back(std::uint32_t(carry));
    return *this;
}

std::strong_ordering operator<=>(const BigUInt& a, const BigUInt& b)
{
    if (a.limbs_.size() != b.limbs_.size())
        return a.limbs_.size() <=> b.limbs_.size();
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
        if (a.limbs_[i] != b.limbs_[i])
            return a.limbs_[i] <=> b.limbs_[i];
    }
    return std::strong_ordering::equal;
}

bool BigUInt::at_least(long long v) const
{
    if (v <= 0)
        return true;
    return *this >= BigUInt(std::uint64_t(v));
}

std::string BigUInt::to_string() const
{
    if (limbs_.empty())
        return "0";
    std::vector<std::uint32_t> n = limbs_;
    std::string digits;
    // Peel off nine decimal digits at a time.
    while (!n.empty()) {
        std::uint64_t rem = 0;
        for (std::size_t i = n.size(); i-- > 0;) {
            const std::uint64_t cur = (rem << 32) | n[i];
            // The remainder is below 10^9, so the quotient fits one limb.
            n[i] = std::uint32_t(cur / 1000000000u);
            rem = cur % 1000000000u;
        }
        while (!n.empty() && n.back() == 0)
            n.pop_back();
        for (int d = 0; d < 9; ++d) {
            digits.push_back(char('0' + rem % 10));
            rem /= 10;
            // Zeros are kept inside the number and dropped only at its head. For 1000000005 the
            // first round gives 5 and eight zeros, the second stops after the 1.
            if (n.empty() && rem == 0)
                break;
        }
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace ovx::mix
