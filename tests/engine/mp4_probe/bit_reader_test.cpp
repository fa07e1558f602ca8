// Bit reader, Exp-Golomb codes, emulation-prevention removal and the
// scaling-list skipper, byte for byte.
#include "engine/mp4_probe/bit_reader.h"
#include "mp4_builder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ovx::mp4;
using namespace ovx::mp4::testing;

namespace {

_Bits bits(const char* h)
{
    const QByteArray b = hex(h);
    return _Bits(std::vector<std::uint8_t>(b.begin(), b.end()));
}

std::string error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const BitError& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(Mp4BitReader, FixedWidthReads)
{
    auto e = bits("");
    EXPECT_EQ(e.u(0), 0u);
    EXPECT_EQ(error_of([&] { e.u(1); }), "eof");
    EXPECT_EQ(error_of([&] { e.ue(); }), "eof");

    auto a = bits("AB CD");
    EXPECT_EQ(a.u(8), 0xABu);
    EXPECT_EQ(a.u(8), 0xCDu);
    auto b = bits("AB CD");
    EXPECT_EQ(b.u(16), 0xABCDu);
    auto c = bits("AB CD");
    EXPECT_EQ(c.u(4), 0xAu);
    EXPECT_EQ(c.u(12), 0xBCDu);
    // A read running off the end has consumed what was there.
    auto d = bits("AB");
    EXPECT_EQ(error_of([&] { d.u(12); }), "eof");
    EXPECT_EQ(d.pos, 8u);
}

TEST(Mp4BitReader, ExpGolombTable)
{
    struct Case {
        const char* bytes;
        std::uint64_t ue;
        std::int64_t se;
    };
    for (const Case& c : {Case{"80", 0, 0}, Case{"40", 1, 1}, Case{"60", 2, -1}, Case{"20", 3, 2}, Case{"28", 4, -2}}) {
        EXPECT_EQ(bits(c.bytes).ue(), c.ue) << c.bytes;
        EXPECT_EQ(bits(c.bytes).se(), c.se) << c.bytes;
    }
    // 32 zeros, the marker, then 32 more bits: the largest accepted code.
    auto big = bits("00 00 00 00 80 00 00 00 7F");
    EXPECT_EQ(big.ue(), (1ull << 32) - 1 + 0);
    auto max = bits("00 00 00 00 FF FF FF FF 80");
    EXPECT_EQ(max.ue(), (1ull << 33) - 2);
    EXPECT_EQ(max.pos, 65u);
    EXPECT_EQ(bits("00 00 00 00 80 12 34 56 78").ue(), (1ull << 32) - 1 + (0x123456ull << 1));
    auto too_long = bits("00 00 00 00 00");
    EXPECT_EQ(error_of([&] { too_long.ue(); }), "ue too long");
    EXPECT_EQ(too_long.pos, 33u);
    auto four_zero_bytes = bits("00 00 00 00");
    EXPECT_EQ(error_of([&] { four_zero_bytes.ue(); }), "eof");
    auto cut_suffix = bits("01");  // seven zeros, the marker, no suffix bits
    EXPECT_EQ(error_of([&] { cut_suffix.ue(); }), "eof");
}

TEST(Mp4BitReader, EmulationPreventionTable)
{
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"00 00 03 01", "00 00 01"}, Case{"00 00 03", "00 00"},
                          Case{"00 00 03 00 00 03", "00 00 00 00"}, Case{"00 00 00 03", "00 00 00"},
                          Case{"00 00 03 03", "00 00 03"}, Case{"00 03", "00 03"}, Case{"00 00", "00 00"},
                          Case{"", ""}, Case{"67 00 00 03 00 00 03 01", "67 00 00 00 00 01"}}) {
        const QByteArray in = hex(c.in);
        const auto got = _de_emulate(view(in));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(got.data()), static_cast<qsizetype>(got.size())),
                  hex(c.out))
            << c.in;
    }
}

TEST(Mp4BitReader, ScalingListSkipper)
{
    // Sixteen deltas of 0: sixteen 1 bits.
    auto flat = bits("FF FF 00");
    _skip_scaling_list(flat, 16);
    EXPECT_EQ(flat.pos, 16u);
    // A first delta of -8 makes the next scale 0: one code, nothing more.
    BitWriter w;
    w.se(-8).u(8, 0xFF);
    const QByteArray d = w.bytes(false);
    _Bits br(std::vector<std::uint8_t>(d.begin(), d.end()));
    _skip_scaling_list(br, 64);
    EXPECT_EQ(br.pos, 9u);  // se(-8) is ue(16): 4 zeros, 5 bits
    // A delta of -300 from 8 gives 220 (floored remainder); +36 then reaches 0
    // and ends the codes; without it the list runs out of bits.
    BitWriter v;
    v.se(-300).se(36);
    const std::size_t two_codes = v.size();
    v.u(8, 0xFF);
    const QByteArray e = v.bytes(false);
    _Bits neg(std::vector<std::uint8_t>(e.begin(), e.end()));
    _skip_scaling_list(neg, 16);
    EXPECT_EQ(neg.pos, two_codes);
    BitWriter only;
    only.se(-300);
    const QByteArray o = only.bytes(false);
    _Bits cut(std::vector<std::uint8_t>(o.begin(), o.end()));
    EXPECT_EQ(error_of([&] { _skip_scaling_list(cut, 16); }), "eof");
    // Huge deltas stay within 0..255 and never overflow.
    BitWriter h;
    for (int i = 0; i < 16; ++i)
        h.ue((1ull << 33) - 2);
    const QByteArray hb = h.bytes(false);
    _Bits huge(std::vector<std::uint8_t>(hb.begin(), hb.end()));
    EXPECT_NO_THROW(_skip_scaling_list(huge, 16));
}
