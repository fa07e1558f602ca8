#pragma once
// An exact unsigned whole number without an upper bound, for counting clip
// combinations: six tracks of 50 clips taking 2 each already give 2450^6
// (about 2.2e20), beyond 64 bits. Only what the counts need: products by small
// factors, sums, comparison and the decimal text.

#include <QString>

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

namespace ovx::mix {

class BigUInt {
public:
    BigUInt() = default;
    BigUInt(std::uint64_t v);  // NOLINT: a count converts implicitly
    static BigUInt from_u128(unsigned __int128 v);

    bool is_zero() const { return limbs_.empty(); }
    // The value when it fits 64 bits.
    std::optional<std::uint64_t> to_u64() const;

    BigUInt& operator*=(std::uint64_t f);
    BigUInt& operator*=(const BigUInt& o);
    BigUInt& operator+=(const BigUInt& o);
    friend BigUInt operator*(BigUInt a, std::uint64_t f) { return a *= f; }
    friend BigUInt operator*(BigUInt a, const BigUInt& b) { return a *= b; }
    friend BigUInt operator+(BigUInt a, const BigUInt& b) { return a += b; }

    friend bool operator==(const BigUInt&, const BigUInt&) = default;
    friend std::strong_ordering operator<=>(const BigUInt& a, const BigUInt& b);

    // A signed count compared with this one (a negative count is smaller).
    bool at_least(long long v) const;

    std::string to_string() const;  // decimal
    QString to_qstring() const { return QString::fromStdString(to_string()); }

private:
    void trim();
    std::vector<std::uint32_t> limbs_;  // little-endian, no leading zero limbs
};

}  // namespace ovx::mix
