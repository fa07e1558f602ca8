// Picture and sound together on the re-encoding roads: clips whose flash and
// beep come together every 2 s, cut the ways operators' clips come cut (a
// stream copy seeking after its input, a picture a little later than its
// sound, a sound whose edit list hides its first moments, a sound that runs
// on past the picture or stops before it, a picture turned by its display
// matrix), each made into one output by a 压体积 card and by "final" cards
// (with and without a rate change). Every output is measured as a player
// presents it: its length, how far its picture lags its sound at every
// mark, against the clip as it plays, and where each frame shows its flash.
#include "engine/mix_engine/worker/mix_worker.h"

#include "engine/dedup_engine/variation/default_params.h"
#include "real_media_support.h"
#include "support/av_marks.h"
#include "support/tool_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

// A card's road: the worker's mode, its compress switch, and how it scales
// time (the picture's rate change and the share of frames its drops keep;
// the "final" set here has them fixed, so that the scale is known).
struct Road {
    const char* label;
    const char* mode;
    bool compress;
    double scale;      // output seconds per clip second
    int drop_frames;   // frames a mark may move by where frames are dropped
};

constexpr double kRate = 1.03;
constexpr double kTempo = 1.04;
constexpr int kDropStep = 6;

const Road kCompress{"压体积", "direct", true, 1.0, 0};
const Road kFinal{"final, rate and frame drops", "final", false, kRate * (kDropStep - 1) / kDropStep, 1};
const Road kFinalTempo{"final, a fixed rate of 1.04", "final", false, kTempo, 0};
const Road kFinalPlain{"final, without a rate change", "final", false, 1.0, 0};
const Road kRoads[] = {kCompress, kFinal, kFinalTempo, kFinalPlain};

Json final_params(const Road& road)
{
    if (road.drop_frames == 0)
        return dedup::build_params({{"rate_min", road.scale}, {"rate_max", road.scale}, {"min_step", 0},
                                    {"max_step", 0}, {"encoder", "libx264"}});
    return dedup::build_params({{"rate_min", kRate}, {"rate_max", kRate}, {"min_step", kDropStep},
                                {"max_step", kDropStep}, {"encoder", "libx264"}});
}

// A marked clip turned by its display matrix only (a copying pass writes it).
ClipSpec turned(double duration, int rotation, bool landscape)
{
    ClipSpec s = marked_spec(duration);
    if (landscape)
        std::swap(s.width, s.height);
    s.rotation = rotation;
    return s;
}

// A marked clip at 60 fps, a key frame at each mark as at 30.
ClipSpec at_60(double duration)
{
    ClipSpec s = marked_spec(duration);
    s.fps = "60";
    s.gop = 120;
    return s;
}

// The mean of the clips' lengths as they play.
double mean_length(const std::vector<AvMarks>& clips)
{
    double sum = 0;
    for (const AvMarks& m : clips)
        sum += m.length();
    return clips.empty() ? 0.0 : sum / double(clips.size());
}

// The corner where most frames of a file show its flash, as a player shows it.
Corner flash_corner(const std::vector<int>& seen)
{
    if (seen.size() != 4)
        return Corner::top_left;
    return Corner(std::max_element(seen.begin(), seen.end()) - seen.begin());
}

// The clips of the table, cut from marked clips of 2, 4 and 20 s.
const MarkedClip kClips[] = {
    {"plain 4 s", marked_spec(4.0)},
    {"plain 4 s at 60 fps", at_60(4.0)},
    {"output seeking with copy, 4 s", marked_spec(4.0), MarkCut::output_seek, 0.5},
    {"output seeking with copy, 20 s", marked_spec(20.0), MarkCut::output_seek, 0.5},
    {"picture 2 frames after its sound, 2 s", marked_spec(2.0), MarkCut::picture_delay, 2.0 / 30.0},
    {"sound lead of 0.17 s hidden by its edit list", marked_spec(4.0), MarkCut::sound_lead, 0.17},
    {"sound lead of 0.5 s hidden by its edit list", marked_spec(4.0), MarkCut::sound_lead, 0.5},
    {"sound running 0.5 s past its last frame", marked_spec(4.0), MarkCut::sound_longer, 0.5},
    {"sound ending 0.5 s before its picture", marked_spec(4.0), MarkCut::sound_shorter, 0.5},
    {"a standard clip tagged 180°", turned(4.0, 180, false)},
    {"a landscape clip tagged 90°", turned(4.0, 90, true)},
    {"a landscape clip tagged 270°", turned(4.0, 270, true)},
};

