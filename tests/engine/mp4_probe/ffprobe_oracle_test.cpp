// Real clips made with ffmpeg, read with the reader and compared field by
// field with ffprobe's own report of the same file, among them the program's
// stream-copy joins and other clips whose tracks start late (an empty edit
// first). Clips the reader must decline (12.5 fps, variable rate, HEVC, two
// audio tracks, MP3 sound, a cut made by stream copy, fragments, a damaged
// movie box) give nothing, while their decoder configuration is still found.
#include "common/json.h"
#include "config/run_tool.h"
#include "engine/mp4_probe/box_reader.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/packets.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace ovx;
using ovx::test::ClipSpec;

namespace {

struct OracleCase {
    const char* name;
    ClipSpec spec;
    bool answered = true;        // read_params gives a record
    bool cut_movie_box = false;  // the made clip's movie box is cut inside its last track
    bool starts_late = false;    // an answered clip's video starts after the movie (checked, so it keeps its shape)
};

void PrintTo(const OracleCase& c, std::ostream* os)
{
    *os << c.name;
}

ClipSpec clip(std::function<void(ClipSpec&)> f)
{
    ClipSpec s;
    s.duration = 1.0;
    f(s);
    return s;
}

std::vector<OracleCase> cases()
{
    return {
        {"baseline_25", clip([](ClipSpec& s) { s.profile = "baseline"; })},
        {"main_2997_mono48k", clip([](ClipSpec& s) {
             s.profile = "main"; s.fps = "30000/1001"; s.audio_rate = 48000; s.audio_channels = 1; })},
        {"high_23976_faststart", clip([](ClipSpec& s) {
             s.profile = "high"; s.fps = "24000/1001"; s.faststart = true; s.audio_rate = 32000; })},
        {"high_5994_no_audio", clip([](ClipSpec& s) {
             s.profile = "high"; s.fps = "60000/1001"; s.audio_tracks = 0; })},
        {"high_bframes_51ch", clip([](ClipSpec& s) {
             s.profile = "high"; s.bframes = 3; s.audio_channels = 6; s.audio_rate = 48000; })},
        {"high10", clip([](ClipSpec& s) { s.profile = "high10"; s.pix_fmt = "yuv420p10le"; })},
        {"high422", clip([](ClipSpec& s) { s.profile = "high422"; s.pix_fmt = "yuv422p"; })},
        {"interlaced", clip([](ClipSpec& s) { s.interlaced = true; s.fps = "25"; s.height = 288; })},
        {"sar_4_3", clip([](ClipSpec& s) { s.sar = "4:3"; s.audio_rate = 22050; })},
        {"bt709", clip([](ClipSpec& s) { s.color = "bt709"; s.width = 640; s.height = 360; })},
        {"full_range", clip([](ClipSpec& s) {
             s.pix_fmt = "yuvj420p"; s.extra_args = {"-color_range", "pc"}; })},
        {"rotated_90", clip([](ClipSpec& s) { s.rotation = 90; s.width = 320; s.height = 180; })},
        {"rotated_180_faststart", clip([](ClipSpec& s) { s.rotation = 180; s.faststart = true; })},
        {"mov_container", clip([](ClipSpec& s) { s.container = "mov"; s.fps = "30"; })},
        {"mov_aac_96k", clip([](ClipSpec& s) { s.container = "mov"; s.audio_rate = 96000; })},
        {"mov_lpcm_24bit_96k", clip([](ClipSpec& s) {
             s.container = "mov"; s.acodec = "pcm_s24le"; s.audio_rate = 96000; })},
        {"mov_pcm_s32le", clip([](ClipSpec& s) { s.container = "mov"; s.acodec = "pcm_s32le"; s.audio_rate = 48000; })},
        {"mov_ac3_51", clip([](ClipSpec& s) {
             s.container = "mov"; s.acodec = "ac3"; s.audio_channels = 6; s.audio_rate = 48000; })},
        {"ac3_51", clip([](ClipSpec& s) { s.acodec = "ac3"; s.audio_channels = 6; s.audio_rate = 48000; })},
        {"eac3_51", clip([](ClipSpec& s) { s.acodec = "eac3"; s.audio_channels = 6; s.audio_rate = 48000; })},
        {"opus", clip([](ClipSpec& s) { s.acodec = "libopus"; s.audio_rate = 48000; })},
        {"aac_71", clip([](ClipSpec& s) { s.audio_channels = 8; s.audio_rate = 48000; })},
        {"full_range_422", clip([](ClipSpec& s) { s.profile = "high422"; s.pix_fmt = "yuvj422p"; })},
        {"full_range_444", clip([](ClipSpec& s) { s.profile = "high444"; s.pix_fmt = "yuvj444p"; })},
        // Stream-copy joins as the copy join makes them: each track starts
        // late by what the first clip's B-frames or sound priming hold back.
        {"copy_join_bframes_30", clip([](ClipSpec& s) {
             s.profile = "high"; s.fps = "30"; s.join_copies = 3; }), true, false, true},
        {"copy_join_baseline", clip([](ClipSpec& s) { s.profile = "baseline"; s.join_copies = 2; }), true, false, true},
        {"copy_join_of_stream_copy_cuts", clip([](ClipSpec& s) {
             s.duration = 2.0; s.gop = 10; s.copy_from = 0.3; s.join_copies = 2; }), true, false, true},
        {"video_starts_late_bframes", clip([](ClipSpec& s) {
             s.profile = "high"; s.extra_args = {"-vf", "setpts=PTS+0.2/TB"}; }), true, false, true},
        {"mp3_in_mp4", clip([](ClipSpec& s) { s.acodec = "libmp3lame"; }), false},
        {"stream_copy_cut", clip([](ClipSpec& s) { s.duration = 2.0; s.copy_from = 0.3; }), false},
        {"fragmented", clip([](ClipSpec& s) {
             s.duration = 2.0; s.gop = 25; s.extra_args = {"-movflags", "frag_keyframe"}; }), false},
        {"movie_box_cut_in_a_track", clip([](ClipSpec&) {}), false, true},
        {"fps_12_5", clip([](ClipSpec& s) { s.fps = "12.5"; }), false},
        {"variable_rate", clip([](ClipSpec& s) {
             s.audio_tracks = 0;
             s.extra_args = {"-vf", "setpts='if(lt(N,12),N,N*2)/(25*TB)'", "-fps_mode", "passthrough"}; }), false},
        {"two_audio_tracks", clip([](ClipSpec& s) { s.audio_tracks = 2; }), false},
        {"hevc", clip([](ClipSpec& s) {
             s.vcodec = "libx265"; s.extra_args = {"-preset", "ultrafast", "-x265-params", "log-level=error"}; }),
         false},
    };
}

// ffprobe's report with the MD5 of each stream's decoder configuration.
Json ffprobe_report(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = ovx::test::test_limit_ms(60000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-show_data_hash", "md5",
                                             "-of", "json", path},
                                 rs);
    const auto j = r.ok() ? json_parse(r.out) : std::nullopt;
    return j.value_or(Json::object());
}

