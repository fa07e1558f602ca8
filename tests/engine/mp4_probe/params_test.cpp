// Clip parameter reading over synthetic movie boxes: which clips are answered,
// which give nothing, and how durations, rates and picture facts combine.
#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/params.h"
#include "mp4_builder.h"
#include "support/temp_dirs.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

using namespace ovx::mp4;
using namespace ovx::mp4::testing;
using ovx::Json;

namespace {

// The picture facts come from the SPS inside the avcC. Whatever is passed in more follows it as
// further child boxes, so a test can add a colr, pasp, btrt or broken child without touching the
// SPS.
QByteArray avc1(const SpsSpec& s = {}, const QByteArray& more = {})
{
    return visual_entry("avc1", box("avcC", make_avcc(make_sps(s))) + more);
}

// Sets the sample entry and leaves the rest at the TrackSpec defaults, which the first test pins
// down: 25 samples of 512 units at 12800 units a second and 1000 bytes each, so 1 s at 25 fps. A
// test that changes the number of samples in stts has to change stsz with it, because differing
// counts give no answer.
TrackSpec video_track(const SpsSpec& s = {}, const QByteArray& more = {})
{
    TrackSpec t;
    t.entry = avc1(s, more);
    return t;
}

// The segment counts in the movie's time scale, not the track's: 1000 is 1 s under the default of
// movie(), while the media header counts 44100 units for the same second. The config 12 10 reads
// as object type 2 (LC), frequency index 4 (44100 Hz) and 2 channels.
TrackSpec audio_track(std::uint64_t segment = 1000)
{
    TrackSpec t;
    t.handler = "soun";
    t.entry = sound_entry("mp4a", 2, 44100, esds(hex("12 10")));
    t.md_ts = 44100;
    t.md_dur = 44100;
    t.stts_box = stts({{43, 1024}});
    t.stsz_box = stsz_uniform(300, 43);
    t.edts_box = box("edts", {elst(0, {segment})});
    return t;
}

// Takes the content of a movie box without its header. The file size matters for the bit rate when
// neither sample sizes nor a btrt box supply one.
std::optional<Json> read(const QByteArray& moov, std::uint64_t file_size = 100000)
{
    const auto p = params_from_moov(view(moov), file_size);
    return p ? std::optional<Json>(params_json(*p)) : std::nullopt;
}

// Returns the box content only; a test that needs a real file wraps it in a moov box. The defaults
// give a movie of 1000 / 1000 = 1 s, as long as the default video track.
QByteArray movie(std::initializer_list<QByteArray> traks, std::uint32_t mv_ts = 1000, std::uint64_t mv_dur = 1000)
{
    return moov_payload(mv_ts, mv_dur, traks);
}

}  // namespace

