#pragma once
// Bit-level reading of H.264 parameter sets: emulation-prevention removal,
// an MSB-first bit reader with u(n), ue(v) and se(v), and the scaling-list
// skipper. Failures are BitError exceptions ("eof", "ue too long"); the SPS
// parser and its callers turn them into "no value".

#include "engine/mp4_probe/box_reader.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace ovx::mp4 {

struct BitError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

class _Bits {
public:
    explicit _Bits(std::vector<std::uint8_t> data)
        : b(std::move(data)), pos(0), n(static_cast<std::uint64_t>(b.size()) * 8)
    {
    }

    // k bits, first one most significant; k <= 0 reads nothing. k is at most 64.
    std::uint64_t u(int k);
    // Unsigned Exp-Golomb; at most 32 leading zeros (values up to 2^33 - 2).
    std::uint64_t ue();
    // Signed Exp-Golomb: 0, 1, 2, 3, 4 → 0, 1, -1, 2, -2.
    std::int64_t se();

    std::vector<std::uint8_t> b;
    std::uint64_t pos;
    std::uint64_t n;
};

// The bytes without each 0x03 that follows two zero bytes.
std::vector<std::uint8_t> _de_emulate(Bytes data);

// Consumes one scaling_list() of `size` coefficients, keeping nothing.
void _skip_scaling_list(_Bits& br, int size);

}  // namespace ovx::mp4