Json stream_of(const Json& report, const char* type)
{
    for (const Json& s : report.value("streams", Json::array()))
        if (s.value("codec_type", "") == type)
            return s;
    return Json::object();
}

double num(const Json& obj, const char* key)
{
    const auto it = obj.find(key);
    if (it == obj.end())
        return std::nan("");
    if (it->is_number())
        return it->get<double>();
    return std::stod(it->get<std::string>());
}

double rational(const std::string& r)
{
    const auto slash = r.find('/');
    return std::stod(r.substr(0, slash)) / std::stod(r.substr(slash + 1));
}

std::string reduced(const std::string& ratio)
{
    const auto colon = ratio.find(':');
    if (colon == std::string::npos)
        return ratio;
    const long a = std::stol(ratio.substr(0, colon));
    const long b = std::stol(ratio.substr(colon + 1));
    const long g = std::gcd(a, b);
    return g ? std::to_string(a / g) + ":" + std::to_string(b / g) : ratio;
}

// ffprobe's display rotation (counter-clockwise degrees), 0 when none.
int ffprobe_rotation(const Json& v)
{
    for (const Json& sd : v.value("side_data_list", Json::array()))
        if (sd.contains("rotation"))
            return static_cast<int>(std::lround(num(sd, "rotation")));
    return 0;
}

std::string hash_of(const Json& stream)
{
    std::string h = stream.value("extradata_hash", "");
    const auto colon = h.find(':');
    h = colon == std::string::npos ? h : h.substr(colon + 1);
    for (char& c : h)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return h;
}

// The clip with its movie box (the file's last box) cut in the middle of its
// last track and sized 0, "to the end of the file", so that the loader still
// finds it. Empty when the clip is not laid out that way.
QByteArray with_movie_box_cut(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray file = f.readAll();
    const mp4::Bytes bytes = mp4::bytes_of(file);
    for (const mp4::BoxEntry& top : mp4::_boxes(bytes)) {
        if (!top.is("moov") || top.end != static_cast<std::uint64_t>(file.size()))
            continue;
        const auto traks = mp4::_children(bytes, top.start, top.end, "trak");
        if (traks.size() < 2)
            return {};
        const mp4::BoxRange last = traks.back();
        const auto size_field = static_cast<qsizetype>(top.start) - 8;
        file.truncate(static_cast<qsizetype>(last.start + (last.end - last.start) / 2));
        file.replace(size_field, 4, QByteArray(4, '\0'));
        return file;
    }
    return {};
}

