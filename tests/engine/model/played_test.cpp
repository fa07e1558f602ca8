// A clip's facts as played: where it starts, each length from there, where a
// road's frame grid begins, and what holds less than its container states,
// read the same way from a probe record, an ffprobe report and a demux.
#include "engine/model/played.h"
#include "engine/model/probe.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::model;

namespace {

PlayedFacts tracks(double v0, double v1, double a0, double a1)
{
    PlayedFacts f;
    f.picture = {true, v0, v1};
    f.sound = {a1 > 0, a0, a1};
    return f;
}

}  // namespace

TEST(PlayedFacts, EachLengthFromWhereTheClipStarts)
{
    struct Case {
        const char* what;
        PlayedFacts f;
        double start, picture, sound, length, uncovered, grid30;
        long long frames30;
    };
    const Case cases[] = {
        {"on the clock's zero", tracks(0, 3, 0, 3), 0, 3, 3, 3, 0, 0, 90},
        {"a live recording at 100 s, the sound first by a coder's frame", tracks(100, 103, 99.977, 103.0), 99.977, 3.023,
         3.023, 3.023, 0.023, 100 - 1.0 / 30, 91},
        {"the picture 0.4 s after the sound on the clock's zero", tracks(0.423, 3.423, 0, 3.041), 0, 3.423, 3.041, 3.423,
         0.423, 0.423 - 13.0 / 30, 103},
        {"the sound after the picture", tracks(0, 3, 0.5, 3), 0, 3, 3, 3, 0, 0, 90},
        {"a sound that runs on", tracks(0, 3, 0, 4), 0, 3, 4, 4, 1, 0, 90},
        {"no sound", tracks(2, 5, 0, 0), 2, 3, 0, 3, 0, 2, 90},
        {"a picture whose end is unknown", tracks(0, 0, 0, 3), 0, 0, 3, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.f.start(), c.start, 1e-9);
        EXPECT_NEAR(c.f.picture_plays(), c.picture, 1e-9);
        EXPECT_NEAR(c.f.sound_plays(), c.sound, 1e-9);
        EXPECT_NEAR(c.f.length(), c.length, 1e-9);
        EXPECT_NEAR(c.f.uncovered(), c.uncovered, 1e-9);
        EXPECT_NEAR(c.f.grid_start(30), c.grid30, 1e-9);
        EXPECT_EQ(c.f.played_frames(30), c.frames30);
    }
    // A sound that runs on past a frame and a coded frame holds the last picture.
    EXPECT_EQ(tracks(0, 3, 0, 4).frames_with_sound(30), 120);
    EXPECT_EQ(tracks(0, 3, 0, 3.05).frames_with_sound(30), 90);
}

TEST(PlayedFacts, AFileThatHoldsLessThanItStates)
{
    struct Case {
        const char* what;
        double have;
        double stated;
        bool cut;
        bool less;
    };
    // On a millisecond clock with AAC at 44.1 kHz, at 30 fps: two ticks and
    // the longer of a frame and a coded sound frame, at any length.
    const Case cases[] = {
        {"states nothing", 3.0, 0, false, false},
        {"states what it holds", 3.0, 3.0, false, false},
        {"within a closing frame", 3.0, 3.035, false, false},
        {"just past it", 3.0, 3.037, false, true},
        {"a half copy", 3.0, 6.0, false, true},
        {"12 s copied to 99 %", 11.88, 12.0, false, true},
        {"an hour copied to 98 %", 3528.0, 3600.0, false, true},
        {"an hour that holds all it states", 3599.97, 3600.0, false, false},
        {"its data runs past its end", 3.0, 0, true, true},
    };
    for (const Case& c : cases) {
        PlayedFacts f = tracks(0, c.have, 0, c.have);
        f.stated = c.stated;
        f.cut = c.cut;
        f.rounding = StatedRounding{clock_tick_of("1/1000"), sound_frame_of("aac", "LC", 44100)};
        EXPECT_EQ(f.holds_less(30), c.less) << c.what;
    }
    // What rounds a statement, as the record names it.
    EXPECT_NEAR(clock_tick_of("1/90000"), 1.0 / 90000, 1e-12);
    EXPECT_EQ(clock_tick_of(""), 0.0);
    EXPECT_EQ(clock_tick_of("1/0"), 0.0);
    EXPECT_NEAR(sound_frame_of("aac", "HE-AAC", 48000), 2048.0 / 48000, 1e-12);
    EXPECT_NEAR(sound_frame_of("mp3", "", 22050), 1152.0 / 22050, 1e-12);
    EXPECT_NEAR(sound_frame_of("opus", "", 48000), 0.020, 1e-12);
    EXPECT_NEAR(sound_frame_of("pcm_s16le", "", 0), 1024.0 / 44100, 1e-12);
    // A slow MP3 closes on a longer frame than a picture at 30 fps.
    EXPECT_NEAR(stated_slack(StatedRounding{0.001, 1152.0 / 22050}, 30), 0.002 + 1152.0 / 22050, 1e-12);
    EXPECT_NEAR(stated_slack(StatedRounding{}, 0), 0.002 + 1.0 / 24, 1e-12);
    // The probe record says so under its own keys, its rounding from its own fields.
    EXPECT_TRUE(ProbeView(Json{{"duration", 3.0}, {"fps", 30}, {"stated_duration", 7.4}}).holds_less());
    EXPECT_TRUE(ProbeView(Json{{"duration", 3.0}, {"fps", 30}, {"cut_short", true}}).holds_less());
    EXPECT_FALSE(ProbeView(Json{{"duration", 3.0}, {"fps", 30}}).holds_less());
    const Json mp3 = {{"duration", 3.0}, {"fps", 30},           {"time_base", "1/1000"}, {"audio_duration", 3.0},
                      {"audio_codec", "mp3"}, {"sample_rate", 22050}, {"stated_duration", 3.05}};
    EXPECT_FALSE(ProbeView(mp3).holds_less());
    EXPECT_NEAR(ProbeView(mp3).played().rounding.sound_frame_s, 1152.0 / 22050, 1e-12);
}

