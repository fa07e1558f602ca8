// Video and audio sample descriptions: avcC/colr/pasp/btrt children, rotation
// matrices, the esds descriptor walk and the AudioSpecificConfig, and which
// sound entries are described exactly and which give nothing.
#include "engine/mp4_probe/audio_entry.h"
#include "engine/mp4_probe/video_entry.h"
#include "mp4_builder.h"

#include <gtest/gtest.h>

using namespace ovx::mp4;
using namespace ovx::mp4::testing;

namespace {

// Offsets count from the start of the buffer: 8 skips the box header, and the size of the buffer
// is the end of the box. The result is a plain struct, so a description that cannot be read shows
// as empty fields.
VideoEntryInfo video_of(const QByteArray& stsd_box)
{
    return _parse_stsd_video(view(stsd_box), 8, stsd_box.size());
}

// Takes the same offsets as video_of(), but a sound entry that cannot be described exactly gives
// an empty optional instead of a partly filled struct.
std::optional<AudioEntryInfo> audio_of(const QByteArray& stsd_box)
{
    return _parse_stsd_audio(view(stsd_box), 8, stsd_box.size());
}

// Builds the box content without its header. A negative range byte leaves that byte out, so the
// content ends after the matrix at 10 bytes; with it there are 11.
QByteArray colr(const char* type, int matrix, int range_byte = -1)
{
    QByteArray p = QByteArray(type, 4) + be16(1) + be16(1) + be16(static_cast<std::uint64_t>(matrix));
    if (range_byte >= 0)
        p.append(static_cast<char>(range_byte));
    return p;
}

// The SPS carries its own aspect, range and matrix. Matrix 6 reads as smpte170m, unlike the bt709
// in most colr boxes here, so the source of a value can be seen.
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
    // A description without entries is no error for video: the texts are empty, the rate is 0 and
    // there is no SPS.
    const VideoEntryInfo none = video_of(stsd({}));
    EXPECT_EQ(none.codec, "");
    EXPECT_FALSE(none.sps.has_value());
    EXPECT_EQ(none.colr, (std::pair<std::string, std::string>{}));
    EXPECT_EQ(none.pasp, "");
    EXPECT_EQ(none.vbr, 0u);

    // 77 payload bytes: the codec only, even with an avcC in there.
    const VideoEntryInfo short_entry = video_of(stsd({box("avc1", QByteArray(77, '\0'))}));
    // The fixed fields of a video entry take 78 bytes and child boxes start after them. At 77
    // bytes there is no place for children, but the code in the box header can still be read.
    EXPECT_EQ(short_entry.codec, "h264");
    EXPECT_FALSE(short_entry.sps.has_value());
    const VideoEntryInfo bare = video_of(stsd({visual_entry("avc1", {})}));
    EXPECT_EQ(bare.codec, "h264");
    EXPECT_FALSE(bare.sps.has_value());
    // A code without a name of its own comes back as it stands, as vp09 does, while apcn is
    // translated to prores.
    EXPECT_EQ(video_of(stsd({visual_entry("vp09", {})})).codec, "vp09");
    EXPECT_EQ(video_of(stsd({visual_entry("apcn", {})})).codec, "prores");
}

