// H.264 SPS parser: sizes and crops, pixel formats, POC types, VUI fields, and
// every truncation of a complete SPS.
#include "engine/mp4_probe/bit_reader.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/sps.h"
#include "engine/mp4_probe/video_entry.h"
#include "mp4_builder.h"

#include <gtest/gtest.h>

using namespace ovx::mp4;
using namespace ovx::mp4::testing;

namespace {

SpsInfo parse(const SpsSpec& s)
{
    const QByteArray b = make_sps(s);
    return _parse_sps(view(b));
}

// Turns the outcome into text, so one comparison covers both success and the exact error.
// Exceptions other than BitError pass through and fail the test.
std::string failure_of(const QByteArray& b)
{
    try {
        _parse_sps(view(b));
    } catch (const BitError& e) {
        return e.what();
    }
    return "parsed";
}

}  // namespace

TEST(Mp4Sps, HeaderByteIsDroppedOnlyForNalType7)
{
    SpsSpec s;
    s.profile_idc = 100;
    EXPECT_EQ(parse(s).profile_idc, 100);
    s.with_header = false;  // 0x64: low five bits 4, parsed from the first byte
    EXPECT_EQ(parse(s).profile_idc, 100);
    // 0x87 (profile 135) looks like an SPS header and loses its first byte, so
    // the constraint byte is read as profile_idc.
    SpsSpec p135;
    p135.profile_idc = 135;
    p135.constraint = 77;
    p135.with_header = false;
    EXPECT_EQ(parse(p135).profile_idc, 77);
    EXPECT_EQ(failure_of(QByteArray()), "eof");
    // 0x67 has 7 in its low five bits, so it is dropped as a header and nothing is left to read.
    EXPECT_EQ(failure_of(QByteArray("\x67", 1)), "eof");
}

TEST(Mp4Sps, SizeCropAndPixelFormatTable)
{
    // w and h are the sizes after cropping. An empty pix means that the combination of chroma
    // format and depth has no name.
    struct Case {
        const char* name;
        SpsSpec s;
        std::int64_t w, h;
        const char* pix;
        bool interlaced;
    };
    // Applies a change to a default spec, so each row states only what differs from a plain
    // 320x240 progressive stream.
    auto spec = [](auto f) {
        SpsSpec s;
        f(s);
        return s;
    };
    // Crops are ordered left, right, top, bottom and count in units that depend on the format. In
    // 4:2:0 a unit is 2 pixels each way: 68 * 16 = 1088, less 4 * 2, is 1080. In 4:2:2 it is 2
    // across and 1 down, so 320 - 8 * 2 = 304 and 240 - 4 = 236. In 4:4:4 and monochrome it is 1.
    // A crop larger than the picture gives 0, not a negative size.
    const std::vector<Case> cases = {
        {"baseline reads no chroma format", spec([](SpsSpec& s) { s.profile_idc = 66; }), 320, 240, "yuv420p", false},
        {"1080p with bottom crop 4", spec([](SpsSpec& s) { s.wmbs = 120; s.hmaps = 68; s.crop[3] = 4; }), 1920, 1080,
         "yuv420p", false},
        {"1080i: 34 map units, bottom crop 2", spec([](SpsSpec& s) {
             // Without frame_mbs_only a map unit covers 32 lines and the vertical crop unit
             // doubles to 4: 34 * 32 - 2 * 4 = 1080.
             s.wmbs = 120; s.hmaps = 34; s.frame_mbs_only = false; s.crop[3] = 2; }),
         1920, 1080, "yuv420p", true},
        {"high 10", spec([](SpsSpec& s) { s.profile_idc = 110; s.luma_depth = 10; }), 320, 240, "yuv420p10le", false},
        {"4:2:0 at 9 bits", spec([](SpsSpec& s) { s.luma_depth = 9; }), 320, 240, "yuv420p9le", false},
        {"4:2:2 8 bit, crops in chroma units", spec([](SpsSpec& s) {
             s.profile_idc = 122; s.chroma = 2; s.crop[0] = 4; s.crop[1] = 4; s.crop[3] = 4; }),
         304, 236, "yuv422p", false},
        {"4:4:4 at 12 bits has no name", spec([](SpsSpec& s) { s.profile_idc = 244; s.chroma = 3; s.luma_depth = 12; }),
         320, 240, "", false},
        {"4:4:4 crop unit 1", spec([](SpsSpec& s) { s.profile_idc = 244; s.chroma = 3; s.crop[1] = 3; s.crop[2] = 1; }),
         317, 239, "yuv444p", false},
        {"monochrome has no name", spec([](SpsSpec& s) { s.chroma = 0; s.crop[1] = 2; }), 318, 240, "", false},
        {"scaling matrix skipped", spec([](SpsSpec& s) { s.scaling = true; }), 320, 240, "yuv420p", false},
        {"scaling matrix with 4:4:4", spec([](SpsSpec& s) { s.profile_idc = 244; s.chroma = 3; s.scaling = true; }),
         320, 240, "yuv444p", false},
        {"crop beyond the picture gives 0", spec([](SpsSpec& s) { s.crop[0] = 100; s.crop[1] = 100; s.crop[3] = 500; }),
         0, 0, "yuv420p", false},
    };
    for (const auto& c : cases) {
        // Declared outside the macro so that the parsed value is still there for the checks after
        // it.
        SpsInfo i;
        ASSERT_NO_THROW(i = parse(c.s)) << c.name;
        EXPECT_EQ(i.w, c.w) << c.name;
        EXPECT_EQ(i.h, c.h) << c.name;
        EXPECT_EQ(i.pix, c.pix) << c.name;
        EXPECT_EQ(i.interlaced, c.interlaced) << c.name;
    }
}