class AvSync : public RealMediaRunTest {
protected:
    // What the roads make, not when the program gives up on a tool: a loaded
    // machine starves its children below normal priority.
    const ToolTimeoutFloor tool_floor_;

    // One card, one track per clip, one output: the clips joined in order,
    // waited for as long as clips of `seconds` each may take.
    QStringList run_card(const Road& road, const QStringList& clips, double seconds)
    {
        Json tracks = Json::array();
        for (int i = 0; i < clips.size(); ++i) {
            const QString name = QStringLiteral("t%1").arg(i);
            const QString clip = src_.write(name + "/c.mp4", read_all(clips[i]));
            tracks.push_back(Json{{"name", u8(name)}, {"path", u8(src_.file(name))},
                                  {"clips", Json::array({u8(clip)})}, {"count", 1}});
        }
        MixWorkerOptions o;
        o.dedup_mode = road.mode;
        o.compress = road.compress;
        o.record_use = false;
        o.parallel = 1;
        o.dedup_params = QString(road.mode) == "final" ? Json{{"final", final_params(road)}} : Json();
        o.param_cache = Json::object();
        // Each run its own output folder: nothing of an earlier run is in it.
        MixWorker w(tracks, 1, outs_.file(QStringLiteral("out%1").arg(++runs_)), std::move(o));
        Recorder rec(w);
        run_worker(w, media_limit({double(clips.size()), seconds}));
        EXPECT_EQ(rec.count("error"), 0) << rec.error().toStdString();
        // What the operator reads of a failed output: the status lines and the failure log.
        statuses_ = rec.statuses() << QString::fromUtf8(read_all(base_.file("dedup_error.log")));
        return rec.finished();
    }

    // The output against its clips as they play, mark by mark; the flashes
    // read in `corner`, where the clips show them.
    void expect_in_step(const Road& road, const QString& out, const std::vector<AvMarks>& clips,
                        Corner corner = Corner::top_left)
    {
        const std::optional<AvMarks> got = measure_marks(out, corner);
        ASSERT_TRUE(got);
        ovx::test::expect_in_step(*got, clips, road.scale, road.drop_frames);
    }

    // Every frame that shows a flash shows it in the corner where its clip
    // shows it (`want`: per corner, the clips' flash frames).
    static void expect_turned_as_shown(const Road& road, const QString& out, const std::vector<int>& want)
    {
        const std::vector<int> got = flash_corners(out);
        ASSERT_EQ(got.size(), 4u);
        // A flash lasts three frames; a drop step of kDropStep takes at most one of them.
        const double keep = road.drop_frames ? 2.0 / 3.0 : 1.0;
        for (std::size_t c = 0; c < 4; ++c) {
            if (want[c] == 0)
                EXPECT_EQ(got[c], 0) << "flash frames in corner " << c;
            else
                EXPECT_GE(got[c], int(std::floor(want[c] * keep)) - 1) << "flash frames in corner " << c;
        }
    }

    ScopedBaseDir base_;  // the stores and logs of the runs
    TempDir src_;
    TempDir outs_;
    QStringList statuses_;
    int runs_ = 0;
};

class AvSyncClips : public AvSync, public ::testing::WithParamInterface<MarkedClip> {};

}  // namespace

TEST_P(AvSyncClips, EachCardPublishesTheClipAsItPlays)
{
    const QString clip = make_marked_clip(GetParam());
    ASSERT_FALSE(clip.isEmpty());
    const std::vector<int> shown = flash_corners(clip);
    const Corner corner = flash_corner(shown);
    const std::optional<AvMarks> as_played = measure_marks(clip, corner);
    ASSERT_TRUE(as_played);
    ASSERT_FALSE(mark_offsets(*as_played).empty());
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.label);
        const QStringList made = run_card(road, {clip}, as_played->length());
        ASSERT_EQ(made.size(), 1) << statuses_.join('\n').toStdString();
        expect_in_step(road, made[0], {*as_played}, corner);
        expect_turned_as_shown(road, made[0], shown);
    }
}

INSTANTIATE_TEST_SUITE_P(CutClips, AvSyncClips, ::testing::ValuesIn(kClips));