TEST(Mp4VideoEntry, ChildrenRules)
{
    QByteArray zero_sps = valid_avcc();
    // Bytes 6 and 7 of an avcC hold the length of its first SPS. Setting them to 0 makes an avcC
    // that yields no SPS, so the search has to go on to the next one.
    zero_sps[6] = 0;
    zero_sps[7] = 0;
    // Repeated children follow two rules. The first avcC that parses is kept, while a later colr
    // or pasp replaces the earlier one, even when the later colr is of an unknown type and so
    // clears the result. A btrt needs 12 bytes; the 11-byte one does not overwrite the 1234 before
    // it.
    const QByteArray children = box("avcC", zero_sps) + box("avcC", valid_avcc()) +
                                box("colr", colr("nclx", 1, 0x80)) + box("colr", colr("prof", 1, 0x80)) +
                                box("pasp", be32(1) + be32(1)) + box("pasp", be32(4) + be32(3)) +
                                box("btrt", be32(0) + be32(0) + be32(1234)) + box("btrt", QByteArray(11, '\x7f'));
    // An empty avc1 entry follows the hvc1 entry, so the expected hevc also shows that the first
    // entry is the one described.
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
    // 77 differs from the 100 of the first avcC, so the profile tells which of the two was kept.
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
    // The range is read from the top bit alone: 0x80 is pc and 0x7F is tv. An nclc box has no
    // range, so a byte after its matrix is ignored. An unknown matrix empties the colour name but
    // keeps the range, and 9 bytes are one too few for the matrix.
    for (const C& c : {C{colr("nclx", 1, 0x80), P{"bt709", "pc"}}, C{colr("nclx", 1, 0x7F), P{"bt709", "tv"}},
                       C{colr("nclx", 1), P{"bt709", ""}}, C{colr("nclc", 6, 0x80), P{"smpte170m", ""}},
                       C{colr("nclx", 3, 0x80), P{"", "pc"}}, C{colr("nclx", 1).left(9), P{}},
                       C{colr("rICC", 1, 0x80), P{}}, C{colr("nclx", 0xFFFF, 0), P{"", "tv"}}})
        EXPECT_EQ(_parse_colr(view(c.p)), c.expected) << c.p.toHex().toStdString();

    struct Q {
        QByteArray p;
        const char* expected;
    };
    // The ratio is written as stored, so 2:2 is not reduced to 1:1. A zero on either side gives an
    // empty text, as do 7 bytes where two 32-bit numbers need 8. The values are unsigned, hence
    // 4294967295.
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
    // The values are a and b in 16.16 fixed point, so 32768 is 0.5, and equal halves count as no
    // quarter turn. INT32_MIN is there because its positive counterpart does not fit in 32 bits,
    // which matters to code that negates it or compares magnitudes. In version 1 the two times and
    // the duration grow by 4 bytes each, which moves the matrix by 12.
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
    // The matrix starts 40 bytes into the content of a version-0 header and takes nine 4-byte
    // values, 36 bytes. With 35 of them the answer is 0, although a and b are the first two values
    // and are present.
    EXPECT_EQ(_rotation_of(view(rot.left(8 + 40 + 35)), 8, 8 + 40 + 35), 0);
    EXPECT_EQ(_rotation_of(view(rot.left(8 + 40 + 36)), 8, 8 + 40 + 36), 90);
    // … and a box end before the matrix does not matter.
    EXPECT_EQ(_rotation_of(view(rot), 8, 12), 90);
    // A start beyond the end of the buffer also gives 0.
    EXPECT_EQ(_rotation_of(view(rot), 1000, 1000), 0);
}

