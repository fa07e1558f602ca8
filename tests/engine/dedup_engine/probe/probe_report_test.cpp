// The record built from ffprobe's report: rates, rotation, durations, frame
// counts, bit rates, packet flags, and the values that throw (fallback).
#include "engine/dedup_engine/probe/probe.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;

namespace {

// A video stream whose values agree with each other: 10 s at 25 fps is 250 frames. Entries in
// extra replace or add keys, and the text "<drop>" removes one, so that a missing key can be
// tested apart from an empty or malformed value.
Json video(Json extra = Json::object())
{
    Json s = {{"index", 0},           {"codec_type", "video"}, {"codec_name", "h264"},  {"profile", "High"},
              {"width", 1920},        {"height", 1080},        {"r_frame_rate", "25/1"}, {"avg_frame_rate", "25/1"},
              {"pix_fmt", "yuv420p"}, {"level", 40},           {"has_b_frames", 2},      {"time_base", "1/12800"},
              {"duration", "10.000000"}, {"nb_frames", "250"}, {"bit_rate", "2000000"}, {"sample_aspect_ratio", "1:1"},
              {"field_order", "progressive"}};
    for (auto& [k, v] : extra.items()) {
        // The type is checked first because get<std::string> throws on the arrays, objects and
        // numbers that some cases pass.
        if (v.is_string() && v.get<std::string>() == "<drop>")
            s.erase(k);
        else
            s[k] = v;
    }
    return s;
}

// Its duration differs from both the video's 10.0 and the container's 10.05, so a duration taken
// from the wrong place shows up in the results. The sample rate is text here, while the record is
// expected to hold a number.
Json audio()
{
    return {{"index", 1},         {"codec_type", "audio"}, {"codec_name", "aac"}, {"profile", "LC"},
            {"sample_rate", "44100"}, {"channels", 2},     {"duration", "10.020000"}};
}

// The container's default duration and bit rate differ from the video stream's, which lets a test
// see which source was used. Null packets leave the key out of the report altogether; an empty
// array is still stored as a list with nothing in it.
Json report(Json streams, Json format = {{"duration", "10.050000"}, {"bit_rate", "2100000"}}, Json packets = nullptr)
{
    Json r = {{"streams", streams}, {"format", format}};
    if (!packets.is_null())
        r["packets"] = packets;
    return r;
}

// Works on the report alone: there is no file behind the empty path, and with the third argument
// false a key flag that the packets do not settle stays null instead of starting a first-frame
// test.
ProbeInfo build(const Json& rep)
{
    return _probe_from_report(rep, QString(), false, false);
}

}  // namespace

TEST(ProbeReport, FullRecordHasAllFieldsInOrder)
{
    // The audio packet comes first on purpose: the key flag has to come from the packet of stream
    // 0.
    const ProbeInfo p = build(report({video(), audio()}, {{"duration", "10.05"}, {"bit_rate", "2100000"}},
                                     Json::array({{{"stream_index", 1}, {"flags", "K_"}},
                                                  {{"stream_index", 0}, {"flags", "K_"}}})));
    std::vector<std::string> keys;
    for (auto& [k, v] : p.items())
        keys.push_back(k);
    // The keys are compared as a sequence, and this order is not alphabetical, so moving a field
    // in the record fails the test even when all values are right.
    const std::vector<std::string> want = {
        "fps",         "avg_fps",     "frames",      "duration",      "video_duration", "container_duration",
        "width",       "height",      "pix_fmt",     "color_space",   "time_base",      "audio_duration",
        "audio_codec", "sample_rate", "channels",    "sar",           "codec",          "profile",
        "field_order", "audio_profile", "bframes",   "level",         "bit_rate",       "bpp",
        "first_is_key", "avcc",       "refs"};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(p["fps"], 25.0);
    EXPECT_EQ(p["frames"], 250);
    EXPECT_EQ(p["duration"], 10.0);
    EXPECT_EQ(p["container_duration"], 10.05);
    EXPECT_EQ(p["audio_duration"], 10.02);
    EXPECT_EQ(p["audio_codec"], "aac");
    EXPECT_EQ(p["sample_rate"], 44100);
    EXPECT_EQ(p["channels"], 2);
    EXPECT_EQ(p["audio_profile"], "LC");
    EXPECT_EQ(p["color_space"], "");
    EXPECT_EQ(p["bframes"], 2);
    EXPECT_EQ(p["level"], 40);
    EXPECT_EQ(p["bit_rate"], 2000000);
    EXPECT_EQ(p["bpp"], 0.0386);  // 2e6 / (1920*1080*25)
    EXPECT_EQ(p["first_is_key"], true);
    // JSON comparison treats 25 and 25.0 as equal, so the checks above cannot tell an integer from
    // a float; the stored types need checks of their own.
    EXPECT_TRUE(p["fps"].is_number_float());
    EXPECT_TRUE(p["duration"].is_number_float());
    EXPECT_TRUE(p["frames"].is_number_integer());
}

