// The normalisation's clip record from ffprobe's report and from the media
// engine's probe record, and the one-frame decode test.
#include "common/values.h"
#include "config/run_tool.h"
#include "engine/normalize/clip_info.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::normalize;

// Turns what ffprobe or the media engine says about a clip into one JSON record and checks its
// values, plus the measures that need a decoder or a packet list. info_from_report and
// info_from_engine build the record under largely the same keys and give none when there is no
// usable picture. apply_track_facts then corrects such a record from the MP4 track's own data, and
// shown_landscape reads the result. Small edits to one good report or record drive the tables;
// ffmpeg clips check the same path end to end.
TEST(ClipInfo, RatesAndDurations)
{
    struct Rate {
        Json v;
        double want;
    };
    // A fraction is divided out, and a denominator of zero or less gives 0.0: "1/-2" is 0.0 while
    // "-1/2" is -0.5. Empty, unreadable and infinite values also give 0.0, so callers never divide
    // by or multiply with an infinity.
    const Rate rates[] = {{"30000/1001", 30000.0 / 1001.0}, {"25/1", 25.0}, {"25", 25.0}, {" 12.5 ", 12.5},
                          {"0/0", 0.0},  {nullptr, 0.0},    {"", 0.0},      {"abc", 0.0}, {"1/-2", 0.0},
                          {"-1/2", -0.5}, {30.0, 30.0},     {"1e1", 10.0},  {"inf", 0.0}};
    for (const Rate& r : rates)
        EXPECT_DOUBLE_EQ(_probe_rate(r.v), r.want) << r.v.dump();
    // An exact comparison, where EXPECT_DOUBLE_EQ allows a few units in the last place: the rate
    // must not be rounded at this stage.
    EXPECT_EQ(_probe_rate("30000/1001"), 29.97002997002997);

    struct Dur {
        Json v;
        double want;
    };
    // 0.0 stands for "no duration known", so negative, zero and infinite values all end there
    // along with "N/A".
    const Dur durs[] = {{"12.5", 12.5}, {12.5, 12.5}, {"N/A", 0.0}, {nullptr, 0.0}, {"-1", 0.0}, {"0", 0.0},
                        {"inf", 0.0},   {" 3 ", 3.0}};
    for (const Dur& d : durs)
        EXPECT_DOUBLE_EQ(_positive_duration(d.v), d.want) << d.v.dump();
}

namespace {

// A report as ffprobe writes it for a 1080x1920 clip with AAC audio.
Json base_report()
{
    // The sound's packet comes first on purpose: the key-frame answer must come from the first
    // packet of the video stream, index 0, not from the first packet in the list.
    return Json{
        {"packets", Json::array({Json{{"stream_index", 1}, {"flags", "K__"}}, Json{{"stream_index", 0}, {"flags", "K__"}}})},
        {"streams",
         Json::array({Json{{"index", 0},
                           {"codec_name", "H264"},
                           {"profile", "Main"},
                           {"codec_type", "video"},
                           {"width", 1080},
                           {"height", 1920},
                           {"sample_aspect_ratio", "1:1"},
                           {"pix_fmt", "yuv420p"},
                           {"field_order", "progressive"},
                           {"color_space", "bt709"},
                           {"r_frame_rate", "30/1"},
                           {"avg_frame_rate", "30/1"},
                           {"time_base", "1/30"},
                           {"duration", "10.000000"},
                           {"bit_rate", "5000000"},
                           {"has_b_frames", 0}},
                      Json{{"index", 1},
                           {"codec_name", "aac"},
                           {"profile", "LC"},
                           {"codec_type", "audio"},
                           {"sample_rate", "44100"},
                           {"channels", 2}}})},
        {"format", Json{{"duration", "10.000000"}, {"bit_rate", "5200000"}}}};
}

std::optional<ClipInfo> from(const Json& report)
{
    // The second argument is a callback that supplies the avcc text and the reference frame count,
    // which the report itself does not hold. Fixed values keep these tests free of a real file.
    return info_from_report(QByteArray::fromStdString(report.dump()),
                            [] { return std::make_pair(QStringLiteral("0123456789abcdef"), std::optional<int>(3)); });
}

// Returns a reference into the report, so an assignment through it edits the report in place. It
// relies on the video being stream 0.
Json& video(Json& r)
{
    return r["streams"][0];
}

}  // namespace