TEST(Mp4AudioEntry, DescriptorSizes)
{
    struct C {
        const char* bytes;
        // The size is the decoded length, and next is the position just after the size field.
        std::uint64_t size, next;
    };
    // Each byte gives 7 bits, and its top bit says that another byte follows: 81 01 is 1 × 128 + 1
    // = 129. Reading stops after four bytes, so the fifth ff is left alone and the largest size is
    // 28 bits of ones. A field that runs out gives the bits read so far.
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
        std::optional<EsdsInfo> expected;
    };
    // Cuts off the 8-byte box header, since the parser wants the content, which starts with
    // version and flags. Object type 0x40 is MPEG-4 audio.
    auto p = [](const QByteArray& asc, int object_type = 0x40) -> QByteArray { return esds(asc, object_type).mid(8); };
    // ES_Descriptor with streamDependence and URL flags: URL length from the
    // byte after dependsOn_ES_ID.
    const QByteArray dsi = hex("05 02 12 10");
    // The length 0x11 is 17: 13 bytes of fixed fields, starting with the object type 0x40, and the
    // 4 bytes of the config descriptor.
    const QByteArray dcd = hex("04 11 40 15 00 00 00 00 00 00 00 00 00 00 00") + dsi;
    // The length adds up as 3 bytes for the ID and flags, 2 for the ID depended on, 1 for the URL
    // length, 3 for the URL abc, and the decoder configuration. The flags byte c0 sets both
    // options. If the 00 07 were not skipped, its first byte would be taken for a URL length of 0.
    const QByteArray url = be32(0) + QByteArray("\x03", 1) + QByteArray(1, static_cast<char>(3 + 2 + 1 + 3 + dcd.size())) +
                           hex("00 01 c0 00 07 03 61 62 63") + dcd;
    const QByteArray cut_size = be32(0) + hex("03 80 80");
    const QByteArray zero_len = be32(0) + hex("03 00 04 11 40");
    // The size 7f promises 127 bytes, but 3 + 19 = 22 follow.
    const QByteArray overrun = be32(0) + hex("03 7f 00 00 00") + dcd;
    // An unknown descriptor is stepped over by its length.
    const QByteArray skipped = be32(0) + hex("06 01 02") + dcd;
    // A DecoderSpecificInfo outside the decoder configuration is not its config.
    const QByteArray stray = be32(0) + hex("04 0d 40 15 00 00 00 00 00 00 00 00 00 00 00") + dsi;
    // Decoder configs nested in one another, sizes in the expandable form.
    auto desc = [](int tag, const QByteArray& content) -> QByteArray {
        QByteArray size;
        // Takes 7 bits at a time from the low end and puts each in front of the last. The byte
        // made first ends up at the back and is the one without the continuation bit: 130 becomes
        // 81 02.
        for (std::uint64_t n = static_cast<std::uint64_t>(content.size()); n; n >>= 7)
            size.prepend(static_cast<char>((n & 0x7F) | (size.isEmpty() ? 0 : 0x80)));
        return QByteArray(1, static_cast<char>(tag)) + size + content;
    };
    auto nested = [&](int levels) -> QByteArray {
        QByteArray d = hex("05 02 12 10");
        // Each round wraps the descriptor so far in a decoder configuration with 13 zero bytes of
        // fixed fields. That is why the case at the limit expects object type 0 along with a
        // readable config.
        for (int i = 0; i < levels; ++i)
            d = desc(4, QByteArray(13, '\0') + d);
        return be32(0) + d;
    };
    const QByteArray deep = nested(40);
    // Uses the parser's own limit, so this case stays at the edge if the constant changes.
    const QByteArray within = nested(kMaxDescriptorDepth);
    // The expected fields are object type, rate, channels and audio object type. 2B 92 08 holds
    // type 5, index 7 (22050 Hz), 2 channels and extension index 4, so 44100 Hz is reported. Type
    // 31 is an escape: 32 plus the next 6 bits, here 32 + 0. Index 15 means that the rate follows
    // in 24 bits, here 0xAC44 = 44100. Index 13 has no rate and gives 0 without refusing the
    // config.
    const std::vector<C> cases = {
        {"AAC LC 44100 stereo", p(hex("12 10")), EsdsInfo{0x40, 44100, 2, 2}},
        {"HE-AAC: the extension rate", p(hex("2B 92 08")), EsdsInfo{0x40, 44100, 2, 5}},
        {"escaped object type", p(hex("F8 00 00 00")), EsdsInfo{0x40, 96000, 0, 32}},
        {"explicit frequency", p(hex("17 80 56 22 10")), EsdsInfo{0x40, 44100, 2, 2}},
        {"explicit frequency cut short", p(hex("17 80")), std::nullopt},
        {"channel configuration 7 is eight channels", p(hex("11 b8")), EsdsInfo{0x40, 48000, 8, 2}},
        {"channel configuration 0: layout elsewhere", p(hex("12 00")), EsdsInfo{0x40, 44100, 0, 2}},
        {"index 13", p(hex("16 90")), EsdsInfo{0x40, 0, 2, 2}},
        {"one byte of config", p(hex("12")), std::nullopt},
        {"MPEG-1 audio: no config", p({}, 0x6B), EsdsInfo{0x6B, 0, 0, 0}},
        {"URL flag", url, EsdsInfo{0x40, 44100, 2, 2}},
        {"unknown descriptor stepped over", skipped, EsdsInfo{0x40, 44100, 2, 2}},
        {"config outside the decoder configuration", stray, EsdsInfo{0x40, 0, 0, 0}},
        {"nesting at the limit", within, EsdsInfo{0, 44100, 2, 2}},
        {"nesting too deep", deep, std::nullopt},
        {"cut size field", cut_size, std::nullopt},
        {"zero size", zero_len, std::nullopt},
        {"size past the end", overrun, std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_parse_esds(view(c.esds_payload)), c.expected) << c.name;
}