// Each container states its length on its own clock: Matroska from its
// zero, FLV from its first packet, MPEG-TS as an estimate nothing is held
// against.
TEST(PlayedFacts, AStatedLengthFromTheClipsStart)
{
    EXPECT_EQ(stated_clock_of("matroska,webm"), StatedClock::FromZero);
    EXPECT_EQ(stated_clock_of("flv"), StatedClock::FromStart);
    EXPECT_EQ(stated_clock_of("mpegts"), StatedClock::Estimated);
    EXPECT_NEAR(stated_from_start(107.4, StatedClock::FromZero, 99.977), 7.423, 1e-9);
    EXPECT_NEAR(stated_from_start(7.4, StatedClock::FromZero, -0.007), 7.4, 1e-9);  // the zero or before it: as stated
    EXPECT_NEAR(stated_from_start(7.467, StatedClock::FromStart, 99.977), 7.467, 1e-9);
    EXPECT_EQ(stated_from_start(3.0, StatedClock::Estimated, 1.4), 0.0);
    EXPECT_NEAR(stated_from_start(3.0, StatedClock::FromZero, 100.0), 3.0, 1e-9);  // ends before the start: a length

    // An ffprobe report: each stream from its start (else the format's), its
    // end from its last packets where they were read.
    const Json report = {{"format", {{"format_name", "matroska,webm"}, {"start_time", "0.000"}, {"duration", "7.423"}}},
                         {"streams", Json::array({Json{{"codec_type", "video"}, {"start_time", "0.023"}},
                                                  Json{{"codec_type", "audio"}, {"start_time", "0.000"}}})}};
    const PlayedFacts half = played_from_report(report, TrackEnds{3.689, 3.645});
    EXPECT_NEAR(half.start(), 0.0, 1e-9);
    EXPECT_NEAR(half.picture_plays(), 3.689, 1e-9);
    EXPECT_NEAR(half.stated, 7.423, 1e-9);
    EXPECT_TRUE(half.holds_less(30));
    EXPECT_FALSE(played_from_report(report, TrackEnds{7.423, 7.40}).holds_less(30));
    // ASF counts a picture's lead behind its sound once more in its statement.
    const Json asf = {{"format", {{"format_name", "asf"}, {"start_time", "0.000"}, {"duration", "7.092"}}},
                      {"streams", Json::array({Json{{"codec_type", "video"}, {"start_time", "0.046"}, {"time_base", "1/1000"}},
                                               Json{{"codec_type", "audio"}, {"start_time", "0.000"}}})}};
    EXPECT_NEAR(played_from_report(asf, TrackEnds{7.046, 7.012}).stated, 7.046, 1e-9);
    EXPECT_FALSE(played_from_report(asf, TrackEnds{7.046, 7.012}).holds_less(30));
    EXPECT_TRUE(played_from_report(asf, TrackEnds{6.912, 6.90}).holds_less(30));
    // The statement counts every track: a subtitle line to its end holds it.
    const PlayedFacts lined = played_from_report(report, TrackEnds{3.689, 3.645, 7.42});
    EXPECT_NEAR(lined.held(), 7.42, 1e-9);
    EXPECT_NEAR(lined.length(), 3.689, 1e-9);
    EXPECT_FALSE(lined.holds_less(30));
    EXPECT_TRUE(played_from_report(report, TrackEnds{3.689, 3.645, 4.0}).holds_less(30));

    // A demux: packets in file order, a B-frame's end counted where it is shown.
    const PacketSpans s = spans_from_packets("0,2.100,2.000,0.1\n0,2.000,2.100,0.1\n0,2.300,2.200,0.1\n1,1.977,N/A,0.5\n"
                                             "0,N/A,2.300,N/A\n2,0.500,N/A,9.5\n",
                                             0, 1);
    EXPECT_NEAR(s.others_end.value_or(0), 10.0, 1e-9);
    const PlayedFacts d = played_from_spans(s);
    EXPECT_NEAR(d.start(), 1.977, 1e-9);
    EXPECT_NEAR(d.picture.end, 2.4, 1e-9);
    EXPECT_NEAR(d.sound_plays(), 0.5, 1e-9);

    // Packets of a tick each (ffmpeg's reading of a copied phone clip): each
    // frame, the last included, is shown a frame period.
    const PlayedFacts ticks = played_from_spans(spans_from_packets(
        "0,2.900000,2.833333,0.001667\n0,2.966667,2.866667,0.001667\n0,2.933333,2.900000,0.001667\n", 0, -1, 1.0 / 30));
    EXPECT_NEAR(ticks.picture.end, 3.0, 1e-6);
    EXPECT_EQ(ticks.played_frames(30), 3);
}