TEST(Mp4Params, OneVideoOneAudioTrack)
{
    // 980 movie units are 0.98 s, while the audio media header says 44100 / 44100 = 1 s, so the
    // two possible sources of the audio duration can be told apart.
    const auto p = read(movie({trak(video_track()), trak(audio_track(980))}));
    ASSERT_TRUE(p.has_value());
    // The keys are collected in iteration order and compared as a list, so a key that moves fails
    // the test just as a missing one does.
    std::vector<std::string> keys;
    for (const auto& [k, v] : p->items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"codec", "profile", "level", "w", "h", "pix", "cs", "range", "sar",
                                              "refs", "poc_type", "interlaced", "fps", "tb", "frames", "duration",
                                              "audio_duration", "a_codec", "a_sr", "a_ch", "a_prof", "first_is_key",
                                              "bit_rate", "v_bit_rate", "avcc", "bpp", "bframes", "mv_duration"}));
    const Json& m = *p;
    EXPECT_EQ(m["codec"], "h264");
    EXPECT_EQ(m["profile"], "High");
    EXPECT_DOUBLE_EQ(m["level"].get<double>(), 3.1);
    EXPECT_EQ(m["w"], 320);
    EXPECT_EQ(m["h"], 240);
    EXPECT_EQ(m["pix"], "yuv420p");
    EXPECT_EQ(m["refs"], 3);
    EXPECT_EQ(m["poc_type"], 0);
    EXPECT_EQ(m["interlaced"], false);
    EXPECT_EQ(m["bframes"], 1);
    EXPECT_EQ(m["fps"], 25.0);
    // The time base is one unit of the media time scale. The frame step of 512 is not folded into
    // it, although 12800 / 512 gives the 25 fps above.
    EXPECT_EQ(m["tb"], "1/12800");
    EXPECT_EQ(m["frames"], 25);
    EXPECT_EQ(m["duration"], 1.0);
    EXPECT_EQ(m["audio_duration"], 0.98);  // the edit list, not the media header
    EXPECT_EQ(m["a_codec"], "aac");
    EXPECT_EQ(m["a_sr"], 44100);
    EXPECT_EQ(m["a_ch"], 2);
    EXPECT_EQ(m["a_prof"], "LC");
    EXPECT_EQ(m["first_is_key"], true);
    EXPECT_EQ(m["bit_rate"], 200000);  // 25 × 1000 bytes over 1 s
    // 200000 bit/s over 320 × 240 × 25 = 1,920,000 pixels a second is 0.10417, rounded to four
    // places.
    EXPECT_EQ(m["bpp"], 0.1042);
    EXPECT_EQ(m["mv_duration"], 1.0);
    // Builds the same avcC that video_track() embeds. The key holds the first 16 hex digits, 8
    // bytes, of the MD5 of the box content.
    const QByteArray avcc = make_avcc(make_sps({}));
    EXPECT_EQ(m["avcc"],
              QCryptographicHash::hash(avcc, QCryptographicHash::Md5).toHex().left(16).toStdString());
}