// Whether the movie box comes before the media data (a fast-start file).
bool moov_first(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.readAll();
    for (const mp4::BoxEntry& b : mp4::_boxes(mp4::bytes_of(head))) {
        if (b.is("moov"))
            return true;
        if (b.is("mdat"))
            return false;
    }
    return false;
}

class Mp4VersusFfprobe : public ::testing::TestWithParam<OracleCase> {};

}  // namespace

TEST_P(Mp4VersusFfprobe, FieldsMatch)
{
    const OracleCase& c = GetParam();
    QString path = test::make_clip(c.spec);
    ASSERT_FALSE(path.isEmpty());
    test::TempDir dir;
    if (c.cut_movie_box) {
        ASSERT_TRUE(mp4::read_params(path).has_value());
        const QByteArray cut = with_movie_box_cut(path);
        ASSERT_FALSE(cut.isEmpty());
        path = dir.write("cut.mp4", cut);
        // ffprobe cannot read such a file at all; neither may the reader,
        // which would otherwise describe the tracks before the cut.
        EXPECT_FALSE(mp4::read_params(path).has_value());
        EXPECT_FALSE(mp4::to_dedup_dict(path).has_value());
        return;
    }
    const Json report = ffprobe_report(path);
    const Json v = stream_of(report, "video");
    const Json a = stream_of(report, "audio");
    const Json f = report.value("format", Json::object());
    ASSERT_FALSE(v.empty()) << "ffprobe gave no video stream";
    // A fragmented file starts with its movie box too.
    const bool fragmented = c.spec.extra_args.contains("frag_keyframe");
    EXPECT_EQ(moov_first(path), c.spec.faststart || fragmented || c.spec.join_copies > 1)
        << "the clip's layout is not the one asked for";

    // The decoder configuration is found for every clip, answered or not.
    const auto config = mp4::read_decoder_config(path);
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(QCryptographicHash::hash(*config, QCryptographicHash::Md5).toHex().toStdString(), hash_of(v));

    const auto params = mp4::read_params(path);
    const auto rec = mp4::to_dedup_dict(path);
    if (!c.answered) {
        EXPECT_FALSE(params.has_value());
        EXPECT_FALSE(rec.has_value());
        return;
    }
    EXPECT_EQ(num(v, "start_time") > 0.0, c.starts_late) << "the clip's start is not the one asked for";
    ASSERT_TRUE(params.has_value());
    ASSERT_TRUE(rec.has_value());
    const Json& p = *params;
    const Json& r = *rec;

    EXPECT_EQ(r["codec"], v["codec_name"]);
    EXPECT_EQ(r["profile"], v["profile"]);
    EXPECT_EQ(r["level"], v["level"]);
    EXPECT_EQ(r["pix_fmt"], v["pix_fmt"]);
    EXPECT_EQ(r["time_base"], v["time_base"]);
    EXPECT_EQ(r["frames"].get<double>(), num(v, "nb_frames"));
    EXPECT_NEAR(r["fps"].get<double>(), rational(v["r_frame_rate"]), 0.001);
    EXPECT_EQ(r["avcc"], hash_of(v).substr(0, 16));
    EXPECT_EQ(r["first_is_key"], true);

    // Size after rotation: ffprobe reports the coded size and a display matrix.
    const int ccw = ffprobe_rotation(v);
    const bool quarter = std::abs(ccw) == 90 || std::abs(ccw) == 270;
    EXPECT_EQ(r["width"], quarter ? v["height"] : v["width"]);
    EXPECT_EQ(r["height"], quarter ? v["width"] : v["height"]);
    if (p.contains("rotation")) {
        EXPECT_EQ(p["rotation"].get<int>(), ((-ccw) % 360 + 360) % 360);
    } else {
        EXPECT_EQ(ccw, 0);
    }

    const std::string order = v.value("field_order", "progressive");
    EXPECT_EQ(r["field_order"], order == "progressive" ? "progressive" : "interlaced");
    EXPECT_EQ(r["sar"], v.contains("sample_aspect_ratio") ? reduced(v["sample_aspect_ratio"]) : "N/A");
    EXPECT_EQ(r["color_space"], v.value("color_space", ""));
    const std::string range = v.value("color_range", "");
    if (range == "pc" || range == "tv" || !p["range"].get<std::string>().empty()) {
        EXPECT_EQ(p["range"], range);
    }
    if (v.value("has_b_frames", 0) > 0) {
        EXPECT_EQ(r["bframes"], 1);
    }
    if (r["bframes"] == 0) {
        EXPECT_EQ(v.value("has_b_frames", 0), 0);
    }

    // Durations: the video's media duration, the movie header's from where
    // the clip starts (the earlier track's start, as ffprobe's file start
    // tells it), the audio's edit list; within a millisecond of ffprobe's.
    // Each track's start, where it is not the clock's zero, as ffprobe's.
    EXPECT_NEAR(r["video_duration"].get<double>(), num(v, "duration"), 0.0015);
    EXPECT_NEAR(r["container_duration"].get<double>(), num(f, "duration") - std::max(0.0, num(f, "start_time")), 0.0015);
    EXPECT_NEAR(r.value("video_start", 0.0), num(v, "start_time"), 0.0015);
    if (!a.empty()) {
        EXPECT_NEAR(r.value("audio_start", 0.0), num(a, "start_time"), 0.0015);
    }
    EXPECT_NEAR(r["bit_rate"].get<double>(), num(v, "bit_rate"), num(v, "bit_rate") * 0.01);

    if (a.empty()) {
        EXPECT_EQ(r["audio_codec"], "");
        EXPECT_EQ(r["sample_rate"], 0);
        EXPECT_EQ(r["channels"], 0);
        EXPECT_EQ(r["audio_duration"], 0.0);
    } else {
        EXPECT_EQ(r["audio_codec"], a["codec_name"]);
        EXPECT_EQ(r["sample_rate"].get<double>(), num(a, "sample_rate"));
        EXPECT_EQ(r["channels"], a["channels"]);
        EXPECT_NEAR(r["audio_duration"].get<double>(), num(a, "duration"), 0.0015);
        EXPECT_EQ(r["audio_profile"], a.value("profile", ""));
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, Mp4VersusFfprobe, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<OracleCase>& i) { return std::string(i.param.name); });

