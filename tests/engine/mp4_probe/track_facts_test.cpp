// The video track's own word about itself, on clips made by ffmpeg: the
// rotation players apply, frames shown out of decoding order, the level.
#include "engine/mp4_probe/track_facts.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

TEST(TrackFacts, ReadFromRealClips)
{
    struct Case {
        const char* what;
        ClipSpec spec;
        int rotation;
        bool reordered;
        double level;  // 0: not looked at
    };
    const Case cases[] = {
        {"no B-frames", clip_spec(1.0, [](ClipSpec& s) { s.bframes = 0; }), 0, false, 0},
        {"B-frames", clip_spec(1.0, [](ClipSpec& s) { s.bframes = 2; }), 0, true, 0},
        {"stored landscape, turned a quarter",
         clip_spec(1.0, [](ClipSpec& s) {
             s.width = 284;
             s.height = 160;
             s.bframes = 0;
             s.rotation = 90;
         }),
         270, false, 0},  // the reader's clockwise turn (ffprobe: 90 counter-clockwise)
        {"level 5.1", clip_spec(1.0, [](ClipSpec& s) {
             s.bframes = 0;
             s.extra_args = {"-level", "5.1"};
         }),
         0, false, 5.1},
    };
    for (const Case& c : cases) {
        const QString path = make_clip(c.spec);
        ASSERT_FALSE(path.isEmpty()) << c.what;
        const auto f = mp4::read_track_facts(path);
        ASSERT_TRUE(f) << c.what;
        EXPECT_EQ(f->rotation, c.rotation) << c.what;
        EXPECT_EQ(f->reordered, c.reordered) << c.what;
        ASSERT_TRUE(f->level) << c.what;
        if (c.level != 0) {
            EXPECT_DOUBLE_EQ(*f->level, c.level) << c.what;
        }
    }

    // Nothing for what the reader does not walk.
    EXPECT_FALSE(mp4::read_track_facts(make_clip(clip_spec(1.0, [](ClipSpec& s) { s.container = "mkv"; }))));
    TempDir d;
    EXPECT_FALSE(mp4::read_track_facts(d.file("gone.mp4")));
    EXPECT_FALSE(mp4::read_track_facts(d.write("junk.mp4", QByteArray(4000, 'j'))));
}

// How many frames a decoder holds back (what ffprobe reads as has_b_frames)
// and where the picture and the sound come among the tracks.
TEST(TrackFacts, ReorderDepthAndTrackPositions)
{
    struct Case {
        const char* what;
        ClipSpec spec;
        int depth, video, audio;
    };
    const Case cases[] = {
        {"no B-frames", clip_spec(1.0, [](ClipSpec& s) { s.bframes = 0; }), 0, 0, 1},
        {"one B-frame", clip_spec(1.0, [](ClipSpec& s) { s.bframes = 1; }), 1, 0, 1},
        {"two B-frames, a pyramid", clip_spec(1.0, [](ClipSpec& s) { s.bframes = 2; }), 2, 0, 1},
        {"three B-frames", clip_spec(1.0, [](ClipSpec& s) { s.bframes = 3; }), 2, 0, 1},
        {"no sound", clip_spec(1.0, [](ClipSpec& s) { s.audio_tracks = 0; }), 2, 0, -1},
        {"the sound stored first", clip_spec(1.0, [](ClipSpec& s) {
             s.bframes = 0;
             s.audio_first = true;
         }),
         0, 1, 0},
    };
    for (const Case& c : cases) {
        const QString path = make_clip(c.spec);
        ASSERT_FALSE(path.isEmpty()) << c.what;
        const auto f = mp4::read_track_facts(path);
        ASSERT_TRUE(f) << c.what;
        EXPECT_EQ(f->reorder_depth, c.depth) << c.what;
        EXPECT_EQ(f->video_track, c.video) << c.what;
        EXPECT_EQ(f->audio_track, c.audio) << c.what;
        // The same count as ffprobe gives.
        const auto report = json_parse(ffprobe_json(path));
        ASSERT_TRUE(report) << c.what;
        EXPECT_EQ(report_stream(*report, "video").value("has_b_frames", -1), c.depth) << c.what;
    }
}