TEST(Mp4Sps, PocTypesAndReferenceFrames)
{
    // With type 2 the output order equals the decoding order, which rules out reordered B frames,
    // so bframes is 0. The other two types allow them.
    for (const auto& [poc, bframes] : {std::pair{0, 1}, std::pair{1, 1}, std::pair{2, 0}}) {
        SpsSpec s;
        s.poc_type = poc;
        // Only type 1 writes the cycle. Its offsets come before the reference count, so skipping
        // too few or too many of them would spoil the 4 expected below.
        s.poc_cycle = 3;
        s.refs = 4;
        const SpsInfo i = parse(s);
        EXPECT_EQ(i.poc_type, poc);
        EXPECT_EQ(i.bframes, bframes) << poc;
        EXPECT_EQ(i.refs, 4);
    }
    SpsSpec ok;
    ok.poc_type = 1;
    ok.poc_cycle = 255;
    EXPECT_EQ(failure_of(make_sps(ok)), "parsed");
    SpsSpec bad = ok;
    bad.poc_cycle = 256;
    // 255 is the longest cycle accepted. One more is refused with its own message and not with
    // "eof", which shows that the limit was hit and not the end of the data.
    EXPECT_EQ(failure_of(make_sps(bad)), "poc cycle too long");
}

TEST(Mp4Sps, LevelAndConstraint)
{
    SpsSpec s;
    s.level_idc = 31;
    s.constraint = 0xC0;
    const SpsInfo i = parse(s);
    // level_idc is ten times the level, so 31 becomes 3.1.
    EXPECT_DOUBLE_EQ(i.level, 3.1);
    EXPECT_EQ(i.constraint, 0xC0);
    s.level_idc = 40;
    EXPECT_DOUBLE_EQ(parse(s).level, 4.0);
}