TEST(Mp4Params, ClipsThatGiveNothing)
{
    TrackSpec two_deltas = video_track();
    // 24 + 1 samples still match the 25 of the size table, so the refusal comes from the unequal
    // steps and not from the count.
    two_deltas.stts_box = stts({{24, 512}, {1, 600}});
    TrackSpec fps12_5 = video_track();
    // 25 units a second with a step of 2 is 12.5 fps. The step is constant and the count is right,
    // so it is the rate itself that gives nothing.
    fps12_5.md_ts = 25;
    fps12_5.stts_box = stts({{25, 2}});
    TrackSpec zero_delta = video_track();
    zero_delta.stts_box = stts({{25, 0}});
    TrackSpec empty_stts = video_track();
    // The box is there but lists no entries. Leaving the box out altogether is another case, which
    // the next test expects to be answered with fps 0.
    empty_stts.stts_box = stts({});
    TrackSpec hevc = video_track();
    hevc.entry = visual_entry("hvc1", box("hvcC", QByteArray(30, '\1')));
    TrackSpec no_avcc = video_track();
    no_avcc.entry = visual_entry("avc1", {});
    TrackSpec bad_sps = video_track();
    // The avcC is built around the first four bytes of the SPS, so it is the SPS that runs out and
    // not the box.
    bad_sps.entry = visual_entry("avc1", box("avcC", make_avcc(make_sps({}).left(4))));
    TrackSpec cropped_away = video_track();
    SpsSpec crop;
    // A crop unit is 2 pixels in 4:2:0, so 200 units would take 400 pixels from a 320×240 picture.
    crop.crop[0] = 200;
    cropped_away.entry = avc1(crop);
    TrackSpec trimmed = video_track();
    trimmed.edts_box = edits(0, {{700, 3840}});  // a stream-copy cut: 0.3 s of 1 s skipped
    TrackSpec short_sizes = video_track();
    // A common size of 0 announces one size per sample: 25 sizes need 100 bytes, and 4 follow.
    short_sizes.stsz_box = full_box("stsz", 0, be32(0) + be32(25) + be32(1000));
    TrackSpec miscounted = video_track();
    miscounted.stsz_box = stsz_uniform(1000, 24);
    TrackSpec two_entries = video_track();
    two_entries.entry += avc1();
    TrackSpec entry_cut = video_track();
    // The child's header claims 40 bytes, but the entry ends after the 8 bytes of the header.
    entry_cut.entry = avc1({}, be32(40) + "colr");
    TrackSpec mp3 = audio_track();
    mp3.entry = sound_entry("mp4a", 2, 44100, esds({}, 0x6B));
    TrackSpec audio_delayed_cut = audio_track();
    audio_delayed_cut.edts_box = edits(0, {{200, -1}, {900, 0}});  // 0.9 s of 1 s played
    TrackSpec video_delayed_cut = video_track();
    // The empty edit, marked by -1, just delays the start. The edit after it still skips 3840 /
    // 12800 = 0.3 s of media.
    video_delayed_cut.edts_box = edits(0, {{66, -1}, {700, 3840}});
    const QByteArray good = movie({trak(video_track()), trak(audio_track())});
    // The movie box cut inside the audio track, its size fitted to the cut.
    const QByteArray cut_in_track = good.left(good.size() - 200);
    // Has a handler but no media header and no sample tables. On its own it offers nothing to
    // read; next to a good video track it still counts as a second one.
    const QByteArray empty_video = box("trak", {box("mdia", {hdlr("vide")})});
    // An audio track that is present but unreadable refuses the clip, unlike a movie with no audio
    // track, which is answered with zeros.
    const QByteArray audio_no_minf = box("trak", {box("mdia", {time_header("mdhd", 0, 44100, 44100), hdlr("soun")})});
    TrackSpec v = video_track();

    struct Case {
        const char* name;
        QByteArray moov;
    };
    // In the mvhd case the box has no content and ends the buffer, so its version byte would lie
    // just past the last byte. In the fragmented case the tracks are those of the good movie, and
    // the added mvex alone is the reason.
    const std::vector<Case> cases = {
        {"two video tracks", movie({trak(v), trak(v)})},
        {"second video track empty", movie({trak(v), empty_video})},
        {"two audio tracks", movie({trak(v), trak(audio_track()), trak(audio_track())})},
        {"two distinct non-zero deltas", movie({trak(two_deltas)})},
        {"12.5 fps", movie({trak(fps12_5)})},
        {"zero delta", movie({trak(zero_delta)})},
        {"empty stts", movie({trak(empty_stts)})},
        {"HEVC", movie({trak(hevc)})},
        {"no avcC", movie({trak(no_avcc)})},
        {"SPS cut short", movie({trak(bad_sps)})},
        {"cropped to nothing", movie({trak(cropped_away)})},
        {"no video track", movie({trak(audio_track())})},
        {"video track without sample description", movie({empty_video})},
        {"audio edit list of 0", movie({trak(v), trak(audio_track(0))})},
        {"audio track without minf", movie({trak(v), audio_no_minf})},
        {"mvhd version byte at the very end", QByteArray(trak(v) + box("mvhd", QByteArray()))},
        {"empty movie box", QByteArray()},
        {"fragmented", movie({trak(v), trak(audio_track()), box("mvex", {full_box("trex", 0, QByteArray(20, '\0'))})})},
        {"movie box cut inside a track", cut_in_track},
        {"video edit list trims the media", movie({trak(trimmed), trak(audio_track())})},
        {"size table shorter than its count", movie({trak(short_sizes)})},
        {"tables count the samples differently", movie({trak(miscounted)})},
        {"two video sample entries", movie({trak(two_entries)})},
        {"video sample entry cut inside", movie({trak(entry_cut)})},
        {"MP3 sound", movie({trak(v), trak(mp3)})},
        {"audio delayed, then cut", movie({trak(v), trak(audio_delayed_cut)})},
        {"video delayed, then cut", movie({trak(video_delayed_cut), trak(audio_track())})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(read(c.moov).has_value()) << c.name;
    // The same movie with one video track is fine, so the cases above fail
    // for their own reason.
    EXPECT_TRUE(read(good).has_value());
}

TEST(Mp4Params, TracksAndTablesThatAreOptional)
{
    // No audio: zeros and empty texts for the audio keys.
    const auto no_audio = read(movie({trak(video_track())}));
    ASSERT_TRUE(no_audio);
    EXPECT_EQ((*no_audio)["audio_duration"], 0.0);
    EXPECT_EQ((*no_audio)["a_codec"], "");
    EXPECT_EQ((*no_audio)["a_sr"], 0);
    EXPECT_EQ((*no_audio)["a_ch"], 0);

    // A timecode track changes nothing.
    TrackSpec tmcd = video_track();
    tmcd.handler = "tmcd";
    // Unequal steps would refuse the clip if this were read as a video track, and so would a
    // second video track. The whole results are compared, so no key may differ.
    tmcd.stts_box = stts({{1, 1}, {1, 2}});
    EXPECT_EQ(read(movie({trak(video_track()), trak(tmcd)})), no_audio);

    // Without stts: fps 0, empty time base, no bpp; still answered.
    TrackSpec no_stts = video_track();
    // Clearing the bytes leaves the box out of the track. With a frame rate of 0 the bits per
    // pixel have no divisor, hence 0 instead of a quotient.
    no_stts.stts_box.clear();
    const auto a = read(movie({trak(no_stts)}));
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["fps"], 0.0);
    EXPECT_EQ((*a)["tb"], "");
    EXPECT_EQ((*a)["bpp"], 0.0);

    // Sync samples: none means every sample; a first sync sample of 3 does not.
    TrackSpec key3 = video_track();
    // Sync samples are numbered from 1, so a list that starts with 3 puts two samples before the
    // first key frame.
    key3.stss_box = stss({3, 28});
    EXPECT_EQ((*read(movie({trak(key3)})))["first_is_key"], false);
    TrackSpec key1 = video_track();
    key1.stss_box = stss({1, 26});
    EXPECT_EQ((*read(movie({trak(key1)})))["first_is_key"], true);

    // 29.97: the time base is the media time scale.
    TrackSpec ntsc = video_track();
    // 30000 / 1001 is 29.97003, reported as 29.97, and 30 × 1001 = 30030 units last 1.001 s. The
    // size table goes up to 30 samples as well, to agree with stts.
    ntsc.md_ts = 30000;
    ntsc.md_dur = 30030;
    ntsc.stts_box = stts({{30, 1001}});
    ntsc.stsz_box = stsz_uniform(1000, 30);
    const auto n = read(movie({trak(ntsc)}));
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)["fps"], 29.97);
    EXPECT_EQ((*n)["tb"], "1/30000");
    EXPECT_EQ((*n)["duration"], 1.001);
}

