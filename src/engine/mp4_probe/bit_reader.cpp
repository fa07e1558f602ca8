/*
 * Turns escaped H.264 bytes into numbers: _de_emulate drops the escape bytes, and _Bits reads the
 * result bit by bit. Both Exp-Golomb readers go through u(), so one position and one end test
 * serve all reads, and a failed read leaves the position where it stopped.
 */
#include "engine/mp4_probe/bit_reader.h"

namespace ovx::mp4 {

std::uint64_t _Bits::u(int k)
{
    std::uint64_t v = 0;
    for (int i = 0; i < k; ++i) {
        // The end is tested before every bit: a read running off the end has
        // consumed what was there.
        if (pos >= n)
            throw BitError("eof");
        const std::uint64_t bit = (b[pos >> 3] >> (7 - (pos & 7))) & 1u;
        v = (v << 1) | bit;
        ++pos;
    }
    return v;
}

std::uint64_t _Bits::ue()
{
    int zeros = 0;
    for (;;) {
        if (pos >= n)
            throw BitError("eof");
        if (u(1) == 1)
            break;
        if (++zeros > 32)
            throw BitError("ue too long");
    }
    if (zeros == 0)
        return 0;
    // Bits 00101 have two zeros, so the value is 3 + u(2) = 4. With 32 zeros at most, the shift
    // stays inside 64 bits.
    return (std::uint64_t{1} << zeros) - 1 + u(zeros);
}

std::int64_t _Bits::se()
{
    const std::uint64_t k = ue();
    const auto half = static_cast<std::int64_t>((k + 1) / 2);
    return (k & 1) ? half : -static_cast<std::int64_t>(k / 2);
}

std::vector<std::uint8_t> _de_emulate(Bytes data)
{
    std::vector<std::uint8_t> out;
    out.reserve(data.size());
    const std::size_t n = data.size();
    std::size_t i = 0;
    while (i < n) {
        if (i + 2 < n && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 3) {
            out.push_back(0);
            out.push_back(0);
            i += 3;
        } else {
            out.push_back(data[i]);
            ++i;
        }
    }
    return out;
}

void _skip_scaling_list(_Bits& br, int size)
{
    std::int64_t last = 8;
    std::int64_t nxt = 8;
    for (int j = 0; j < size; ++j) {
        // Once nxt is 0 the list holds no more deltas, and reading on would eat the fields behind
        // it. A first delta of -8 does this at once: 8 - 8 = 0.
        if (nxt != 0) {
            const std::int64_t delta = br.se();  // within ±2^32: no overflow below
            nxt = ((last + delta + 256) % 256 + 256) % 256;  // floored remainder
        }
        if (nxt != 0)
            last = nxt;
    }
}

}  // namespace ovx::mp4
