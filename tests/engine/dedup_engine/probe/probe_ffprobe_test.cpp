// The probe against the real ffprobe on generated clips: the record matches
// ffprobe's own full report, through the ffprobe road and the MP4 reader's
// road alike.
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/verify.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "probe_fixtures.h"

#include "common/text_forms.h"
#include "config/run_tool.h"
#include "support/test_time.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;
using namespace ovx::test;
using namespace ovx::test::probe;

namespace {

using ClipCase = NamedClip;

ClipSpec spec_of(const std::function<void(ClipSpec&)>& f)
{
    return clip_spec(2.0, f);
}

const ClipCase kClips[] = {
    {"basic", spec_of([](ClipSpec&) {})},
    {"ntsc", spec_of([](ClipSpec& s) { s.fps = "30000/1001"; })},
    {"no_audio", spec_of([](ClipSpec& s) { s.audio_tracks = 0; })},
    {"bframes_high", spec_of([](ClipSpec& s) {
         s.profile = "high";
         s.bframes = 2;
         s.gop = 25;
         s.extra_args = {"-x264-params", "ref=3"};
     })},
    {"interlaced", spec_of([](ClipSpec& s) { s.interlaced = true; })},
    {"sar_bt709_mono", spec_of([](ClipSpec& s) {
         s.sar = "4:3";
         s.color = "bt709";
         s.audio_channels = 1;
         s.audio_rate = 48000;
     })},
    {"mkv", spec_of([](ClipSpec& s) { s.container = "mkv"; })},
    {"rotated", spec_of([](ClipSpec& s) {
         s.width = 320;
         s.height = 180;
         s.rotation = 270;  // ffprobe reports -90
     })},
};

QString clip_for(const ClipCase& c)
{
    return make_clip(c.spec);
}

double num(const Json& o, const char* k)
{
    if (!o.contains(k))
        return 0.0;
    const Json& v = o[k];
    return v.is_string() ? textform::float_from_text(qs(v.get<std::string>())).value_or(0.0) : v.get<double>();
}

double rate(const Json& o, const char* k)
{
    const QStringList p = qs(o.value(k, std::string("0/1"))).split('/');
    return p.size() == 2 && p[1].toDouble() != 0 ? p[0].toDouble() / p[1].toDouble() : 0.0;
}

std::string text(const Json& o, const char* k)
{
    return o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : std::string();
}

class ProbeVsFfprobe : public testing::TestWithParam<ClipCase> {};

}  // namespace

TEST_P(ProbeVsFfprobe, FfprobeRoadMatchesFullReport)
{
    const QString clip = clip_for(GetParam());
    ASSERT_FALSE(clip.isEmpty());
    const auto full = json_parse(ffprobe_json(clip));
    ASSERT_TRUE(full);
    const auto rep = json_parse(probe_report(clip));
    ASSERT_TRUE(rep);
    const ProbeInfo p = _probe_from_report(*rep, clip, false);
    const Json& v = report_stream(*full, "video");
    const Json& a = report_stream(*full, "audio");
    const Json& f = (*full)["format"];
    SCOPED_TRACE(p.dump());

    const bool swap = GetParam().spec.rotation % 180 != 0;
    EXPECT_EQ(p["width"], swap ? v["height"] : v["width"]);
    EXPECT_EQ(p["height"], swap ? v["width"] : v["height"]);
    EXPECT_DOUBLE_EQ(p["fps"].get<double>(), rate(v, "r_frame_rate"));
    EXPECT_DOUBLE_EQ(p["avg_fps"].get<double>(), textform::round_to(rate(v, "avg_frame_rate"), 4));
    const double dur = v.contains("duration") ? num(v, "duration") : num(f, "duration");
    EXPECT_DOUBLE_EQ(p["duration"].get<double>(), dur);
    EXPECT_DOUBLE_EQ(p["container_duration"].get<double>(), num(f, "duration"));
    const long long frames = v.contains("nb_frames") ? std::stoll(text(v, "nb_frames"))
                                                     : (long long)(rate(v, "r_frame_rate") * dur);
    EXPECT_EQ(p["frames"].get<long long>(), frames);
    for (const char* k : {"pix_fmt", "color_space", "time_base", "profile", "field_order"})
        EXPECT_EQ(p[k], text(v, k)) << k;
    EXPECT_EQ(p["codec"], text(v, "codec_name"));
    EXPECT_EQ(p["sar"], v.contains("sample_aspect_ratio") ? text(v, "sample_aspect_ratio") : "N/A");
    EXPECT_EQ(p["level"], v["level"]);
    EXPECT_EQ(p["bframes"], v["has_b_frames"]);
    const long long br = v.contains("bit_rate") ? std::stoll(text(v, "bit_rate")) : std::stoll(text(f, "bit_rate"));
    EXPECT_EQ(p["bit_rate"].get<long long>(), br);
    EXPECT_EQ(p["audio_codec"], text(a, "codec_name"));
    EXPECT_EQ(p["audio_profile"], text(a, "profile"));
    EXPECT_EQ(p["sample_rate"].get<long long>(), a.empty() ? 0 : std::stoll(text(a, "sample_rate")));
    EXPECT_EQ(p["channels"], a.empty() ? Json(0) : a["channels"]);
    EXPECT_DOUBLE_EQ(p["audio_duration"].get<double>(), a.empty() ? 0.0 : num(a, "duration"));
    EXPECT_EQ(p["first_is_key"], true);  // generated clips open on a key frame
    // A turned clip carries its turn too, as players turn it (the side data
    // counts the other way round); a track that starts off the clock's zero,
    // where it starts.
    const std::size_t turned = GetParam().spec.rotation % 360 != 0 ? 1 : 0;
    EXPECT_NEAR(p.value("video_start", 0.0), num(v, "start_time"), 1e-6);
    EXPECT_NEAR(p.value("audio_start", 0.0), a.empty() ? 0.0 : num(a, "start_time"), 1e-6);
    EXPECT_EQ(p.size(), 27u + turned + p.count("video_start") + p.count("audio_start"));
    if (turned) {
        EXPECT_EQ(p["rotation"], (360 - GetParam().spec.rotation % 360) % 360);
    }
}