TEST(Mp4Sps, VuiTable)
{
    // A value of -1 leaves that part out of the written VUI. sar_w and sar_h matter only with
    // sar_idc 255, which announces an explicit ratio.
    struct Case {
        const char* name;
        int sar_idc, sar_w, sar_h, full_range, matrix;
        const char* sar;
        const char* range;
        const char* cs;
    };
    // Index 16 is the last in the ratio table. Index 0, an index of 17 and an explicit ratio with
    // a zero side all leave sar empty. Matrix 2 is a defined code for "unknown", whereas 3 has no
    // name here and gives an empty string.
    const std::vector<Case> cases = {
        {"explicit 4:3", 255, 4, 3, -1, -1, "4:3", "", ""},
        {"table 1:1", 1, 0, 0, -1, -1, "1:1", "", ""},
        {"table 40:33", 5, 0, 0, -1, -1, "40:33", "", ""},
        {"table 2:1", 16, 0, 0, -1, -1, "2:1", "", ""},
        {"idc 0", 0, 0, 0, -1, -1, "", "", ""},
        {"idc 17", 17, 0, 0, -1, -1, "", "", ""},
        {"explicit zero height", 255, 4, 0, -1, -1, "", "", ""},
        {"full range, bt709", -1, 0, 0, 1, 1, "", "pc", "bt709"},
        {"limited range, no colour description", -1, 0, 0, 0, -1, "", "tv", ""},
        {"matrix 3 has no name", 1, 0, 0, 0, 3, "1:1", "tv", ""},
        {"matrix 2 is unknown", 1, 0, 0, 0, 2, "1:1", "tv", "unknown"},
        {"matrix 6", -1, 0, 0, 0, 6, "", "tv", "smpte170m"},
    };
    for (const auto& c : cases) {
        SpsSpec s;
        s.vui = true;
        s.sar_idc = c.sar_idc;
        s.sar_w = c.sar_w;
        s.sar_h = c.sar_h;
        s.full_range = c.full_range;
        s.matrix = c.matrix;
        const SpsInfo i = parse(s);
        EXPECT_EQ(i.sar, c.sar) << c.name;
        EXPECT_EQ(i.range, c.range) << c.name;
        EXPECT_EQ(i.cs, c.cs) << c.name;
    }
    SpsSpec none;  // no VUI at all
    const SpsInfo n = parse(none);
    // Joining the three strings checks in one go that each is empty.
    EXPECT_EQ(n.sar + n.range + n.cs, "");
    // Absent numeric fields are -1 because 0 can be a real value, as it is for chroma siting on
    // the left.
    EXPECT_EQ(n.primaries, -1);
    EXPECT_EQ(n.chroma_loc_top, -1);
}

// The colour description and the chroma siting, read where they stand: the
// fields behind them (the bitstream restriction) still read right.
TEST(Mp4Sps, ColourDescriptionAndChromaSiting)
{
    struct Case {
        const char* name;
        int full_range, matrix, chroma_loc;
        // want_prim serves for the transfer too, and want_loc for both the top and bottom field,
        // since each pair is expected to carry the same value.
        std::int64_t want_prim, want_matrix, want_loc;
    };
    const Case cases[] = {
        {"no signal type, no siting", -1, -1, -1, -1, -1, -1},
        {"bt709, no siting", 0, 1, -1, 1, 1, -1},
        {"siting left written out", 0, 1, 0, 1, 1, 0},
        {"siting centre (a JPEG picture)", 0, 1, 1, 1, 1, 1},
        {"siting top-left, no colour description", 0, -1, 2, -1, -1, 2},
        {"siting bottom, full range", 1, 6, 5, 1, 6, 5},
    };
    for (const Case& c : cases) {
        SpsSpec s;
        s.vui = true;
        s.sar_idc = 1;
        s.full_range = c.full_range;
        s.matrix = c.matrix;
        s.chroma_loc = c.chroma_loc;
        // The reorder depth stands near the end of the VUI. If a field before it were read with
        // the wrong width, or read when absent, the 2 would come out wrong.
        s.reorder = 2;
        const SpsInfo i = parse(s);
        EXPECT_EQ(i.primaries, c.want_prim) << c.name;
        EXPECT_EQ(i.transfer, c.want_prim) << c.name;
        EXPECT_EQ(i.matrix, c.want_matrix) << c.name;
        EXPECT_EQ(i.chroma_loc_top, c.want_loc) << c.name;
        EXPECT_EQ(i.chroma_loc_bottom, c.want_loc) << c.name;
        EXPECT_EQ(i.max_reorder, 2) << c.name;
        EXPECT_EQ(i.sar, "1:1") << c.name;
    }
}

