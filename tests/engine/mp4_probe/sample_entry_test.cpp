// Video and audio sample descriptions: avcC/colr/pasp/btrt children, rotation
// matrices, the esds descriptor walk and the AudioSpecificConfig.
#include "engine/mp4_probe/audio_entry.h"
#include "engine/mp4_probe/video_entry.h"
#include "mp4_builder.h"

#include <gtest/gtest.h>

using namespace ovx::mp4;
using namespace ovx::mp4::testing;

namespace {

VideoEntryInfo video_of(const QByteArray& stsd_box)
{
    return _parse_stsd_video(view(stsd_box), 8, stsd_box.size());
}

AudioEntryInfo audio_of(const QByteArray& stsd_box)
{
    return _parse_stsd_audio(view(stsd_box), 8, stsd_box.size());
}

QByteArray colr(const char* type, int matrix, int range_byte = -1)
{
    QByteArray p = QByteArray(type, 4) + be16(1) + be16(1) + be16(static_cast<std::uint64_t>(matrix));
    if (range_byte >= 0)
        p.append(static_cast<char>(range_byte));
    return p;
}

QByteArray valid_avcc()
{
    SpsSpec s;
    s.vui = true;
    s.sar_idc = 1;
    s.full_range = 0;
    s.matrix = 6;
    return make_avcc(make_sps(s));
}

}  // namespace

TEST(Mp4VideoEntry, EmptyAndShortEntries)
{
    const VideoEntryInfo none = video_of(stsd({}));
    EXPECT_EQ(none.codec, "");
    EXPECT_FALSE(none.sps.has_value());
    EXPECT_EQ(none.colr, (std::pair<std::string, std::string>{}));
    EXPECT_EQ(none.pasp, "");
    EXPECT_EQ(none.vbr, 0u);

    // 77 payload bytes: the codec only, even with an avcC in there.
    const VideoEntryInfo short_entry = video_of(stsd({box("avc1", QByteArray(77, '\0'))}));
    EXPECT_EQ(short_entry.codec, "h264");
    EXPECT_FALSE(short_entry.sps.has_value());
    const VideoEntryInfo bare = video_of(stsd({visual_entry("avc1", {})}));
    EXPECT_EQ(bare.codec, "h264");
    EXPECT_FALSE(bare.sps.has_value());
    EXPECT_EQ(video_of(stsd({visual_entry("vp09", {})})).codec, "vp09");
    EXPECT_EQ(video_of(stsd({visual_entry("apcn", {})})).codec, "prores");
}

TEST(Mp4VideoEntry, ChildrenRules)
{
    QByteArray zero_sps = valid_avcc();
    zero_sps[6] = 0;
    zero_sps[7] = 0;
    const QByteArray children = box("avcC", zero_sps) + box("avcC", valid_avcc()) +
                                box("colr", colr("nclx", 1, 0x80)) + box("colr", colr("prof", 1, 0x80)) +
                                box("pasp", be32(1) + be32(1)) + box("pasp", be32(4) + be32(3)) +
                                box("btrt", be32(0) + be32(0) + be32(1234)) + box("btrt", QByteArray(11, '\x7f'));
    const VideoEntryInfo v = video_of(stsd({visual_entry("hvc1", children), visual_entry("avc1", {})}));
    EXPECT_EQ(v.codec, "hevc");             // the code decides, not the children
    ASSERT_TRUE(v.sps.has_value());         // the second avcC parsed
    EXPECT_EQ(v.sps->avcc, valid_avcc());
    EXPECT_EQ(v.sps->cs, "smpte170m");
    EXPECT_EQ(v.colr, (std::pair<std::string, std::string>{}));  // the last colr decides
    EXPECT_EQ(v.pasp, "4:3");
    EXPECT_EQ(v.vbr, 1234u);                // the 11-byte btrt is passed over

    // Once an avcC has parsed, later ones are passed over.
    SpsSpec other;
    other.profile_idc = 77;
    const QByteArray two = box("avcC", valid_avcc()) + box("avcC", make_avcc(make_sps(other)));
    EXPECT_EQ(video_of(stsd({visual_entry("avc1", two)})).sps->profile_idc, 100);
}

