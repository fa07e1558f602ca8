// Whether a clip opens on a key frame: clips cut by stream copy at a key frame
// and between key frames, told apart by the probe's packet flags and by the
// first-frame test; the test's cache and its lenient answers.
#include "engine/dedup_engine/probe/probe.h"
#include "probe_fixtures.h"
#include "support/temp_dirs.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;
using namespace ovx::test;
using namespace ovx::test::probe;

namespace {

// 4 s at 25 fps with key frames exactly every 2 s and no B-frames, so a cut
// at 2 s opens on a key frame in decoding order too.
QString gop_source(const QString& vcodec)
{
    ClipSpec s;
    s.duration = 4.0;
    s.gop = 50;
    s.vcodec = vcodec;
    s.pix_fmt = "yuv420p";
    s.audio_tracks = 0;
    if (vcodec == "libx264") {
        s.preset = "ultrafast";
        s.extra_args = {"-sc_threshold", "0"};
    }
    return make_clip(s);
}

// A stream-copy cut starting at `at` seconds; -copyinkf keeps the non-key
// frames ahead of the next key frame, so a cut between key frames opens on one.
QString cut(const QString& src, const QString& at)
{
    return derived(src, "cut" + at, "mp4", [at](const QString& in, const QString& out) {
        return ffmpeg_to(in, {}, {"-ss", at, "-c", "copy", "-copyinkf"}, out);
    });
}

}  // namespace

TEST(ProbeKeyFrame, CutBetweenKeyFramesIsToldApartFromCutAtKeyFrame)
{
    const QString src = gop_source("libx264");
    const QString at_key = cut(src, "2");
    const QString between = cut(src, "1");
    ASSERT_FALSE(at_key.isEmpty());
    ASSERT_FALSE(between.isEmpty());
    probe_cache_clear();
    EXPECT_EQ(probe_video(at_key, true)["first_is_key"], true);
    EXPECT_EQ(probe_video(between, true)["first_is_key"], false);
}

TEST(ProbeKeyFrame, FirstFrameTestAnswersAndCachesDefiniteAnswers)
{
    _key_cache_clear_for_tests();
    TempDir dir;
    // Copies of the shared fixtures: a test process making the same fixture
    // at the same time replaces the shared file, and a file replaced is a new
    // file to the cache.
    auto own = [&](const QString& fixture, const char* name) {
        const QString copy = dir.file(name);
        EXPECT_TRUE(QFile::copy(fixture, copy)) << name;
        return copy;
    };
    // mpeg4's decoder shows the non-key frames of a cut; H.264's drops them
    // until its next key frame, which leaves the test with nothing to read.
    const QString mpeg4_between = own(cut(gop_source("mpeg4"), "1"), "mpeg4_between.mp4");
    const QString h264_at_key = own(cut(gop_source("libx264"), "2"), "h264_at_key.mp4");
    const QString h264_between = own(cut(gop_source("libx264"), "1"), "h264_between.mp4");
    ClipSpec audio_only;
    audio_only.vcodec = "";
    const QString no_video = own(make_clip(audio_only), "no_video.mp4");
    const QString missing = dir.file("gone.mp4");

    struct Case {
        const char* name;
        QString path;
        bool want;
        bool stored;  // definite answers only
        bool tool;    // ffprobe asked (the MP4 reader answers an MP4 that opens on an IDR picture)
    } cases[] = {
        {"h264 at key", h264_at_key, true, true, false},
        {"mpeg4 between keys", mpeg4_between, false, true, true},
        {"h264 between keys, no frame decoded", h264_between, true, false, true},
        {"no video stream", no_video, true, false, true},
        {"missing file", missing, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t cached = _key_cache_size();
        const auto runs = _ffprobe_runs().key_frame;
        EXPECT_EQ(first_frame_is_key(c.path), c.want);
        EXPECT_EQ(_ffprobe_runs().key_frame, runs + (c.tool ? 1 : 0));
        EXPECT_EQ(_key_cache_size(), cached + (c.stored ? 1 : 0));
        // Asked again: from the cache when stored, else measured again.
        EXPECT_EQ(first_frame_is_key(c.path), c.want);
        EXPECT_EQ(_ffprobe_runs().key_frame, runs + (c.tool ? (c.stored ? 1 : 2) : 0));
    }
}

TEST(ProbeKeyFrame, DeepProbeAsksTheFirstFrameTestOnlyWhenPacketsDoNotTell)
{
    const QString between = cut(gop_source("mpeg4"), "1");
    ASSERT_FALSE(between.isEmpty());
    _key_cache_clear_for_tests();
    const Json no_packets = {{"streams", {{{"index", 0}, {"codec_type", "video"}, {"width", 320}, {"height", 240},
                                           {"duration", "3.0"}}}}};
    const auto runs = _ffprobe_runs().key_frame;
    EXPECT_TRUE(_probe_from_report(no_packets, between, false, false)["first_is_key"].is_null());
    EXPECT_EQ(_ffprobe_runs().key_frame, runs);
    EXPECT_EQ(_probe_from_report(no_packets, between, true, false)["first_is_key"], false);
    EXPECT_EQ(_ffprobe_runs().key_frame, runs + 1);

    Json with_packets = no_packets;
    with_packets["packets"] = {{{"stream_index", 0}, {"flags", "K_"}}};
    EXPECT_EQ(_probe_from_report(with_packets, between, true, false)["first_is_key"], true);
    EXPECT_EQ(_ffprobe_runs().key_frame, runs + 1);
}