TEST(Mp4Params, RotationSwapsTheSize)
{
    SpsSpec hd;
    // 120 × 16 = 1920 wide and 68 × 16 = 1088 high; 4 crop units of 2 lines take 8 away, which
    // leaves 1080.
    hd.wmbs = 120;
    hd.hmaps = 68;
    hd.crop[3] = 4;
    struct Case {
        QByteArray tkhd_box;
        std::int64_t w, h;
        // Empty stands for a track without tkhd, where the key must be missing. A tkhd with an
        // unrotated matrix still gives the key, with 0.
        std::optional<int> rotation;
    };
    // tkhd() is given the first two matrix values, a and b, in 16.16 fixed point, so 65536 is 1.0.
    // The quarter turns swap 1920 and 1080; 0 and 180 degrees keep them.
    for (const Case& c : {Case{tkhd(0, 65536), 1080, 1920, 90}, Case{tkhd(0, -65536), 1080, 1920, 270},
                          Case{tkhd(-65536, 0), 1920, 1080, 180}, Case{tkhd(65536, 0), 1920, 1080, 0},
                          Case{QByteArray(), 1920, 1080, std::nullopt}}) {
        TrackSpec t = video_track(hd);
        t.tkhd_box = c.tkhd_box;
        const auto p = read(movie({trak(t)}));
        ASSERT_TRUE(p);
        EXPECT_EQ((*p)["w"], c.w);
        EXPECT_EQ((*p)["h"], c.h);
        if (c.rotation) {
            EXPECT_EQ((*p)["rotation"], *c.rotation);
            // "rotation" sits between the template keys and "mv_duration".
            EXPECT_EQ(std::prev(p->end()).key(), "mv_duration");
            EXPECT_EQ(std::prev(p->end(), 2).key(), "rotation");
        } else {
            EXPECT_FALSE(p->contains("rotation"));
        }
    }
}