namespace {

// ffprobe's packet count report (as the output verification asks for it):
// streams with codec_type, nb_read_packets and nb_frames.
Json ffprobe_packets(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = ovx::test::test_limit_ms(60000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffprobe", {"-v", "error", "-fflags", "+discardcorrupt", "-count_packets",
                                             "-show_entries", "stream=codec_type,nb_read_packets,nb_frames", "-of",
                                             "json", path},
                                 rs);
    const auto j = r.ok() ? json_parse(r.out) : std::nullopt;
    return j.value_or(Json::object());
}

// ffprobe's first-frame key test: the first line of key_frame flags.
QString ffprobe_first_key(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = ovx::test::test_limit_ms(60000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#2",
                                             "-show_entries", "frame=key_frame", "-of", "csv=p=0", path},
                                 rs);
    return QString::fromUtf8(r.out).trimmed().split('\n').value(0).trimmed();
}

}  // namespace

// The packet facts and the first-frame answer stand in for ffprobe runs: where
// the reader answers, it must say what ffprobe says; a file cut short at its
// end (its movie box in front still promising the lost samples) is declined.
TEST_P(Mp4VersusFfprobe, PacketFactsMatch)
{
    const OracleCase& c = GetParam();
    if (c.cut_movie_box)
        return;
    const QString path = test::make_clip(c.spec);
    ASSERT_FALSE(path.isEmpty());
    const auto facts = mp4::read_packet_facts(path);
    const auto key = mp4::read_first_frame_key(path);
    if (!mp4::read_params(path)) {
        EXPECT_FALSE(facts.has_value());
        EXPECT_FALSE(key.has_value());
        return;
    }
    const bool pcm = c.spec.acodec.startsWith("pcm_");
    EXPECT_EQ(facts.has_value(), !pcm) << "the reader follows every sample of this clip";
    const Json report = ffprobe_packets(path);
    const Json v = stream_of(report, "video");
    const Json a = stream_of(report, "audio");
    if (facts) {
        EXPECT_EQ(facts->video, num(v, "nb_read_packets"));
        EXPECT_EQ(facts->video, num(v, "nb_frames"));
        if (a.empty()) {
            EXPECT_EQ(facts->audio, -1);
        } else {
            EXPECT_EQ(facts->audio, num(a, "nb_read_packets"));
            if (a.value("nb_frames", "N/A") != "N/A") {
                EXPECT_EQ(facts->audio, num(a, "nb_frames"));
            }
        }
    }
    if (key)
        EXPECT_EQ(QString(*key ? "1" : "0"), ffprobe_first_key(path).left(1));
    else
        ADD_FAILURE() << "every answered clip here starts with an IDR picture";

    if (!moov_first(path))
        return;
    // A quarter cut off the end: the reader declines, ffprobe reads fewer packets.
    test::TempDir dir;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    bytes.chop(bytes.size() / 4);
    const QString cut = dir.write("cut.mp4", bytes);
    EXPECT_FALSE(mp4::read_packet_facts(cut).has_value());
    const Json cut_v = stream_of(ffprobe_packets(cut), "video");
    EXPECT_LT(num(cut_v, "nb_read_packets"), num(cut_v, "nb_frames"));
}
