// Picture and sound together on the re-encoding roads: clips whose flash and
// beep come together every 2 s, cut the ways operators' clips come cut (a
// stream copy seeking after its input, a picture a little later than its
// sound, a sound whose edit list hides its first moments), each made into one
// output by a 压体积 card and by a "final" card. Every output is measured
// as a player presents it: its length, and how far its picture lags its
// sound at every mark, against the clip as it plays.
#include "engine/mix_engine/worker/mix_worker.h"

#include "engine/dedup_engine/variation/default_params.h"
#include "real_media_support.h"
#include "support/av_marks.h"

#include <gtest/gtest.h>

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
constexpr int kDropStep = 6;

const Road kCompress{"压体积", "direct", true, 1.0, 0};
const Road kFinal{"final", "final", false, kRate * (kDropStep - 1) / kDropStep, 1};

Json final_params()
{
    return dedup::build_params({{"rate_min", kRate}, {"rate_max", kRate}, {"min_step", kDropStep},
                                {"max_step", kDropStep}, {"encoder", "libx264"}});
}

// The clips of the table, cut from marked clips of 2, 4 and 20 s.
const MarkedClip kClips[] = {
    {"plain 4 s", marked_spec(4.0)},
    {"output seeking with copy, 4 s", marked_spec(4.0), MarkCut::output_seek, 0.5},
    {"output seeking with copy, 20 s", marked_spec(20.0), MarkCut::output_seek, 0.5},
    {"picture 2 frames after its sound, 2 s", marked_spec(2.0), MarkCut::picture_delay, 2.0 / 30.0},
    {"sound lead of 0.17 s hidden by its edit list", marked_spec(4.0), MarkCut::sound_lead, 0.17},
    {"sound lead of 0.5 s hidden by its edit list", marked_spec(4.0), MarkCut::sound_lead, 0.5},
};

class AvSync : public RealMediaRunTest {
protected:
    // One card, one track per clip, one output: the clips joined in order.
    QStringList run_card(const Road& road, const QStringList& clips)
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
        o.dedup_params = QString(road.mode) == "final" ? Json{{"final", final_params()}} : Json();
        o.param_cache = Json::object();
        // Each run its own output folder: nothing of an earlier run is in it.
        MixWorker w(tracks, 1, outs_.file(QStringLiteral("out%1").arg(++runs_)), std::move(o));
        Recorder rec(w);
        run_worker(w, 300000);
        EXPECT_EQ(rec.count("error"), 0) << rec.error().toStdString();
        // What the operator reads of a failed output: the status lines and the failure log.
        statuses_ = rec.statuses() << QString::fromUtf8(read_all(base_.file("dedup_error.log")));
        return rec.finished();
    }

    // The output against its clips as they play, mark by mark.
    void expect_in_step(const Road& road, const QString& out, const std::vector<AvMarks>& clips)
    {
        const std::optional<AvMarks> got = measure_marks(out);
        ASSERT_TRUE(got);
        const double frame = got->frame > 0 ? got->frame : 1.0 / 30.0;
        double want_len = 0.0;
        std::vector<MarkOffset> want;
        for (const AvMarks& c : clips) {
            for (const MarkOffset& o : mark_offsets(c))
                want.push_back(o);
            want_len += c.length();
        }
        want_len *= road.scale;
        // One frame per clip where its length rounds to whole frames.
        EXPECT_NEAR(got->length(), want_len, frame * double(clips.size() + 1));
        const std::vector<MarkOffset> lags = mark_offsets(*got);
        ASSERT_EQ(lags.size(), want.size()) << "marks with both a flash and its beep";
        for (std::size_t i = 0; i < lags.size(); ++i)
            EXPECT_NEAR(lags[i].lag, want[i].lag * road.scale, frame * (1 + road.drop_frames) + 0.005)
                << "mark " << i << " at " << lags[i].at << " s";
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
    const std::optional<AvMarks> as_played = measure_marks(clip);
    ASSERT_TRUE(as_played);
    ASSERT_FALSE(mark_offsets(*as_played).empty());
    for (const Road& road : {kCompress, kFinal}) {
        SCOPED_TRACE(road.label);
        const QStringList made = run_card(road, {clip});
        ASSERT_EQ(made.size(), 1) << statuses_.join('\n').toStdString();
        expect_in_step(road, made[0], {*as_played});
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
    for (const Road& road : {kCompress, kFinal}) {
        SCOPED_TRACE(road.label);
        const QStringList made = run_card(road, clips);
        ASSERT_EQ(made.size(), 1) << statuses_.join('\n').toStdString();
        expect_in_step(road, made[0], as_played);
    }
}

// A join whose output came out of step (its checks noted the drift and
// refused it) publishes nothing; the failure log tells the operator why.
TEST_F(AvSync, AnOutputOutOfStepIsNotPublishedAndTheLogSaysWhy)
{
    TempDir root;
    MixWorkerOptions o;
    o.parallel = 1;
    o.batch_tag = "tag";
    o.dedup_mode = "direct";
    o.compress = true;
    o.record_use = false;
    StubTools tools;
    tools.join_hook = [](const JoinCall&, int) {
        track_drift_set(TrackDrift{19.5, 19.03, 19.5, 19.5});
        return false;
    };
    MixWorker w(clip_tracks(root, {1}), 1, root.file("out"), o);
    w.set_seams(tools.seams());
    Recorder rec(w);
    run_worker(w);
    EXPECT_TRUE(rec.finished().isEmpty());
    EXPECT_TRUE(QDir(root.file("out")).entryList({"*.mp4"}).isEmpty());
    const QString log = QString::fromUtf8(read_all(base_.file("dedup_error.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("出片失败 音画: tag_0001.mp4 — 成片画面 19.50 秒、声音 19.03 秒（应为 19.50 / 19.50 "
                                            "秒），音画对不上，已丢弃")))
        << log.toStdString();
}