TEST(ClipInfo, FromReport)
{
    const auto info = from(base_report());
    ASSERT_TRUE(info);
    // Derived values: 10.0 s at 30 frames a second give 300 frames, and 5000000 / (1080 * 1920 *
    // 30) is 0.080375, kept as 0.0804. The codec name is lower-cased from "H264", and the stream's
    // own bit rate is taken before the container's 5200000.
    EXPECT_EQ(*info, (Json{{"first_is_key", true}, {"w", 1080},       {"h", 1920},         {"sar", "1:1"},
                           {"pix", "yuv420p"},     {"fps", 30.0},     {"avg_fps", 30.0},   {"tb", "1/30"},
                           {"cs", "bt709"},        {"codec", "h264"}, {"profile", "Main"}, {"dur", 10.0},
                           {"frames", 300},        {"a_codec", "aac"}, {"a_sr", 44100},    {"a_ch", 2},
                           {"bit_rate", 5000000},  {"bpp", 0.0804},   {"avcc", "0123456789abcdef"}, {"refs", 3},
                           {"field_order", "progressive"},            {"a_prof", "LC"},    {"dur_gap", 0.0},
                           {"bframes", 0},         {"v_plays", 10.0}}));
    // The key names are collected in the order the record holds them, so the comparison below pins
    // their order as well as their presence.
    QStringList keys;
    for (auto it = info->begin(); it != info->end(); ++it)
        keys << QString::fromStdString(it.key());
    // The 24, then what the tracks play (the report states no sound length here).
    EXPECT_EQ(keys.mid(0, 24), clip_info_keys());
    EXPECT_EQ(keys.mid(24), QStringList{"v_plays"});
    // The sound's length appears as a_plays once its stream states one; the base report leaves it
    // out.
    Json with_sound = base_report();
    for (Json& st : with_sound["streams"])
        if (st["codec_type"] == "audio")
            st["duration"] = "9.5";
    EXPECT_EQ((*from(with_sound))["a_plays"], 9.5);
}