TEST(Mp4Sps, EveryTruncationFailsBeforeTheVuiAndDegradesInsideIt)
{
    // Several widths shift the VUI against the byte grid, so that some cut
    // falls between the aspect ratio and the signal type.
    bool saw_sar_only = false;
    // The width is coded as wmbs - 1 in Exp-Golomb form, which takes 1, 3, 5, 7 or 9 bits over
    // this range. All that follows moves by that many bits.
    for (int wmbs = 1; wmbs <= 16; ++wmbs) {
        SpsSpec s;
        s.wmbs = wmbs;
        s.hmaps = 68;
        s.crop[3] = 4;
        s.vui = true;
        s.sar_idc = 255;
        s.sar_w = 4;
        s.sar_h = 3;
        s.full_range = 1;
        s.matrix = 1;
        const QByteArray full = make_sps(s);
        const SpsInfo whole = _parse_sps(view(full));
        // The uncut SPS must give all three values first; otherwise the loop below would accept
        // empty strings at every length and prove nothing.
        ASSERT_EQ(whole.sar, "4:3");
        ASSERT_EQ(whole.range, "pc");
        ASSERT_EQ(whole.cs, "bt709");
        bool parsed_once = false;
        bool saw_failure = false;
        // Starts with no bytes and includes the full length, so both a failure and a success must
        // occur for each width.
        for (qsizetype len = 0; len <= full.size(); ++len) {
            const QByteArray cut = full.left(len);
            try {
                const SpsInfo i = _parse_sps(view(cut));
                parsed_once = true;
                // Whatever was read of the VUI is right; the rest is empty.
                EXPECT_TRUE(i.sar.empty() || i.sar == "4:3") << len;
                EXPECT_TRUE(i.range.empty() || i.range == "pc") << len;
                EXPECT_TRUE(i.cs.empty() || i.cs == "bt709") << len;
                // Size fields come before the VUI, so any cut that parses must already have them
                // complete: 68 * 16 - 8 = 1080 lines.
                EXPECT_EQ(i.w, wmbs * 16);
                EXPECT_EQ(i.h, 1080);
                // Fields are read in the order ratio, range, matrix. A later one without the one
                // before it would mean that bits were taken from the wrong place.
                EXPECT_FALSE(!i.range.empty() && i.sar.empty()) << "fields out of order at " << len;
                EXPECT_FALSE(!i.cs.empty() && i.range.empty()) << "fields out of order at " << len;
                if (!i.sar.empty() && i.range.empty())
                    saw_sar_only = true;
            } catch (const BitError& e) {
                EXPECT_EQ(std::string(e.what()), "eof") << len;
                // Success must not depend on where exactly the cut falls: once the part before the
                // VUI is complete, each longer cut parses too.
                EXPECT_FALSE(parsed_once) << "a longer cut failed after a shorter one parsed, at " << len;
                saw_failure = true;
            }
        }
        EXPECT_TRUE(saw_failure);
        EXPECT_TRUE(parsed_once);
    }
    // One width with a cut between ratio and range is enough. Without this check the partial case
    // might never have been exercised.
    EXPECT_TRUE(saw_sar_only);
}