TEST(Mp4Params, ColourRangeAndAspectFromBoxesAndSps)
{
    // Primaries and transfer stay at 1, so just the matrix and the range vary. The top bit of the
    // last byte is the full-range flag, which 0x80 sets.
    auto colr = [](int matrix, int range) -> QByteArray {
        return box("colr", QByteArray("nclx") + be16(1) + be16(1) + be16(static_cast<std::uint64_t>(matrix)) +
                               QByteArray(1, static_cast<char>(range)));
    };
    SpsSpec tv;
    // The range and matrix values are part of the VUI, so it has to be switched on for them. They
    // read as tv and smpte170m, both unlike the pc and bt709 of the colr box, which shows where a
    // result came from.
    tv.vui = true;
    tv.full_range = 0;
    tv.matrix = 6;
    // colr "pc" over SPS "tv": full range, and 4:2:0 becomes yuvj420p.
    auto p = read(movie({trak(video_track(tv, colr(1, 0x80)))}));
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["range"], "pc");
    EXPECT_EQ((*p)["cs"], "bt709");
    EXPECT_EQ((*p)["pix"], "yuvj420p");
    // A colr of another type leaves the SPS values.
    p = read(movie({trak(video_track(tv, box("colr", QByteArray("nclx").left(4) + QByteArray(2, '\0'))))}));
    // The colr content here is six bytes, the type and two zeros, too short to reach a matrix, so
    // the values of the SPS show through.
    EXPECT_EQ((*p)["range"], "tv");
    EXPECT_EQ((*p)["cs"], "smpte170m");
    EXPECT_EQ((*p)["pix"], "yuv420p");
    // 10-bit full range stays as it is.
    SpsSpec hi10 = tv;
    hi10.profile_idc = 110;
    hi10.luma_depth = 10;
    // The j names exist for 8-bit formats, so the full-range flag leaves a 10-bit name alone.
    hi10.full_range = 1;
    EXPECT_EQ((*read(movie({trak(video_track(hi10))})))["pix"], "yuv420p10le");
    // Full-range 8-bit 4:2:2 and 4:4:4 take the "j" names too.
    SpsSpec j422 = tv;
    j422.profile_idc = 122;
    j422.chroma = 2;
    j422.full_range = 1;
    EXPECT_EQ((*read(movie({trak(video_track(j422))})))["pix"], "yuvj422p");
    SpsSpec j444 = j422;
    j444.profile_idc = 244;
    j444.chroma = 3;
    EXPECT_EQ((*read(movie({trak(video_track(j444))})))["pix"], "yuvj444p");
    j444.full_range = 0;
    EXPECT_EQ((*read(movie({trak(video_track(j444))})))["pix"], "yuv444p");

    const QByteArray pasp = box("pasp", be32(4) + be32(3));
    EXPECT_EQ((*read(movie({trak(video_track({}, pasp))})))["sar"], "4:3");
    // The order of precedence is the reverse of that for colour: an aspect ratio in the SPS wins
    // over the pasp box, and pasp fills in when the SPS has none.
    SpsSpec square;
    square.vui = true;
    square.sar_idc = 1;
    EXPECT_EQ((*read(movie({trak(video_track(square, pasp))})))["sar"], "1:1");
}