TEST(ClipInfo, FromReportTable)
{
    struct Case {
        const char* name;
        // Edits a fresh copy of the base report, so each row differs from a good report by its own
        // change and nothing carries over to the next.
        std::function<void(Json&)> edit;
        Json want;  // key -> value; null: no record
    };
    // Fallbacks and rounding by example: without an average rate the frames come from
    // r_frame_rate, 4 s * 25 = 100; 3.999 * 25 = 99.975 is cut to 99, not rounded; the longer of
    // the two durations wins, 10.0 over 9.96. fps is rounded to two places and avg_fps is not. For
    // the first packet, false means it is no key frame and null means that nothing was said. A
    // video without an index takes the first packet of the list, here the sound's.
    const Case cases[] = {
        {"audio only", [](Json& r) { r["streams"].erase(0); }, nullptr},
        {"no streams", [](Json& r) { r.erase("streams"); }, nullptr},
        {"streams no list", [](Json& r) { r["streams"] = "x"; }, nullptr},
        {"empty video", [](Json& r) { video(r) = Json{{"codec_type", "video"}}; }, Json{{"w", 0}, {"sar", "N/A"}, {"bframes", -1}}},
        {"no audio", [](Json& r) { r["streams"].erase(1); },
         Json{{"a_codec", ""}, {"a_sr", 0}, {"a_ch", 0}, {"a_prof", ""}}},
        {"NTSC rates", [](Json& r) { video(r)["r_frame_rate"] = "30000/1001"; video(r)["avg_frame_rate"] = "30000/1001"; },
         Json{{"fps", 29.97}, {"avg_fps", 29.97002997002997}}},
        {"rate 0/0", [](Json& r) { video(r)["avg_frame_rate"] = "0/0"; video(r).erase("r_frame_rate"); },
         Json{{"fps", 0.0}, {"avg_fps", 0.0}, {"frames", 0}, {"bpp", 0.0}}},
        {"container N/A", [](Json& r) { r["format"]["duration"] = "N/A"; video(r)["duration"] = "12.5"; },
         Json{{"dur", 12.5}, {"dur_gap", 0.0}}},
        {"gap", [](Json& r) { video(r)["duration"] = "9.96"; }, Json{{"dur", 10.0}}},
        {"no durations", [](Json& r) { r["format"].erase("duration"); video(r).erase("duration"); },
         Json{{"dur", nullptr}, {"frames", 0}}},
        {"frames from fps", [](Json& r) { video(r)["avg_frame_rate"] = "0/0"; video(r)["r_frame_rate"] = "25/1"; r["format"]["duration"] = "4"; video(r)["duration"] = "4"; },
         Json{{"frames", 100}}},
        {"frames cut", [](Json& r) { video(r)["avg_frame_rate"] = "25/1"; r["format"]["duration"] = "3.999"; video(r)["duration"] = "3.999"; },
         Json{{"frames", 99}}},
        {"stream rate N/A", [](Json& r) { video(r)["bit_rate"] = "N/A"; r["format"]["bit_rate"] = "2000000"; },
         Json{{"bit_rate", 2000000}}},
        {"no rates", [](Json& r) { video(r).erase("bit_rate"); r["format"].erase("bit_rate"); },
         Json{{"bit_rate", 0}, {"bpp", 0.0}}},
        {"bpp", [](Json& r) { video(r)["width"] = 1920; video(r)["height"] = 1080; video(r)["r_frame_rate"] = "25/1"; video(r)["bit_rate"] = "2000000"; },
         Json{{"bpp", 0.0386}}},
        {"width no number", [](Json& r) { video(r)["width"] = "wide"; }, nullptr},
        {"B-frames 2", [](Json& r) { video(r)["has_b_frames"] = 2; }, Json{{"bframes", 2}}},
        {"B-frames missing", [](Json& r) { video(r).erase("has_b_frames"); }, Json{{"bframes", -1}}},
        {"B-frames no number", [](Json& r) { video(r)["has_b_frames"] = "x"; }, nullptr},
        {"audio rate no number", [](Json& r) { r["streams"][1]["sample_rate"] = "44.1"; }, Json{{"a_sr", 0}}},
        {"first packet not key", [](Json& r) { r["packets"][1]["flags"] = "___"; }, Json{{"first_is_key", false}}},
        {"first packet no flags", [](Json& r) { r["packets"][1]["flags"] = ""; }, Json{{"first_is_key", nullptr}}},
        {"video without index", [](Json& r) { video(r).erase("index"); r["packets"][0]["flags"] = "___"; },
         Json{{"first_is_key", false}}},
        {"only other packets", [](Json& r) { r["packets"].erase(1); }, Json{{"first_is_key", nullptr}}},
        {"no packets", [](Json& r) { r.erase("packets"); }, Json{{"first_is_key", nullptr}}},
    };
    for (const Case& c : cases) {
        Json r = base_report();
        c.edit(r);
        const auto info = from(r);
        // A row without a record ends here, since reading through the empty optional below would
        // be undefined.
        if (c.want.is_null()) {
            EXPECT_FALSE(info) << c.name;
            continue;
        }
        ASSERT_TRUE(info) << c.name;
        for (auto it = c.want.begin(); it != c.want.end(); ++it)
            EXPECT_EQ((*info)[it.key()], it.value()) << c.name << " " << it.key();
    }
    // The gap is not rounded.
    Json r = base_report();
    video(r)["duration"] = "9.96";
    // 10.0 - 9.96 is not exactly 0.04 in binary, hence the tolerance; it is still far too narrow
    // for a value rounded to something else.
    EXPECT_NEAR((*from(r))["dur_gap"].get<double>(), 0.04, 1e-9);
    // An empty callback is enough here: both inputs give no record.
    EXPECT_FALSE(info_from_report("not json", {}));
    EXPECT_FALSE(info_from_report("", {}));  // nothing printed: no streams
}