// The reader's road and the ffprobe road agree on what both read.
TEST_P(ProbeVsFfprobe, ReaderRoadAgreesWithFfprobeRoad)
{
    const QString clip = clip_for(GetParam());
    ASSERT_FALSE(clip.isEmpty());
    if (!mp4_reader_present())
        GTEST_SKIP() << "MP4 reader not built in yet";
    const auto reader = mp4::to_dedup_dict(clip);
    if (GetParam().spec.container != "mp4") {
        EXPECT_FALSE(reader.has_value());
        return;
    }
    ASSERT_TRUE(reader.has_value());
    const auto rep = json_parse(probe_report(clip));
    ASSERT_TRUE(rep);
    const ProbeInfo ff = _probe_from_report(*rep, clip, false);
    const ProbeInfo& r = *reader;
    SCOPED_TRACE("reader " + r.dump() + "\nffprobe " + ff.dump());
    EXPECT_EQ(r.size(), 27u + (GetParam().spec.rotation % 360 != 0 ? 1 : 0) + r.count("video_start") + r.count("audio_start"));
    EXPECT_EQ(r.value("rotation", 0), ff.value("rotation", 0));
    EXPECT_NEAR(r.value("video_start", 0.0), ff.value("video_start", 0.0), 0.0015);
    EXPECT_NEAR(r.value("audio_start", 0.0), ff.value("audio_start", 0.0), 0.0015);
    for (const char* k : {"width", "height", "frames", "pix_fmt", "color_space", "time_base", "audio_codec",
                          "sample_rate", "channels", "sar", "codec", "profile", "audio_profile", "avcc", "refs"})
        EXPECT_EQ(r[k], ff[k]) << k;
    for (const char* k : {"fps", "duration", "video_duration", "container_duration", "audio_duration"})
        EXPECT_NEAR(r[k].get<double>(), ff[k].get<double>(), 0.05) << k;
    EXPECT_EQ(r["first_is_key"], true);
    // probe_video takes the reader's record.
    probe_cache_clear();
    EXPECT_EQ(probe_video(clip), r);
}

// Through probe_video itself, whichever road it takes, the fields every caller
// depends on are there.
TEST_P(ProbeVsFfprobe, ProbeVideoGivesAUsableRecord)
{
    const QString clip = clip_for(GetParam());
    ASSERT_FALSE(clip.isEmpty());
    const ProbeInfo p = probe_video(clip);
    EXPECT_EQ(p.size(), 27u + (GetParam().spec.rotation % 360 != 0 ? 1 : 0) + p.count("video_start") + p.count("audio_start"))
        << p.dump();
    EXPECT_GT(p.value("duration", 0.0), 1.5);
    EXPECT_GT(p.value("width", 0), 0);
    EXPECT_GT(p.value("frames", 0), 0);
    EXPECT_EQ(p.value("avcc", std::string("x")).size() % 16, 0u);
}

INSTANTIATE_TEST_SUITE_P(Clips, ProbeVsFfprobe, testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeFfprobe, RotatedClipIsReportedUpright)
{
    const QString clip = clip_for(kClips[7]);
    ASSERT_FALSE(clip.isEmpty());
    probe_cache_clear();
    const ProbeInfo p = probe_video(clip);
    EXPECT_EQ(p["width"], 180);
    EXPECT_EQ(p["height"], 320);
}