// One field of the record for a stream changed by `extra`; a table of the
// rules and the edge values that matter.
struct FieldCase {
    // Also becomes the suffix of the generated test's name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;
    // Merged into the default stream by video(), so "<drop>" works here too.
    Json extra;
    const char* field;
    Json want;
};

// googletest finds this by its name and signature and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const FieldCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProbeReportField : public testing::TestWithParam<FieldCase> {};

TEST_P(ProbeReportField, Value)
{
    const FieldCase& c = GetParam();
    const ProbeInfo p = build(report({video(c.extra), audio()}));
    // Has to stop the test when the key is absent: operator[] on a const JSON object requires the
    // key to exist.
    ASSERT_TRUE(p.contains(c.field)) << c.name;
    EXPECT_EQ(p[c.field], c.want) << c.name << ": " << p.dump();
}

// The rate 30000/1001 is 29.97003: fps keeps it in full, avg_fps rounds it to 29.97, and a frame
// count derived from it is 10 * 29.97003 = 299.7, cut to 299. Quarter turns swap width and height,
// 450 degrees counting as 90, while 180 leaves them alone. A missing duration falls back to the
// container's 10.05, but an empty one gives 0.0. A rate without a slash gives the nominal 25, not
// its own number, whereas "24/" is read as 24.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProbeReportField,
    testing::Values(
        FieldCase{"ntsc_fps_not_rounded", {{"r_frame_rate", "30000/1001"}}, "fps", 30000.0 / 1001.0},
        FieldCase{"ntsc_avg_rounded_4", {{"avg_frame_rate", "30000/1001"}}, "avg_fps", 29.97},
        FieldCase{"avg_zero_over_zero", {{"avg_frame_rate", "0/0"}}, "avg_fps", 0.0},
        FieldCase{"avg_garbage", {{"avg_frame_rate", "a/b/c"}}, "avg_fps", 0.0},
        FieldCase{"fps_without_slash", {{"r_frame_rate", "30"}}, "fps", 25.0},
        FieldCase{"fps_empty_denominator", {{"r_frame_rate", "24/"}}, "fps", 24.0},
        FieldCase{"fps_missing", {{"r_frame_rate", "<drop>"}}, "fps", 25.0},
        FieldCase{"rotation_minus_90_width", {{"side_data_list", {{{"rotation", -90}}}}}, "width", 1080},
        FieldCase{"rotation_minus_90_height", {{"side_data_list", {{{"rotation", -90}}}}}, "height", 1920},
        FieldCase{"rotation_450", {{"side_data_list", {{{"rotation", 450}}}}}, "width", 1080},
        FieldCase{"rotation_180", {{"side_data_list", {{{"rotation", 180}}}}}, "width", 1920},
        FieldCase{"rotation_not_number", {{"side_data_list", {{{"rotation", "sideways"}}}}}, "width", 1920},
        FieldCase{"rotation_side_data_single", {{"side_data", {{"rotation", 270}}}}, "width", 1080},
        FieldCase{"rotation_first_entry_wins", {{"side_data_list", {{{"x", 1}}, {{"rotation", 90}}, {{"rotation", 0}}}}},
                  "width", 1080},
        FieldCase{"frames_from_duration", {{"nb_frames", "<drop>"}}, "frames", 250},
        FieldCase{"frames_truncated", {{"nb_frames", "<drop>"}, {"r_frame_rate", "30000/1001"}}, "frames", 299},
        FieldCase{"duration_from_container", {{"duration", "<drop>"}}, "duration", 10.05},
        FieldCase{"video_duration_from_container", {{"duration", "<drop>"}}, "video_duration", 10.05},
        FieldCase{"duration_empty_ignores_container", {{"duration", ""}}, "duration", 0.0},
        FieldCase{"sar_missing", {{"sample_aspect_ratio", "<drop>"}}, "sar", "N/A"},
        FieldCase{"sar_blanks", {{"sample_aspect_ratio", "  1:1 "}}, "sar", "1:1"},
        FieldCase{"bpp_portrait", {{"width", 1080}, {"height", 1920}, {"r_frame_rate", "30/1"}}, "bpp", 0.0322},
        FieldCase{"bit_rate_from_container", {{"bit_rate", "<drop>"}}, "bit_rate", 2100000},
        FieldCase{"bit_rate_garbage_from_container", {{"bit_rate", "N/A"}}, "bit_rate", 2100000},
        FieldCase{"bframes_missing", {{"has_b_frames", "<drop>"}}, "bframes", -1},
        FieldCase{"bframes_garbage", {{"has_b_frames", "x"}}, "bframes", -1},
        FieldCase{"level_missing", {{"level", "<drop>"}}, "level", nullptr},
        FieldCase{"field_order_missing", {{"field_order", "<drop>"}}, "field_order", ""},
        FieldCase{"width_as_text", {{"width", "640"}}, "width", 640}),
    [](const auto& info) { return std::string(info.param.name); });