TEST(Mp4VideoEntry, ColrAndPaspTables)
{
    using P = std::pair<std::string, std::string>;
    struct C {
        QByteArray p;
        P expected;
    };
    for (const C& c : {C{colr("nclx", 1, 0x80), P{"bt709", "pc"}}, C{colr("nclx", 1, 0x7F), P{"bt709", "tv"}},
                       C{colr("nclx", 1), P{"bt709", ""}}, C{colr("nclc", 6, 0x80), P{"smpte170m", ""}},
                       C{colr("nclx", 3, 0x80), P{"", "pc"}}, C{colr("nclx", 1).left(9), P{}},
                       C{colr("rICC", 1, 0x80), P{}}, C{colr("nclx", 0xFFFF, 0), P{"", "tv"}}})
        EXPECT_EQ(_parse_colr(view(c.p)), c.expected) << c.p.toHex().toStdString();

    struct Q {
        QByteArray p;
        const char* expected;
    };
    for (const Q& q : {Q{be32(1) + be32(1), "1:1"}, Q{be32(40) + be32(33), "40:33"}, Q{be32(2) + be32(2), "2:2"},
                       Q{be32(0) + be32(1), ""}, Q{be32(1) + be32(0), ""}, Q{QByteArray(be32(1) + be32(1)).left(7), ""},
                       Q{be32(0xFFFFFFFF) + be32(1), "4294967295:1"}})
        EXPECT_EQ(_parse_pasp(view(q.p)), q.expected);
}

TEST(Mp4VideoEntry, RotationTable)
{
    struct C {
        const char* name;
        QByteArray tkhd_box;
        int expected;
    };
    const std::vector<C> cases = {
        {"identity", tkhd(65536, 0), 0},
        {"90", tkhd(0, 65536), 90},
        {"270", tkhd(0, -65536), 270},
        {"180", tkhd(-65536, 0), 180},
        {"version 1 reads 12 bytes later", tkhd(0, 65536, 1), 90},
        {"a = b = 0.5", tkhd(32768, 32768), 0},
        {"a = INT32_MIN", tkhd(INT32_MIN, 0), 180},
        {"b = INT32_MIN", tkhd(0, INT32_MIN), 270},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_rotation_of(view(c.tkhd_box), 8, c.tkhd_box.size()), c.expected) << c.name;
    // The bound is the buffer, not the box: a cut buffer gives 0 …
    const QByteArray rot = tkhd(0, 65536);
    EXPECT_EQ(_rotation_of(view(rot.left(8 + 40 + 35)), 8, 8 + 40 + 35), 0);
    EXPECT_EQ(_rotation_of(view(rot.left(8 + 40 + 36)), 8, 8 + 40 + 36), 90);
    // … and a box end before the matrix does not matter.
    EXPECT_EQ(_rotation_of(view(rot), 8, 12), 90);
    EXPECT_EQ(_rotation_of(view(rot), 1000, 1000), 0);
}

TEST(Mp4AudioEntry, DescriptorSizes)
{
    struct C {
        const char* bytes;
        std::uint64_t size, next;
    };
    for (const C& c : {C{"80 80 80 22", 34, 4}, C{"81 01", 129, 2}, C{"05", 5, 1}, C{"ff ff ff ff ff", 0x0FFFFFFF, 4},
                       C{"80 80", 0, 2}, C{"", 0, 0}}) {
        const QByteArray b = hex(c.bytes);
        EXPECT_EQ(_desc_len(view(b), 0), (std::pair<std::uint64_t, std::uint64_t>{c.size, c.next})) << c.bytes;
    }
}