TEST(ProbeFfprobe, FileNamesAreNeverReadAsOptionsOrProtocols)
{
    // Names that ffprobe would read as an option or a protocol when handed over
    // as they are; relative paths on purpose.
    const QString clip = make_clip(spec_of([](ClipSpec& s) { s.container = "mkv"; }));
    ASSERT_FALSE(clip.isEmpty());
    TempDir dir;
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    for (const QString& name : {QStringLiteral("-i.mkv"), QStringLiteral("concat:a.mkv"), QStringLiteral("file:x.mkv")}) {
        ASSERT_TRUE(QFile::copy(clip, name)) << name.toStdString();
        const ProbeInfo p = probe_video(name);
        EXPECT_GT(p.value("width", 0), 0) << name.toStdString() << " " << p.dump();
        EXPECT_TRUE(_packet_count_probe(name).has_value()) << name.toStdString();
    }
    QDir::setCurrent(cwd);
}

// One clip copied into each container on the clocks recorders, cutters and
// downloaders keep: every length the probe gives is told from where a player
// starts it, so the copies agree with the clip within a frame, and a whole
// file is whole. A Matroska file states its length from the clock's zero,
// an FLV from its first packet, an MPEG-TS estimates it, an MP4 behind empty
// edits states the movie's.
TEST(ProbeFfprobe, AClipIsAsLongInEveryContainerWhateverItsClock)
{
    // A clip of the card's kind, and one with B-frames at 25 fps whose last
    // packet in file order is not its last frame shown (an MPEG-TS seeked to
    // its end gives that packet alone).
    ClipSpec plain;
    plain.fps = "30";
    plain.duration = 4.0;
    plain.gop = 30;
    ClipSpec reordered;
    reordered.fps = "25";
    reordered.duration = 3.0;
    reordered.gop = 250;
    reordered.bframes = 2;
    reordered.extra_args = {"-x264-params", "b-adapt=0"};
    for (const ClipSpec& spec : {plain, reordered}) {
        const QString clip = make_clip(spec);
        ASSERT_FALSE(clip.isEmpty());
        const double frame = 1.0 / spec.fps.toDouble();
        probe_cache_clear();
        const ProbeInfo own = probe_video(clip);
        const model::ProbeView ov(own);
        ASSERT_NEAR(ov.picture_plays(), spec.duration, 0.05);
        TempDir dir;
        struct Case {
            const char* name;
            QStringList args;
            double start;  // where it starts on its clock, about
        };
        const Case cases[] = {
            {"mp4", {}, 0.0},
            {"mp4", {"-output_ts_offset", "2"}, 2.0},
            {"mkv", {"-output_ts_offset", "100"}, 100.0},
            {"flv", {"-output_ts_offset", "100"}, 100.0},
            {"ts", {}, 1.4},
            {"ts", {"-output_ts_offset", "600"}, 601.4},
        };
        int n = 0;
        for (const Case& c : cases) {
            const QString out = dir.file(QStringLiteral("c%1.%2").arg(++n).arg(c.name));
            SCOPED_TRACE(out.toStdString() + " " + c.args.join(' ').toStdString() + " at " + spec.fps.toStdString());
            ASSERT_TRUE(ffmpeg_to(clip, {}, QStringList{"-map", "0", "-c", "copy"} + c.args, out));
            const ProbeInfo p = probe_video(out);
            const model::ProbeView v(p);
            SCOPED_TRACE(p.dump());
            EXPECT_NEAR(v.start(), c.start, 0.1);
            EXPECT_NEAR(v.picture_plays(), ov.picture_plays(), frame + 0.001);
            // Without an edit list a container plays the sound coder's priming
            // and the padding of its last coded frame: up to one coded frame more.
            const double coded = 1024.0 / 44100;
            EXPECT_NEAR(v.sound_plays(), ov.sound_plays(), frame + coded);
            EXPECT_NEAR(v.duration(), ov.duration(), frame + 0.001);
            // The picture's own length to the end of its latest frame shown,
            // and its frames: exact whatever the order its packets are stored in.
            EXPECT_NEAR(v.picture_own(), ov.picture_own(), 0.002);
            EXPECT_NEAR(v.num(model::probe_key::CONTAINER_DURATION), ov.num(model::probe_key::CONTAINER_DURATION), frame + coded);
            EXPECT_NEAR(double(v.played_frames(30.0)), double(ov.played_frames(30.0)), 1.0);
            EXPECT_EQ(v.num(model::probe_key::FRAMES), ov.num(model::probe_key::FRAMES));
            EXPECT_FALSE(v.holds_less());
            EXPECT_NE(clip_complete(out), std::optional<bool>(false));
            const auto report = json_parse(probe_report(out));
            ASSERT_TRUE(report);
            EXPECT_NEAR(played_length(out, *report), std::max(ov.picture_plays(), ov.sound_plays()), frame + coded);
        }
    }
}