// All the cut clips in one combination: each clip's marks keep their place
// after the ones before it.
TEST_F(AvSync, ACombinationOfCutClipsKeepsEveryClipInStep)
{
    QStringList clips;
    std::vector<AvMarks> as_played;
    for (const int i : {3, 1, 4, 0}) {
        clips << make_marked_clip(kClips[i]);
        const std::optional<AvMarks> m = measure_marks(clips.back());
        ASSERT_TRUE(m);
        as_played.push_back(*m);
    }
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.label);
        const QStringList made = run_card(road, clips, mean_length(as_played));
        ASSERT_EQ(made.size(), 1) << statuses_.join('\n').toStdString();
        expect_in_step(road, made[0], as_played);
    }
}

// A phone's two cameras: clips tagged 90° and 270° joined into one output,
// every flash where each clip shows it (one clip's in one corner, the
// other's in the opposite one); and sounds that outlast or fall short of
// their pictures beside each other, each clip keeping its played length.
TEST_F(AvSync, TurnedAndUnevenClipsTogether)
{
    const QString a = make_marked_clip({"tagged 90°", turned(4.0, 90, true)});
    const QString b = make_marked_clip({"tagged 270°", turned(4.0, 270, true)});
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    std::vector<int> want = flash_corners(a);
    const std::vector<int> other = flash_corners(b);
    ASSERT_EQ(want.size(), 4u);
    ASSERT_EQ(other.size(), 4u);
    ASSERT_NE(flash_corner(want), flash_corner(other));
    for (std::size_t c = 0; c < 4; ++c)
        want[c] += other[c];
    QStringList uneven;
    std::vector<AvMarks> as_played;
    for (const int i : {6, 7, 0}) {
        uneven << make_marked_clip(kClips[i]);
        const std::optional<AvMarks> m = measure_marks(uneven.back());
        ASSERT_TRUE(m);
        as_played.push_back(*m);
    }
    for (const Road& road : {kCompress, kFinalTempo}) {
        SCOPED_TRACE(road.label);
        const QStringList made = run_card(road, {a, b}, 4.0);
        ASSERT_EQ(made.size(), 1) << statuses_.join('\n').toStdString();
        expect_turned_as_shown(road, made[0], want);
        const QStringList joined = run_card(road, uneven, mean_length(as_played));
        ASSERT_EQ(joined.size(), 1) << statuses_.join('\n').toStdString();
        expect_in_step(road, joined[0], as_played);
    }
}

// A join whose output came out of step (its checks noted the drift and
// refused it) publishes nothing; the failure log tells the operator why:
// lengths apart, or tracks that start apart (said only then).
TEST_F(AvSync, AnOutputOutOfStepIsNotPublishedAndTheLogSaysWhy)
{
    struct Case {
        TrackDrift drift;
        const char* words;
    };
    const Case cases[] = {
        {TrackDrift{19.5, 19.03, 19.5, 19.5},
         "出片失败 音画: tag_0001.mp4 — 成片画面 19.50 秒、声音 19.03 秒（应为 19.50 / 19.50 秒），音画对不上，已丢弃"},
        {TrackDrift{4.0, 4.0, 4.0, 4.0, 0.1, 0.0},
         "出片失败 音画: tag_0001.mp4 — 成片画面从 0.100 秒起、声音从 0.000 秒起，画面 4.00 秒、声音 4.00 秒（应为 4.00 / "
         "4.00 秒），音画对不上，已丢弃"},
    };
    for (const Case& c : cases) {
        TempDir root;
        MixWorkerOptions o;
        o.parallel = 1;
        o.batch_tag = "tag";
        o.dedup_mode = "direct";
        o.compress = true;
        o.record_use = false;
        StubTools tools;
        tools.join_hook = [&c](const JoinCall&, int) {
            track_drift_set(c.drift);
            return false;
        };
        MixWorker w(clip_tracks(root, {1}), 1, root.file("out"), o);
        w.set_seams(tools.seams());
        Recorder rec(w);
        run_worker(w);
        EXPECT_TRUE(rec.finished().isEmpty());
        EXPECT_TRUE(QDir(root.file("out")).entryList({"*.mp4"}).isEmpty());
        const QString log = QString::fromUtf8(read_all(base_.file("dedup_error.log")));
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.words))) << log.toStdString();
    }
}