TEST(Mp4AudioEntry, EsdsTable)
{
    struct C {
        const char* name;
        QByteArray esds_payload;
        EsdsInfo expected;
    };
    auto p = [](const QByteArray& asc) -> QByteArray { return esds(asc).mid(8); };
    // ES_Descriptor with streamDependence and URL flags: URL length from the
    // byte after dependsOn_ES_ID.
    const QByteArray dsi = hex("05 02 12 10");
    const QByteArray dcd = hex("04 11 40 15 00 00 00 00 00 00 00 00 00 00 00") + dsi;
    const QByteArray url = be32(0) + QByteArray("\x03", 1) + QByteArray(1, static_cast<char>(3 + 2 + 1 + 3 + dcd.size())) +
                           hex("00 01 c0 00 07 03 61 62 63") + dcd;
    const QByteArray cut_size = be32(0) + hex("03 80 80");
    const QByteArray zero_len = be32(0) + hex("03 00 05 02 12 10");
    const QByteArray overrun = be32(0) + hex("03 7f 00 00 00 05 02 12 10");
    // An unknown descriptor is stepped over by its length.
    const QByteArray skipped = be32(0) + hex("06 01 02 05 02 12 10");
    // Decoder configs nested in one another, sizes in the expandable form.
    auto desc = [](int tag, const QByteArray& content) -> QByteArray {
        QByteArray size;
        for (std::uint64_t n = static_cast<std::uint64_t>(content.size()); n; n >>= 7)
            size.prepend(static_cast<char>((n & 0x7F) | (size.isEmpty() ? 0 : 0x80)));
        return QByteArray(1, static_cast<char>(tag)) + size + content;
    };
    auto nested = [&](int levels) -> QByteArray {
        QByteArray d = hex("05 02 12 10");
        for (int i = 0; i < levels; ++i)
            d = desc(4, QByteArray(13, '\0') + d);
        return be32(0) + d;
    };
    const QByteArray deep = nested(40);
    const QByteArray within = nested(kMaxDescriptorDepth);
    const std::vector<C> cases = {
        {"AAC LC 44100 stereo", p(hex("12 10")), {44100, 2, 2}},
        {"HE-AAC with extension rate", p(hex("2B 92 08")), {44100, 2, 5}},
        {"escaped object type", p(hex("F8 00 00 00")), {96000, 0, 31}},
        {"explicit frequency runs out", p(hex("17 80")), {0, 0, 2}},
        {"aot 31 with two bytes: one bit of channels", p(hex("F8 07")), {48000, 1, 31}},
        {"index 13", p(hex("16 90")), {0, 2, 2}},
        {"one byte of config", p(hex("12")), {0, 0, 0}},
        {"URL flag", url, {44100, 2, 2}},
        {"cut size field", cut_size, {0, 0, 0}},
        {"zero size", zero_len, {0, 0, 0}},
        {"size past the end", overrun, {0, 0, 0}},
        {"unknown descriptor stepped over", skipped, {44100, 2, 2}},
        {"nesting too deep", deep, {0, 0, 0}},
        {"nesting at the limit", within, {44100, 2, 2}},
        {"empty", QByteArray(), {0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_parse_esds(view(c.esds_payload)), c.expected) << c.name;
}

TEST(Mp4AudioEntry, SampleEntryTable)
{
    struct C {
        const char* name;
        QByteArray stsd_box;
        AudioEntryInfo expected;
    };
    const std::vector<C> cases = {
        {"no entry", stsd({}), {"", 0, 0, ""}},
        {"27 content bytes: codec only", stsd({box("mp4a", QByteArray(27, '\x01'))}), {"aac", 0, 0, ""}},
        {"28 bytes: fields, no children", stsd({sound_entry("mp4a", 2, 48000)}), {"aac", 48000, 2, ""}},
        {"esds overrides", stsd({sound_entry("mp4a", 1, 8000, esds(hex("12 10")))}), {"aac", 44100, 2, "LC"}},
        {"esds of nothing keeps the entry", stsd({sound_entry("mp4a", 6, 32000, esds(hex("12")))}),
         {"aac", 32000, 6, ""}},
        {"first esds only", stsd({sound_entry("mp4a", 1, 8000, esds(hex("11 90")) + esds(hex("12 10")))}),
         {"aac", 48000, 2, "LC"}},
        {"nested esds is not found", stsd({sound_entry("mp4a", 1, 8000, box("wave", {esds(hex("12 10"))}))}),
         {"aac", 8000, 1, ""}},
        {"QuickTime v2 layout", stsd({sound_entry("mp4a", 3, 1)}), {"aac", 1, 3, ""}},
        {"unknown code", stsd({sound_entry("Opus", 2, 48000)}), {"Opus", 48000, 2, ""}},
        {"pcm", stsd({sound_entry("sowt", 2, 44100), sound_entry("mp4a", 1, 8000)}), {"pcm_s16le", 44100, 2, ""}},
        {"code bytes as Latin-1", stsd({sound_entry("\xe9t\xff\x01", 1, 8000)}), {"\u00e9t\u00ff\x01", 8000, 1, ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio_of(c.stsd_box), c.expected) << c.name;
}
