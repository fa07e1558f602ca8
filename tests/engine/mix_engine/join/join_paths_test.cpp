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

// The clips and music of the cases, made (once per build tree) when a case
// runs.
enum class Clip { Good, Big, At25, Silent, Interlaced, Low, WidePixels, OpenGop, NonKey };
enum class Music { None, Mix, Replace };

ClipSpec with(ClipSpec s, const std::function<void(ClipSpec&)>& f)
{
    f(s);
    return s;
}

QString clip_of(Clip c)
{
    switch (c) {
    case Clip::Good:
        return join_clip();
    case Clip::Big:
        return join_clip(join_spec(240, 426));
    case Clip::At25:
        return join_clip(with(join_spec(), [](ClipSpec& s) { s.fps = "25"; }));
    case Clip::Silent:
        return join_clip(with(join_spec(), [](ClipSpec& s) { s.audio_tracks = 0; }));
    case Clip::Interlaced:
        return join_clip(with(join_spec(), [](ClipSpec& s) { s.interlaced = true; }));
    case Clip::Low:
        return join_clip(with(join_spec(), [](ClipSpec& s) {
            s.extra_args = {"-vf", "noise=alls=40:allf=t+u", "-b:v", "500k", "-maxrate", "500k", "-bufsize", "500k"};
        }));
    case Clip::WidePixels:
        return join_clip(join_spec(180, 320, 1.0, ",setsar=4/3"));
    case Clip::OpenGop:
        return open_gop_clip();
    case Clip::NonKey:
        return non_key_clip();
    }
    return {};
}

Json music_of(Music m)
{
    if (m == Music::None)
        return Json();
    Json bgm{{"path", u8(music_file(3.0))}};
    if (m == Music::Replace) {
        bgm["replace"] = true;
        bgm["volume"] = 0.5;
    }
    return bgm;
}

struct PathCase {
    const char* name;  // the case's test name
    std::vector<Clip> clips;
    Music bgm;
    bool allow_prep;
    std::vector<const char*> runs;
    bool copy_check_note;  // the join leaves COPY_CHECK_FAILED_NOTE
    bool copied;           // the output's picture is the clips' own stream
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

// Which road a join takes for which clips: one case a test, so that each runs
// in a process of its own.
const PathCase kPathCases[] = {
    {"CompatibleClipsStreamCopy", {Clip::Good, Clip::Good}, Music::None, true, {"copy"}, false, true},
    {"DifferentSizesPerClipReEncode", {Clip::Good, Clip::Big}, Music::None, true, {"graph"}, false, false},
    {"AClipAt25Fps", {Clip::Good, Clip::At25}, Music::None, true, {"graph"}, false, false},
    // The clip whose first frame is no key frame is a stream-copy cut that
    // keeps frames it does not play: re-encoded clip by clip, which plays
    // what its edit list shows.
    {"FirstFrameNotAKeyFrameCutByCopyReEncode", {Clip::OpenGop, Clip::NonKey}, Music::None, true, {"graph"}, false,
     false},
    {"AClipWithoutSound", {Clip::Good, Clip::Silent}, Music::None, true, {"graph"}, false, false},
    {"InterlacedCopyOnlyReEncodedAllTheSame", {Clip::Interlaced, Clip::Interlaced}, Music::None, false, {"graph"},
     false, false},
    {"LowBitRateCopyOnlyReEncodedAllTheSame", {Clip::Low, Clip::Low}, Music::None, false, {"graph"}, false, false},
    {"CopyFailsItsChecksOnNonSquarePixels", {Clip::WidePixels, Clip::WidePixels}, Music::None, true, {"copy", "list"},
     true, false},
    {"MusicMixedOverACopyJoin", {Clip::Good, Clip::Good}, Music::Mix, true, {"music"}, false, true},
    {"MusicReplacingTheSoundOverACopyJoin", {Clip::Good, Clip::Good}, Music::Replace, true, {"music"}, false, true},
    {"MusicPassFailsWithoutSoundFinalEncode", {Clip::Silent, Clip::Silent}, Music::Mix, true, {"music", "graph"},
     false, false},
    {"MusicOverClipsOfTwoSizesFinalEncodeOnly", {Clip::Good, Clip::Big}, Music::Mix, true, {"graph"}, false, false},
};

}  // namespace

class JoinPaths : public JoinTest {};

class JoinPathCase : public JoinTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(JoinPathCase, TakesItsRoadAndGivesACheckedOutput)
{
    const PathCase& c = GetParam();
    QStringList clips;
    for (Clip k : c.clips)
        clips << clip_of(k);
    QStringList want_runs;
    for (const char* r : c.runs)
        want_runs << QString::fromLatin1(r);
    StubFfmpeg stub;
    TempDir dir;
    const QString out = dir.file("out.mp4");
    copy_note_set("left over");
    ASSERT_TRUE(_concat_videos(clips, out, Json(), music_of(c.bgm), {}, false, c.allow_prep));
    EXPECT_EQ(runs_of(stub), want_runs);
    EXPECT_EQ(copy_note_take(), c.copy_check_note ? COPY_CHECK_FAILED_NOTE : QString());
    EXPECT_TRUE(dedup::verify_video(out));
    EXPECT_TRUE(scratch_now().isEmpty());
    const Json pd = dedup::probe_video(out);
    EXPECT_EQ(pd.value("width", 0), 180);
    EXPECT_EQ(pd.value("height", 0), 320);
    EXPECT_EQ(pd.value("sar", std::string()), "1:1");
    EXPECT_NE(pd.value("audio_codec", std::string()), "");
    EXPECT_EQ(dedup::avcc_hash(out) == dedup::avcc_hash(clips[0]), c.copied);
    EXPECT_GE(pd.value("bit_rate", 0LL), MIN_VIDEO_BITRATE);
    if (want_runs == QStringList{"copy"}) {
        // The output check reads a copy join from its boxes, without ffprobe.
        EXPECT_TRUE(mp4::to_dedup_dict(out).has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(DecisionTable, JoinPathCase, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& i) { return std::string(i.param.name); });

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