TEST(ClipInfo, FromEngineRecord)
{
    // The three durations differ on purpose. The picture's 9.5 s become dur and v_plays, and the
    // 0.5 s missing from the clip's 10.0 become dur_gap.
    const Json d = {{"width", 1080},         {"height", 1920},     {"duration", 10.0},   {"fps", 29.976},
                    {"avg_fps", 29.976},     {"pix_fmt", "yuv420p"}, {"color_space", "bt709"},
                    {"time_base", "1/30000"}, {"audio_codec", "aac"}, {"sample_rate", 44100}, {"channels", 2},
                    {"codec", "H264"},       {"profile", "High"},  {"avcc", "ab"},       {"bit_rate", 4000000},
                    {"first_is_key", true},  {"frames", 300},      {"bpp", 0.06},        {"bframes", 0},
                    {"refs", 1},             {"container_duration", 10.0}, {"video_duration", 9.5},
                    {"audio_duration", 10.0}};
    const auto info = info_from_engine(d);
    ASSERT_TRUE(info);
    // The engine's record has no pixel shape, field order or sound profile, so these get "N/A" and
    // empty texts. The codec keeps its capitals, unlike in the ffprobe path, and 29.976 is rounded
    // to 29.98 for fps but kept whole in avg_fps.
    EXPECT_EQ(*info, (Json{{"w", 1080},          {"h", 1920},          {"pix", "yuv420p"},  {"cs", "bt709"},
                           {"tb", "1/30000"},    {"a_codec", "aac"},   {"a_sr", 44100},     {"a_ch", 2},
                           {"dur", 9.5},         {"avg_fps", 29.976},  {"bframes", 0},      {"refs", 1},
                           {"fps", 29.98},       {"sar", "N/A"},       {"profile", "High"}, {"codec", "H264"},
                           {"avcc", "ab"},       {"bit_rate", 4000000}, {"first_is_key", true}, {"frames", 300},
                           {"bpp", 0.06},        {"field_order", ""},  {"a_prof", ""},      {"dur_gap", 0.5},
                           {"v_plays", 9.5},     {"a_plays", 10.0}}));
    struct Case {
        const char* name;
        Json change;
        Json want;  // null: none
    };
    // The gap counts uncovered time at either end. Sound of 12.0 s over a picture of 10.0 s leaves
    // 2.0. A picture that starts at 0.5 and lasts 9.5 s ends at 10.0 but leaves the first 0.5 s
    // bare; that stretch adds 0.5 * 29.976, about 15, to the 300 frames. An unreadable rate
    // becomes 0, whereas an unreadable width or a missing duration costs the record.
    const Case cases[] = {
        {"no width", {{"width", 0}}, nullptr},
        {"negative duration", {{"duration", -1}}, nullptr},
        {"no duration", {{"duration", nullptr}}, nullptr},
        {"width no number", {{"width", "wide"}}, nullptr},
        {"rate no number", {{"fps", "abc"}}, Json{{"fps", 0}}},
        {"rate 23.976023976", {{"fps", 23.976023976}}, Json{{"fps", 23.98}}},
        // What the picture does not cover of the clip as it plays.
        {"a sound that runs on", {{"audio_duration", 12.0}, {"video_duration", nullptr}},
         Json{{"dur", 10.0}, {"dur_gap", 2.0}, {"v_plays", 10.0}, {"a_plays", 12.0}}},
        {"a picture 0.5 s after its sound", {{"video_start", 0.5}, {"video_duration", 9.5}, {"duration", 9.5}},
         Json{{"dur", 10.0}, {"dur_gap", 0.5}, {"frames", 315}, {"v_plays", 10.0}}},
        {"a file that holds less than it states", {{"stated_duration", 20.0}}, Json{{"cut_short", true}}},
        {"missing keys", {{"refs", nullptr}}, Json{{"refs", nullptr}}},
    };
    for (const Case& c : cases) {
        Json dd = d;
        // update() overwrites a key with null rather than removing it, so the rows with null test
        // a key that is present without a value.
        dd.update(c.change);
        const auto got = info_from_engine(dd);
        if (c.want.is_null()) {
            EXPECT_FALSE(got) << c.name;
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        for (auto it = c.want.begin(); it != c.want.end(); ++it)
            EXPECT_EQ((*got)[it.key()], it.value()) << c.name << " " << it.key();
    }
}

TEST(ClipInfo, RealFfprobeRun)
{
    test::ClipSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.fps = "25";
    spec.duration = 1.0;
    const QString clip = test::make_clip(spec);
    const auto out = run_norm_ffprobe(clip);
    ASSERT_TRUE(out);
    const auto info = info_from_report(*out, {});
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["w"], 320);
    EXPECT_EQ((*info)["h"], 240);
    EXPECT_EQ((*info)["fps"], 25.0);
    EXPECT_EQ((*info)["codec"], "h264");
    EXPECT_EQ((*info)["a_codec"], "aac");
    EXPECT_EQ((*info)["first_is_key"], true);
    // The container may run slightly past the requested second, because sound is coded in whole
    // frames, so the length is checked loosely.
    EXPECT_NEAR((*info)["dur"].get<double>(), 1.0, 0.1);

    // Audio only, and a file that is no media: no record.
    const QString audio = test::make_clip(test::clip_spec(1.0, [](test::ClipSpec& s) { s.vcodec = ""; }));
    const auto a = run_norm_ffprobe(audio);
    // ffprobe itself must succeed on a sound-only file; it is the missing video stream that leaves
    // the clip without a record.
    ASSERT_TRUE(a);
    EXPECT_FALSE(info_from_report(*a, {}));
    test::TempDir dir;
    const QString junk = dir.write("junk.mp4", QByteArray(4096, '\x5a'));
    const auto j = run_norm_ffprobe(junk);
    ASSERT_TRUE(j);  // it ran, and printed nothing usable
    EXPECT_FALSE(info_from_report(*j, {}));
}