TEST(Mp4Params, DurationsFromMovieAndMediaHeaders)
{
    TrackSpec no_md = video_track();
    // A media duration of 0 falls back to the movie's 10000 / 1000 = 10 s, not to the 1 s that the
    // sample steps add up to.
    no_md.md_dur = 0;
    auto p = read(movie({trak(no_md)}, 1000, 10000));
    EXPECT_EQ((*p)["duration"], 10.0);
    EXPECT_EQ((*p)["mv_duration"], 10.0);

    TrackSpec short_video = video_track();
    short_video.md_ts = 1000;
    // 9900 / 1000 gives the 9.9 s expected below. The steps add up to 99 × 40 = 3960 units, so the
    // header decides and not the table.
    short_video.md_dur = 9900;
    short_video.stts_box = stts({{99, 40}});
    short_video.stsz_box = stsz_uniform(1000, 99);
    p = read(movie({trak(short_video)}, 1000, 10000));
    EXPECT_EQ((*p)["duration"], 9.9);
    EXPECT_EQ((*p)["mv_duration"], 10.0);

    // A movie time scale of 0 cannot be divided by, so the movie's length falls back to that of
    // the media.
    p = read(movie({trak(short_video)}, 0, 10000));
    EXPECT_EQ((*p)["mv_duration"], 9.9);

    // An edit list that shifts the media by the first composition offset (as
    // an encoder with B-frames writes it) plays it whole: answered.
    TrackSpec shifted = video_track();
    shifted.edts_box = edits(0, {{1000, 1024}});
    // One sample is offset by 1024 and the other 24 by 512. The edit starts at 1024 too, the time
    // of the first picture, so it skips nothing.
    shifted.ctts_box = full_box("ctts", 0, be32(2) + be32(1) + be32(1024) + be32(24) + be32(512));
    p = read(movie({trak(shifted)}));
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["duration"], 1.0);
    EXPECT_EQ((*p)["frames"], 25);

    // Both tracks start late (an empty edit first), then play their media
    // whole, as a stream-copy join writes them: each track's own length, the
    // movie's length with the delay.
    TrackSpec delayed = shifted;
    delayed.edts_box = edits(0, {{66, -1}, {1000, 1024}});
    TrackSpec delayed_audio = audio_track();
    // 45124 / 44100 is 1.0232 s, while the edit of 1024 movie units says 1.024 s; the exact media
    // length is expected. The movie lasts as long as its longer track: 43 + 1024 = 1067 against 66
    // + 1000 = 1066.
    delayed_audio.md_dur = 45124;
    delayed_audio.edts_box = edits(0, {{43, -1}, {1024, 0}});
    p = read(movie({trak(delayed), trak(delayed_audio)}, 1000, 1067));
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["duration"], 1.0);
    EXPECT_EQ((*p)["frames"], 25);
    EXPECT_EQ((*p)["audio_duration"], 45124.0 / 44100.0);
    EXPECT_EQ((*p)["mv_duration"], 1.067);

    // Version-1 headers carry 64-bit durations.
    const std::uint64_t long_dur = 0x100000000ull * 25;
    TrackSpec v1 = video_track();
    v1.md_version = 1;
    v1.md_dur = long_dur;
    // Joined by hand because movie() has no parameter for the header version.
    const QByteArray moov = time_header("mvhd", 1, 1000, 0x100000000ull * 3) + trak(v1);
    p = read(moov);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["duration"], static_cast<double>(long_dur) / 12800.0);
    EXPECT_EQ((*p)["mv_duration"], static_cast<double>(0x100000000ull * 3) / 1000.0);
}