TEST(Mp4AudioEntry, SampleEntryTable)
{
    struct C {
        const char* name;
        QByteArray stsd_box;
        std::optional<AudioEntryInfo> expected;
    };
    using A = AudioEntryInfo;
    const auto none = std::nullopt;
    const QByteArray lc = esds(hex("12 10"));
    // QuickTime keeps the decoder configuration of v1/v2 entries in "wave".
    auto wave = [](const QByteArray& inner) {
        // Ends with a box of size 8 and type 0, the terminator that QuickTime puts after the last
        // child of wave. The parser has to accept it as a child and still find what comes before
        // it.
        return box("wave", box("frma", QByteArray("mp4a")) + box("mp4a", be32(0)) + inner + be32(8) + be32(0));
    };
    auto with_sample_size = [](QByteArray entry, int bits) {
        // 8 bytes of box header and 18 bytes of entry fields come before the 16-bit sample size.
        // The entry is passed by value, so the caller's bytes do not change.
        entry.replace(8 + 18, 2, be16(static_cast<std::uint64_t>(bits)));
        return entry;
    };
    const QByteArray enda_le = box("enda", be16(1));
    // After the version and flags come the frame length, the sample size of 0x10 = 16 bits, 2
    // channels and, at the end, the rate 0xac44 = 44100. The entry used with it says 22050, so the
    // rate can only come from here.
    const QByteArray alac_cfg = box("alac", hex("00000000 00001000 00 10 28 0a 0e 02 0000 00004004 00158880 0000ac44"));
    // The second byte is the channel count, 6, where the entry around it says 2.
    const QByteArray dops6 = box("dOps", hex("00 06 01 38 00 00 bb 80 00 00 01 04 02 00 04 01 02 03 05"));
    const QByteArray fraction = [] {
        QByteArray e = sound_entry("sowt", 2, 44100);
        // The rate is a 16.16 number at byte 24 of the entry fields, so byte 26 starts its
        // fraction, and 0x8000 is one half.
        e.replace(8 + 26, 2, be16(0x8000));  // 44100.5 Hz
        return e;
    }();
    // In dac3 the bytes 10 3d e0 hold rate code 0 (48000 Hz), channel mode 7 (five channels) and
    // the bass flag, so 6 channels; 50 09 40 holds code 1 (44100 Hz) and mode 1 (mono). The dec3
    // count of independent substreams is stored less one, so 0e 00 means one and 0e 01 means two.
    // The version-2 lpcm flags are 1 for float, 2 for big-endian, 4 for signed and 8 for packed:
    // 0x0c is signed little-endian and 0x0b is big-endian float.
    const std::vector<C> cases = {
        // MPEG-4 audio: AAC only, from its own configuration.
        {"AAC from its config, not the entry's fields", stsd({sound_entry("mp4a", 1, 8000, lc)}),
         A{"aac", 44100, 2, "LC"}},
        {"AAC 7.1: entry says 2", stsd({sound_entry("mp4a", 2, 48000, esds(hex("11 b8")))}), A{"aac", 48000, 8, "LC"}},
        {"AAC Main", stsd({sound_entry("mp4a", 2, 44100, esds(hex("0a 10")))}), A{"aac", 44100, 2, "Main"}},
        {"first esds only", stsd({sound_entry("mp4a", 1, 8000, esds(hex("11 90")) + lc)}), A{"aac", 48000, 2, "LC"}},
        {"mp4a without esds", stsd({sound_entry("mp4a", 2, 48000)}), none},
        {"MP3 in MP4 (MPEG-1 audio)", stsd({sound_entry("mp4a", 2, 44100, esds({}, 0x6B))}), none},
        {"AAC without channel configuration", stsd({sound_entry("mp4a", 2, 44100, esds(hex("12 00")))}), none},
        {"AAC-LD: no profile name", stsd({sound_entry("mp4a", 2, 48000, esds(hex("b9 90")))}), none},
        {"HE-AAC v2: channels change on decoding", stsd({sound_entry("mp4a", 1, 24000, esds(hex("eb 09 88")))}), none},
        {"config cut short", stsd({sound_entry("mp4a", 2, 48000, esds(hex("12")))}), none},
        {"esds nested in another box", stsd({sound_entry("mp4a", 1, 8000, box("xtra", {lc}))}), none},
        // QuickTime version 1 and 2 layouts.
        {"v1: esds inside wave", stsd({qt_sound_entry("mp4a", 1, 2, 44100, wave(lc))}), A{"aac", 44100, 2, "LC"}},
        {"v2: esds inside wave, 96 kHz", stsd({qt_sound_entry("mp4a", 2, 2, 96000, wave(esds(hex("10 10"))))}),
         A{"aac", 96000, 2, "LC"}},
        {"v2 lpcm 24-bit little-endian", stsd({qt_sound_entry("lpcm", 2, 1, 96000, {}, 24, 0x0c)}),
         A{"pcm_s24le", 96000, 1, ""}},
        {"v2 lpcm 32-bit float big-endian", stsd({qt_sound_entry("lpcm", 2, 6, 48000, {}, 32, 0x0b)}),
         A{"pcm_f32be", 48000, 6, ""}},
        {"v2 lpcm unsigned 16-bit", stsd({qt_sound_entry("lpcm", 2, 2, 48000, {}, 16, 0x08)}), none},
        {"v2 lpcm with a fractional rate", stsd({qt_sound_entry("lpcm", 2, 2, 44100.5, {}, 16, 0x0c)}), none},
        {"lpcm in a version-0 entry", stsd({sound_entry("lpcm", 2, 44100)}), none},
        {"version 3", stsd({qt_sound_entry("twos", 3, 2, 44100)}), none},
        // Coded formats whose entry fields are placeholders.
        {"AC-3 5.1 from dac3", stsd({sound_entry("ac-3", 2, 48000, box("dac3", hex("10 3d e0")))}),
         A{"ac3", 48000, 6, ""}},
        {"AC-3 in a v1 entry: dac3 inside wave", stsd({qt_sound_entry("ac-3", 1, 6, 48000, wave(box("dac3", hex("10 3d e0"))))}),
         A{"ac3", 48000, 6, ""}},
        {"AC-3 mono at 44.1 kHz", stsd({sound_entry("ac-3", 2, 48000, box("dac3", hex("50 09 40")))}),
         A{"ac3", 44100, 1, ""}},
        {"AC-3 reserved rate code", stsd({sound_entry("ac-3", 2, 48000, box("dac3", hex("d0 3d e0")))}), none},
        {"AC-3 without dac3", stsd({sound_entry("ac-3", 6, 48000)}), none},
        {"E-AC-3 5.1 from dec3", stsd({sound_entry("ec-3", 2, 48000, box("dec3", hex("0e 00 20 0f 00")))}),
         A{"eac3", 48000, 6, ""}},
        {"E-AC-3 with a dependent substream", stsd({sound_entry("ec-3", 2, 48000, box("dec3", hex("0e 00 20 0f 02 00")))}),
         none},
        {"E-AC-3 with two independent substreams", stsd({sound_entry("ec-3", 2, 48000, box("dec3", hex("0e 01 20 0f 00 20 0f 00")))}),
         none},
        {"Opus 5.1 from dOps", stsd({sound_entry("Opus", 2, 48000, dops6)}), A{"opus", 48000, 6, ""}},
        {"Opus without dOps", stsd({sound_entry("Opus", 2, 48000)}), none},
        {"ALAC from its config", stsd({sound_entry("alac", 2, 22050, alac_cfg)}), A{"alac", 44100, 2, ""}},
        {"ALAC config cut short", stsd({sound_entry("alac", 2, 44100, box("alac", QByteArray(20, '\0')))}), none},
        // PCM: the fixed fields are the format.
        {"sowt 16-bit", stsd({sound_entry("sowt", 2, 44100)}), A{"pcm_s16le", 44100, 2, ""}},
        {"twos 8-bit", stsd({with_sample_size(sound_entry("twos", 1, 22050), 8)}), A{"pcm_s8", 22050, 1, ""}},
        {"sowt 12-bit", stsd({with_sample_size(sound_entry("sowt", 1, 22050), 12)}), none},
        {"in24, no enda: big-endian", stsd({qt_sound_entry("in24", 1, 2, 48000)}), A{"pcm_s24be", 48000, 2, ""}},
        {"in32 with enda 1 in wave", stsd({qt_sound_entry("in32", 1, 2, 48000, wave(enda_le))}),
         A{"pcm_s32le", 48000, 2, ""}},
        {"fl64 with enda 1", stsd({qt_sound_entry("fl64", 1, 2, 48000, enda_le)}), A{"pcm_f64le", 48000, 2, ""}},
        {"fl32 with an odd enda", stsd({qt_sound_entry("fl32", 1, 2, 48000, box("enda", be16(2)))}), none},
        {"ulaw", stsd({sound_entry("ulaw", 1, 8000)}), A{"pcm_mulaw", 8000, 1, ""}},
        {"rate with a fraction", stsd({fraction}), none},
        {"no channels", stsd({sound_entry("sowt", 0, 44100)}), none},
        // Entries that are not described at all.
        {"unknown code", stsd({sound_entry("Opux", 2, 48000)}), none},
        {"MP3 in MOV", stsd({qt_sound_entry(".mp3", 1, 2, 44100)}), none},
        {"no entry", stsd({}), none},
        {"27 content bytes", stsd({box("sowt", QByteArray(27, '\x01'))}), none},
        {"two entries", stsd({sound_entry("sowt", 2, 44100), sound_entry("sowt", 1, 8000)}), none},
        {"children that stop short", stsd({sound_entry("mp4a", 2, 44100, lc + be32(64) + "junk")}), none},
        {"wave that stops short", stsd({qt_sound_entry("mp4a", 1, 2, 44100, box("wave", be32(99) + "esds" + lc))}),
         none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio_of(c.stsd_box), c.expected) << c.name;
}