TEST(ClipInfo, DecodeFirstFrame)
{
    const QString clip = test::make_clip(test::clip_spec(1.0, [](test::ClipSpec&) {}));
    EXPECT_TRUE(_decode_first_frame(clip));
    test::TempDir dir;
    // Empty, junk and missing files all answer false rather than throwing, so a caller needs no
    // separate check that the file exists.
    EXPECT_FALSE(_decode_first_frame(dir.write("empty.mp4", QByteArray())));
    EXPECT_FALSE(_decode_first_frame(dir.write("junk.mp4", QByteArray(4096, '\x5a'))));
    EXPECT_FALSE(_decode_first_frame(dir.file("missing.mp4")));
    // The clip is the one that decoded above, so the false can come from nothing but the stop
    // callback.
    EXPECT_FALSE(_decode_first_frame(clip, [] { return true; }));  // stopped before it ran
}

TEST(ClipInfo, TrackFactsGiveTheRecordAsStored)
{
    // A clip stored 1920x1080 that players turn to portrait, as the engine's
    // probe and the card caches report it (turned), and as ffprobe does (stored).
    const Json turned{{"w", 1080}, {"h", 1920}, {"bframes", 1}, {"cs", "bt709"}};
    struct Case {
        const char* what;
        Json info;
        std::optional<mp4::TrackFacts> facts;
        // Says whether the record's width and height are already turned as players show them. If
        // so, a quarter turn swaps them back to the stored size; if not, swapping would spoil a
        // size that is already right.
        bool turned_size;
        Json want;
        bool landscape;  // as a player shows it
    };
    // Rotation and level are added only when there is something to say: a rotation of 0 or an
    // empty level leaves no key. A B-frame count drops to 0 when no frame is out of order, but -1
    // stays because it means unknown, and a count of 1 stands when frames are reordered.
    const Case cases[] = {
        {"turned size back to stored, rotation kept", turned, mp4::TrackFacts{90, true, 4.0}, true,
         Json{{"w", 1920}, {"h", 1080}, {"bframes", 1}, {"cs", "bt709"}, {"rotation", 90}, {"level", 4.0}}, false},
        {"stored size left as it is", Json{{"w", 1920}, {"h", 1080}, {"bframes", 0}}, mp4::TrackFacts{270, false, {}},
         false, Json{{"w", 1920}, {"h", 1080}, {"bframes", 0}, {"rotation", 270}}, false},
        {"half a turn keeps the size", turned, mp4::TrackFacts{180, true, {}}, true,
         Json{{"w", 1080}, {"h", 1920}, {"bframes", 1}, {"cs", "bt709"}, {"rotation", 180}}, false},
        {"no frame out of order: no B-frames, whatever the coding allows", turned, mp4::TrackFacts{0, false, 5.1}, true,
         Json{{"w", 1080}, {"h", 1920}, {"bframes", 0}, {"cs", "bt709"}, {"level", 5.1}}, false},
        {"an unknown B-frame count stays unknown", Json{{"w", 10}, {"h", 20}, {"bframes", -1}},
         mp4::TrackFacts{0, false, {}}, true, Json{{"w", 10}, {"h", 20}, {"bframes", -1}}, false},
        {"no facts (not an MP4): unchanged", turned, std::nullopt, true, turned, false},
        {"a landscape clip", Json{{"w", 1920}, {"h", 1080}}, mp4::TrackFacts{}, false, Json{{"w", 1920}, {"h", 1080}},
         true},
    };
    for (const Case& c : cases) {
        Json info = c.info;
        apply_track_facts(info, c.facts, c.turned_size);
        // Whole records are compared, so a key added by mistake fails as well as a wrong value.
        EXPECT_EQ(info, c.want) << c.what;
        // Works on the corrected record: 1920x1080 stored with a rotation of 90 or 270 is shown
        // upright and so is not landscape.
        EXPECT_EQ(shown_landscape(info), c.landscape) << c.what;
    }
}