// Not every bad value throws. An avg_frame_rate of 0/0 becomes 0.0 and a bit_rate of "N/A" gives
// way to the container's, yet the same texts in r_frame_rate and nb_frames must escape from
// _probe_from_report. Guarding one of these fields would turn a failed probe into a record that
// looks complete.
TEST(ProbeReport, UnguardedFailuresThrowForTheFallback)
{
    // r_frame_rate 0/0, more than one "/", a duration that is not a number, a
    // stream entry that is not a map, a report that is not a map.
    const std::vector<Json> bad = {
        report({video({{"r_frame_rate", "0/0"}}), audio()}),
        report({video({{"r_frame_rate", "1/2/3"}}), audio()}),
        report({video({{"duration", "N/A"}}), audio()}),
        report({video({{"nb_frames", "N/A"}}), audio()}),
        report({video({{"width", "wide"}}), audio()}),
        report({42, video()}),
        Json::array(),
    };
    for (const Json& r : bad)
        EXPECT_ANY_THROW(build(r)) << r.dump();
    // The fallback holds only these seven keys. It has no width, height or first_is_key, so code
    // that may receive it must read those with a default.
    EXPECT_EQ(_probe_fallback(), (Json{{"fps", 25.0}, {"frames", 0}, {"duration", 0}, {"audio_duration", 0},
                                       {"audio_codec", ""}, {"sample_rate", 0}, {"channels", 0}}));
}

// An absent stream is not an error: its fields take zero or empty values and the record is still
// built.
TEST(ProbeReport, MissingStreams)
{
    const ProbeInfo no_audio = build(report({video()}));
    EXPECT_EQ(no_audio["audio_duration"], 0.0);
    EXPECT_EQ(no_audio["audio_codec"], "");
    EXPECT_EQ(no_audio["audio_profile"], "");
    EXPECT_EQ(no_audio["sample_rate"], 0);
    EXPECT_EQ(no_audio["channels"], 0);

    // No video: nominal 25, no size, no codec; the first packet of any stream
    // decides the key flag.
    const ProbeInfo no_video = build(report({audio()}, {{"duration", "3.0"}},
                                            Json::array({{{"stream_index", 1}, {"flags", "___"}}})));
    // With no video stream to state a duration, the 3.0 further down comes from the container.
    EXPECT_EQ(no_video["fps"], 25.0);
    EXPECT_EQ(no_video["width"], 0);
    EXPECT_EQ(no_video["height"], 0);
    EXPECT_EQ(no_video["codec"], "");
    EXPECT_EQ(no_video["duration"], 3.0);
    EXPECT_EQ(no_video["first_is_key"], false);
    EXPECT_TRUE(no_video["level"].is_null());

    // An object without streams: a record with nothing in it but the container.
    const ProbeInfo empty = build(Json::object());
    // An empty object is accepted, unlike the empty array in the test above, which throws.
    EXPECT_EQ(empty["width"], 0);
    EXPECT_EQ(empty["duration"], 0.0);
}

// The flag has three states, null meaning that the packets do not tell. Missing or empty flags on
// the first video packet give null, and the search does not move on to a later packet that has
// them. Audio packets alone also give null here, because the report does have a video stream;
// without one, the first packet of any stream would decide.
TEST(ProbeReport, FirstPacketOfTheVideoStreamDecidesTheKeyFlag)
{
    struct Case {
        Json packets;
        // A nullptr here is JSON null, the unknown state, and does not compare equal to false.
        Json want;
    } cases[] = {
        {Json::array({{{"stream_index", 1}, {"flags", "K_"}}, {{"stream_index", 0}, {"flags", "K__"}}}), true},
        {Json::array({{{"stream_index", 1}, {"flags", "K_"}}, {{"stream_index", 0}, {"flags", "___"}}}), false},
        // the first video packet decides, later ones are not looked at
        {Json::array({{{"stream_index", 0}, {"flags", "__"}}, {{"stream_index", 0}, {"flags", "K_"}}}), false},
        {Json::array({{{"stream_index", 0}}}), nullptr},
        {Json::array({{{"stream_index", 0}, {"flags", ""}}, {{"stream_index", 0}, {"flags", "K_"}}}), nullptr},
        {Json::array({{{"stream_index", 1}, {"flags", "K_"}}}), nullptr},
        {Json::array({7, {{"stream_index", 0}, {"flags", "K_"}}}), nullptr},  // a bad packet: unknown
        {Json::array(), nullptr},
    };
    for (const Case& c : cases) {
        const ProbeInfo p = build(report({video(), audio()}, {{"duration", "10"}}, c.packets));
        EXPECT_EQ(p["first_is_key"], c.want) << c.packets.dump();
    }
}