TEST(Mp4Params, BitRateEstimates)
{
    TrackSpec no_sizes = video_track();
    no_sizes.md_ts = 1000;
    no_sizes.md_dur = 10000;
    // 250 × 40 = 10000 units are 10 s at 25 fps, in line with the media header.
    no_sizes.stts_box = stts({{250, 40}});
    no_sizes.stsz_box.clear();
    TrackSpec audio = audio_track(10000);
    // 10,000,000 bytes over 10 s, with audio: 94 % of the overall rate.
    auto p = read(movie({trak(no_sizes), trak(audio)}, 1000, 10000), 10000000);
    // 10,000,000 × 8 / 10 is 8,000,000 bit/s for the whole file, and 94 % of that is 7,520,000.
    // Without an audio track nothing is taken off.
    EXPECT_EQ((*p)["bit_rate"], 7520000);
    p = read(movie({trak(no_sizes)}, 1000, 10000), 10000000);
    EXPECT_EQ((*p)["bit_rate"], 8000000);
    // Sample sizes win either way.
    TrackSpec sized = no_sizes;
    // 250 × 20000 bytes are 40,000,000 bits over 10 s, so 4,000,000 bit/s with or without audio.
    sized.stsz_box = stsz_uniform(20000, 250);
    EXPECT_EQ((*read(movie({trak(sized), trak(audio)}, 1000, 10000), 10000000))["bit_rate"], 4000000);
    EXPECT_EQ((*read(movie({trak(sized)}, 1000, 10000), 10000000))["bit_rate"], 4000000);
    // Without sizes, a btrt average rate comes next.
    TrackSpec btrt = no_sizes;
    // The average rate is the third field of btrt; the buffer size and the maximum rate before it
    // stay 0, so they cannot be mistaken for it.
    btrt.entry = avc1({}, box("btrt", be32(0) + be32(0) + be32(123456)));
    p = read(movie({trak(btrt), trak(audio)}, 1000, 10000), 10000000);
    EXPECT_EQ((*p)["bit_rate"], 123456);
    EXPECT_EQ((*p)["v_bit_rate"], 123456);

    // bpp: 4,000,000 bit/s at 1920×1080 and 25 fps.
    SpsSpec hd;
    hd.wmbs = 120;
    hd.hmaps = 68;
    hd.crop[3] = 4;
    TrackSpec hd_track = video_track(hd);
    hd_track.md_ts = 1000;
    hd_track.md_dur = 10000;
    hd_track.stts_box = stts({{250, 40}});
    hd_track.stsz_box = stsz_uniform(20000, 250);
    // 4,000,000 / (1920 × 1080 × 25) is 0.07716, rounded to four places.
    EXPECT_EQ((*read(movie({trak(hd_track)}, 1000, 10000)))["bpp"], 0.0772);

    // An absurdly short duration saturates instead of overflowing.
    TrackSpec tiny = video_track();
    // The media lasts 1 / 0xFFFFFFFF s and holds about 2^64 bytes, so the rate comes to about 2^99
    // bit/s, far beyond 64 bits. The stts box is dropped so that its 25 samples do not contradict
    // the huge count.
    tiny.md_ts = 0xFFFFFFFF;
    tiny.md_dur = 1;
    tiny.stts_box.clear();
    tiny.stsz_box = stsz_uniform(0xFFFFFFFF, 0xFFFFFFFF);
    p = read(movie({trak(tiny)}, 0, 0), 0xFFFFFFFFFFFFull);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["bit_rate"], std::numeric_limits<std::int64_t>::max());
}

TEST(Mp4Params, ReadsFilesAndFileImages)
{
    ovx::test::TempDir dir;
    const QByteArray moov = box("moov", movie({trak(video_track()), trak(audio_track())}));
    // The length of 8 is given because the text contains zero bytes, at which it would otherwise
    // end. The movie box comes last, so a reader has to step over ftyp and mdat to find it.
    const QByteArray file = box("ftyp", QByteArray("isom\0\0\2\0", 8)) + box("mdat", QByteArray(3000, 'd')) + moov;
    const QString path = dir.write("clip.mp4", file);
    const auto from_file = read_params(path);
    ASSERT_TRUE(from_file);
    EXPECT_EQ(read_params_bytes(file), from_file);
    // Missing files, folders and files without a movie box give nothing.
    EXPECT_FALSE(read_params(dir.file("missing.mp4")));
    EXPECT_FALSE(read_params(dir.path()));
    EXPECT_FALSE(read_params(dir.write("text.mp4", "not a movie at all")));
    // A movie box one byte over 64 MiB gives nothing.
    const QString big = dir.file("big.mp4");
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The header announces the same size as the file is then stretched to, so the box is not cut
    // short and its size is what refuses it.
    f.write(QByteArray(be32(kMoovLimit + 1) + "moov"));
    ASSERT_TRUE(f.resize(static_cast<qint64>(kMoovLimit + 1)));
    // Closing writes out what QFile still buffers, so the header is on disk before the file is
    // read.
    f.close();
    EXPECT_FALSE(read_params(big));
}