namespace {

RunResult mkvmerge(const QStringList& args)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    const RunResult r = run_tool("mkvmerge", QStringList{"-q"} + args, rs);
    // 1: warnings only.
    if (!r.started || r.timed_out || (r.code != 0 && r.code != 1))
        ADD_FAILURE() << "mkvmerge " << args.join(' ').toStdString() << ": " << r.out.toStdString();
    return r;
}

}  // namespace

// A Matroska file states the length of its whole segment, every track
// counted: a subtitle line or a second sound that runs past the picture and
// the first sound holds what it states, and such a file is whole. A copy cut
// short is still refused.
TEST(ProbeFfprobe, AFileIsWholeWhenAnyOfItsTracksHoldsWhatItStates)
{
    const QString film = make_clip(clip_spec(12.0, [](ClipSpec& s) { s.gop = 25; }));
    const QString clip = make_clip(clip_spec(3.0, [](ClipSpec&) {}));
    ASSERT_FALSE(film.isEmpty() || clip.isEmpty());
    TempDir dir;
    const auto srt = [&](const char* name, const QByteArray& text) {
        const QString p = dir.file(name);
        EXPECT_TRUE(spit(p, text));
        return p;
    };
    // A line from 5 s to 7.5 s: across a cut at 6 s.
    const QString film_srt = srt("film.srt", "1\n00:00:01,000 --> 00:00:02,000\nfirst\n\n"
                                             "2\n00:00:05,000 --> 00:00:07,500\nacross the cut\n\n"
                                             "3\n00:00:09,000 --> 00:00:10,000\nlast\n\n");
    const QString to10 = srt("to10.srt", "1\n00:00:00,500 --> 00:00:10,000\nto ten\n\n");

    mkvmerge({"-o", dir.file("split.mkv"), "--split", "timestamps:6s", film, film_srt});
    mkvmerge({"-o", dir.file("srt10.mkv"), clip, to10});
    mkvmerge({"-o", dir.file("plain.mkv"), clip});
    ASSERT_TRUE(ffmpeg_to(clip, {}, {"-i", to10, "-map", "0", "-map", "1", "-c", "copy", "-c:s", "srt"},
                          dir.file("srt10_ffmpeg.mkv")));
    ASSERT_TRUE(ffmpeg_to(clip, {}, {"-i", to10, "-map", "0", "-map", "1", "-c", "copy", "-c:s", "mov_text"},
                          dir.file("movtext10.mp4")));
    // A second sound 0.8 s longer than the first.
    ASSERT_TRUE(ffmpeg_to(clip, {},
                          {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3.8", "-map", "0:v",
                           "-map", "0:a", "-map", "1:a", "-c:v", "copy", "-c:a:0", "copy", "-c:a:1", "aac"},
                          dir.file("two_sounds.mkv")));
    const QByteArray srt10 = slurp(dir.file("srt10.mkv"));
    ASSERT_TRUE(spit(dir.file("srt10_half.mkv"), srt10.left(srt10.size() / 2)));
    const QByteArray split = slurp(dir.file("split-001.mkv"));
    ASSERT_TRUE(spit(dir.file("split_half.mkv"), split.left(split.size() / 2)));

    struct Row {
        const char* name;
        const char* file;
        bool whole;
    };
    const Row rows[] = {
        {"mkvmerge split piece, a subtitle line across the cut", "split-001.mkv", true},
        {"mkvmerge split's last piece", "split-002.mkv", true},
        {"3 s muxed by mkvmerge with a subtitle to 10 s", "srt10.mkv", true},
        {"3 s muxed by ffmpeg with a subtitle to 10 s", "srt10_ffmpeg.mkv", true},
        {"a second sound 0.8 s past the first", "two_sounds.mkv", true},
        {"the same clip without a late track", "plain.mkv", true},
        {"MP4 with a text track to 10 s", "movtext10.mp4", true},
        {"half of the subtitled clip", "srt10_half.mkv", false},
        {"half of the split piece", "split_half.mkv", false},
    };
    for (const Row& row : rows) {
        const QString path = dir.file(row.file);
        SCOPED_TRACE(std::string(row.name) + " " + path.toStdString());
        ASSERT_TRUE(QFileInfo::exists(path));
        probe_cache_clear();
        const ProbeInfo p = probe_video(path);
        SCOPED_TRACE(p.dump());
        EXPECT_EQ(model::ProbeView(p).holds_less(), !row.whole);
        if (row.whole)
            EXPECT_NE(clip_complete(path), std::optional<bool>(false));
        else
            EXPECT_EQ(clip_complete(path), std::optional<bool>(false));
    }
}
