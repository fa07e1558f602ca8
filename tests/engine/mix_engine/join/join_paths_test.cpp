// Which road a join takes for which clips, with the real ffmpeg behind a
// recording stand-in: stream copy and its checks, the list-layout and
// per-clip re-encodes, the music pass and its fallback. Every output is
// checked as the worker checks it before publishing.

#include "join_support.h"

#include "engine/mp4_probe/mp4_probe.h"

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

// The kind of each ffmpeg run, from its arguments.
QStringList runs_of(const StubFfmpeg& stub)
{
    QStringList kinds;
    for (const auto& c : stub.calls()) {
        const QStringList& a = c.args;
        if (a.contains("0:v:0"))
            kinds << "bitrate";
        else if (a.contains("-stream_loop") && c.arg_after("-c:v") == "copy")
            kinds << "music";
        else if (c.arg_after("-c") == "copy")
            kinds << "copy";
        else if (a.contains("-filter_complex"))
            kinds << "graph";
        else if (a.contains("-vf") && a.contains("concat"))
            kinds << "list";
        else
            kinds << a.join(' ');
    }
    return kinds;
}

struct PathCase {
    const char* label;
    QStringList clips;
    Json bgm;
    bool allow_prep;
    QStringList runs;
    QString note;
    bool copied;  // the output's picture is the clips' own stream
};

ClipSpec with(ClipSpec s, const std::function<void(ClipSpec&)>& f)
{
    f(s);
    return s;
}

}  // namespace

class JoinPaths : public JoinTest {};

TEST_F(JoinPaths, DecisionTable)
{
    const QString good = join_clip();
    const QString big = join_clip(join_spec(240, 426));
    const QString at25 = join_clip(with(join_spec(), [](ClipSpec& s) { s.fps = "25"; }));
    const QString silent = join_clip(with(join_spec(), [](ClipSpec& s) { s.audio_tracks = 0; }));
    const QString interlaced = join_clip(with(join_spec(), [](ClipSpec& s) { s.interlaced = true; }));
    const QString low = join_clip(with(join_spec(), [](ClipSpec& s) {
        s.extra_args = {"-vf", "noise=alls=40:allf=t+u", "-b:v", "500k", "-maxrate", "500k", "-bufsize", "500k"};
    }));
    const QString wide_px = join_clip(join_spec(180, 320, 1.0, ",setsar=4/3"));
    const QString music = music_file(3.0);
    const Json mix{{"path", u8(music)}};
    const Json replace{{"path", u8(music)}, {"replace", true}, {"volume", 0.5}};

    const std::vector<PathCase> cases = {
        {"compatible clips: stream copy", {good, good}, Json(), true, {"copy"}, "", true},
        {"different sizes: per-clip re-encode", {good, big}, Json(), true, {"graph"}, "", false},
        {"a clip at 25 fps", {good, at25}, Json(), true, {"graph"}, "", false},
        {"first frame not a key frame: list re-encode", {open_gop_clip(), non_key_clip()}, Json(), true, {"list"}, "",
         false},
        {"a clip without sound", {good, silent}, Json(), true, {"graph"}, "", false},
        {"interlaced, copy only: re-encoded all the same", {interlaced, interlaced}, Json(), false, {"graph"}, "", false},
        {"low bit rate, copy only: re-encoded all the same", {low, low}, Json(), false, {"graph"}, "", false},
        {"copy fails its checks (4:3 pixels)", {wide_px, wide_px}, Json(), true, {"copy", "list"}, COPY_CHECK_FAILED_NOTE,
         false},
        {"music mixed over a copy join", {good, good}, mix, true, {"music"}, "", true},
        {"music replacing the sound over a copy join", {good, good}, replace, true, {"music"}, "", true},
        {"music pass fails (no sound to mix): final encode", {silent, silent}, mix, true, {"music", "graph"}, "", false},
        {"music over clips of two sizes: final encode only", {good, big}, mix, true, {"graph"}, "", false},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.label);
        StubFfmpeg stub;
        TempDir dir;
        const QString out = dir.file("out.mp4");
        copy_note_set("left over");
        ASSERT_TRUE(_concat_videos(c.clips, out, Json(), c.bgm, {}, false, c.allow_prep));
        EXPECT_EQ(runs_of(stub), c.runs);
        EXPECT_EQ(copy_note_take(), c.note);
        EXPECT_TRUE(dedup::verify_video(out));
        EXPECT_TRUE(scratch_now().isEmpty());
        const Json pd = dedup::probe_video(out);
        EXPECT_EQ(pd.value("width", 0), 180);
        EXPECT_EQ(pd.value("height", 0), 320);
        EXPECT_EQ(pd.value("sar", std::string()), "1:1");
        EXPECT_NE(pd.value("audio_codec", std::string()), "");
        EXPECT_EQ(dedup::avcc_hash(out) == dedup::avcc_hash(c.clips[0]), c.copied);
        EXPECT_GE(pd.value("bit_rate", 0LL), MIN_VIDEO_BITRATE);
        if (c.runs == QStringList{"copy"}) {
            // The output check reads a copy join from its boxes, without ffprobe.
            EXPECT_TRUE(mp4::to_dedup_dict(out).has_value());
        }
    }
}

// The output rate: 60 only when every clip runs at 60.
TEST_F(JoinPaths, SixtyFramesPerSecondOnlyWhenEveryClipHasThem)
{
    const QString at60 = join_clip(with(join_spec(), [](ClipSpec& s) { s.fps = "60"; }));
    TempDir dir;
    ASSERT_TRUE(_concat_videos({at60, at60}, dir.file("a.mp4"), Json(), Json(), {}, true));
    EXPECT_NEAR(dedup::probe_video(dir.file("a.mp4")).value("avg_fps", 0.0), 60.0, 0.1);
    ASSERT_TRUE(_concat_videos({at60, join_clip()}, dir.file("b.mp4"), Json(), Json(), {}, true));
    EXPECT_NEAR(dedup::probe_video(dir.file("b.mp4")).value("avg_fps", 0.0), 30.0, 0.1);
}

// A clip path with an apostrophe and a backslash (both ordinary file-name
// characters here) joins by stream copy through the list.
TEST_F(JoinPaths, ListQuotingReachesTheFiles)
{
    TempDir dir;
    const QString odd = dir.file("it's a \\ clip.mp4");
    ASSERT_TRUE(QFile::copy(join_clip(), odd));
    StubFfmpeg stub;
    ASSERT_TRUE(_concat_videos({odd, join_clip()}, dir.file("out.mp4")));
    EXPECT_EQ(runs_of(stub), QStringList{"copy"});
    EXPECT_EQ(dedup::probe_video(dir.file("out.mp4")).value("frames", 0), 60);
}