// How far a clip's picture plays by its packets, from where the clip starts:
// the earliest packet of either track, whatever the container's clock says
// there (a live recording's FLV at 100 s reads 4 s, not 104).
TEST(ClipInfo, APacketSpanIsFromTheClipsFirstPacket)
{
    struct Case {
        const char* what;
        QByteArray csv;
        std::optional<double> want;
    };
    // Packet lines read: stream, presentation time, decoding time, duration. The result is the
    // latest end of a picture packet minus the earliest start in either track: 100.5 + 0.5 -
    // 99.977 = 1.023. With reordered frames the presentation times count, 2.3 + 0.1 - 2.0 = 0.4,
    // and the decoding time steps in only where they are missing. The stream lines follow the
    // packets, so which track is the picture is not known until the end.
    const Case cases[] = {
        {"the clock's zero", "packet,0,0.000,N/A,0.5\npacket,1,0.000,N/A,0.5\npacket,0,0.500,N/A,0.5\nstream,0,video\nstream,1,audio\n", 1.0},
        {"a clock at 100 s, the sound first",
         "packet,0,100.000,N/A,0.5\npacket,1,99.977,N/A,0.5\npacket,0,100.500,N/A,0.5\nstream,0,video\nstream,1,audio\n", 1.023},
        {"the picture reordered (B-frames)", "packet,0,2.100,2.0,0.1\npacket,0,2.000,2.1,0.1\npacket,0,2.300,2.2,0.1\nstream,0,video\n", 0.4},
        {"the picture stored second", "packet,1,5.0,N/A,1.0\npacket,0,5.5,N/A,0.5\nstream,0,audio\nstream,1,video\n", 1.0},
        {"a sound that runs on", "packet,0,0.0,N/A,1.0\npacket,1,0.0,N/A,1.5\nstream,0,video\nstream,1,audio\n", 1.0},
        {"a packet with its decoding time only", "packet,0,0.0,N/A,0.5\npacket,0,N/A,0.5,0.5\nstream,0,video\n", 1.0},
        {"a picture without times", "packet,0,N/A,N/A,N/A\npacket,1,0.0,N/A,1.0\nstream,0,video\nstream,1,audio\n", std::nullopt},
        {"no picture", "packet,0,0.0,N/A,1.0\nstream,0,audio\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> got = packet_span_seconds(c.csv);
        // Checks presence before value, since a missing result is the expected answer in the last
        // two rows.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (got) {
            EXPECT_NEAR(*got, *c.want, 1e-9) << c.what;
        }
    }
    // A real clip copied onto a clock at 100 s.
    const QString clip = test::make_clip(test::clip_spec(1.0, [](test::ClipSpec& s) { s.fps = "30"; }));
    test::TempDir dir;
    const QString late = dir.file("late.flv");
    RunSpec rs;
    rs.timeout_ms = ovx::test::test_limit_ms(60000);
    // The streams are copied, not coded again, so the packets keep their content and lengths and
    // just their times move by 100 s.
    ASSERT_TRUE(run_tool("ffmpeg", {"-v", "error", "-y", "-i", clip, "-c", "copy", "-output_ts_offset", "100", late}, rs).ok());
    const std::optional<double> played = decoded_seconds(late);
    ASSERT_TRUE(played);
    // Allows one picture frame at 30 a second plus one sound frame of 1024 samples at 44100,
    // together about 0.057 s. Counting from the clock's zero would give about 101.
    EXPECT_NEAR(*played, 1.0, 1.0 / 30 + 1024.0 / 44100);
}