TEST(Mp4Sps, HostileValuesStayBounded)
{
    // Largest Exp-Golomb codes everywhere a size, crop or depth is read.
    BitWriter w;
    // Coded as 2^33 - 1, this has 32 leading zero bits and does not fit in 32 bits, so the parser
    // has to carry it in a wider type.
    const std::uint64_t big = (1ull << 33) - 2;
    // The first byte, 100, is 0x64 with low bits 4, so it is not dropped as a header and the
    // fields line up from here.
    w.u(8, 100).u(8, 0).u(8, 255).ue(big);
    w.ue(big).ue(big).ue(big).u(1, 1).u(1, 0);  // chroma, depths, bypass, no scaling
    w.ue(big).ue(0).ue(big);                    // frame num, poc 0, lsb
    // Reference count, gaps flag, width and height, then frame_mbs_only as 0, which brings in one
    // more flag before the direct inference flag.
    w.ue(big).u(1, 1).ue(big).ue(big).u(1, 0).u(1, 1).u(1, 1);
    w.u(1, 1).ue(big).ue(big).ue(big).ue(big).u(1, 0);
    // The long zero prefixes produce runs of zero bytes, which H.264 requires to be broken up by
    // emulation prevention bytes.
    const QByteArray b = escape(w.bytes());
    SpsInfo i;
    ASSERT_NO_THROW(i = _parse_sps(view(b)));
    // Size and crop are both huge here, so the subtraction must neither overflow nor end below
    // zero.
    EXPECT_GE(i.w, 0);
    EXPECT_GE(i.h, 0);
    EXPECT_EQ(i.refs, static_cast<std::int64_t>(big));
    EXPECT_EQ(i.pix, "");
}

TEST(Mp4Sps, AvccRecordAndProfileNames)
{
    SpsSpec s;
    s.profile_idc = 66;
    s.constraint = 0xC0;
    const QByteArray avcc = make_avcc(make_sps(s));
    const auto j = _parse_avcc(avcc);
    ASSERT_TRUE(j.has_value());
    std::vector<std::string> keys;
    for (const auto& [k, v] : j->items())
        keys.push_back(k);
    // The order of the keys is compared as well, so adding or moving a field in the record's
    // output changes this test.
    EXPECT_EQ(keys, (std::vector<std::string>{"profile_idc", "constraint", "level", "w", "h", "pix", "refs",
                                              "poc_type", "bframes", "interlaced", "cs", "range", "sar", "profile"}));
    EXPECT_EQ((*j)["profile"], "Constrained Baseline");
    EXPECT_EQ(parse_avcc_info(view(avcc))->avcc, avcc);

    // Records that give nothing.
    QByteArray zero_len = avcc;
    // Bytes 6 and 7 hold the length of the first SPS, high byte first. Zero announces an empty
    // SPS.
    zero_len[6] = 0;
    zero_len[7] = 0;
    QByteArray too_long = avcc;
    // A high byte of 0x10 announces at least 4096 bytes, far more than the record holds.
    too_long[6] = 0x10;
    // Seven bytes end in the middle of the length, and 8 + 3 leaves only three bytes of the
    // announced SPS.
    for (const QByteArray& bad : {QByteArray(), avcc.left(7), zero_len, too_long, avcc.left(8 + 3)})
        EXPECT_FALSE(_parse_avcc(bad).has_value()) << bad.toHex().toStdString();

    struct P {
        int idc, constraint;
        const char* name;
    };
    // Bit 0x40 turns Baseline into Constrained Baseline, while 0x80 alone does not. The same bit
    // leaves Main unchanged. Numbers without a name give an empty string.
    for (const P& p : {P{66, 0xC0, "Constrained Baseline"}, P{66, 0x80, "Baseline"}, P{77, 0x40, "Main"},
                       P{100, 0, "High"}, P{110, 0, "High 10"}, P{122, 0, "High 4:2:2"},
                       P{244, 0, "High 4:4:4 Predictive"}, P{88, 0, "Extended"}, P{83, 0, ""}, P{118, 0, ""}})
        EXPECT_EQ(_profile_name(p.idc, p.constraint), p.name) << p.idc;
}
