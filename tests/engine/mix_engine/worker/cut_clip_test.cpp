// A source clip cut short behind its index (the copy of a file that never
// finished): its header promises a whole second, its data ends about half way.
// On every road (stream copy, the one-format re-encode, the variation encode)
// no output is made of it: the clip is excluded, named in the failure log and
// the run's status lines, and the run's end says why it is short.
#include "engine/mix_engine/worker/mix_worker.h"

#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/verify.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/model/probe.h"
#include "platform/file_stamp.h"
#include "real_media_support.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

// Clips that join by stream copy with one another, small, the index at the
// front (so a cut one still reads as whole).
ClipSpec cut_card_spec(int hue)
{
    ClipSpec s = card_clip_spec(hue);
    s.width = 180;
    s.height = 320;
    s.faststart = true;
    return s;
}

// Track A: a1 whole, a2 cut to 55 % of its bytes; track B: b1 whole. Two
// combinations, one of them holds the cut clip.
struct CutCard {
    TempDir src;
    QString a1, a2, b1;
    Json tracks = Json::array();

    CutCard()
    {
        a1 = src.write("a/a1.mp4", read_all(make_clip(cut_card_spec(0))));
        const QByteArray whole = read_all(make_clip(cut_card_spec(120)));
        a2 = src.write("a/a2.mp4", whole.left(whole.size() * 55 / 100));
        b1 = src.write("b/b1.mp4", read_all(make_clip(cut_card_spec(240))));
        tracks.push_back(Json{{"name", "A"}, {"path", u8(src.file("a"))}, {"clips", Json::array({u8(a1), u8(a2)})}, {"count", 2}});
        tracks.push_back(Json{{"name", "B"}, {"path", u8(src.file("b"))}, {"clips", Json::array({u8(b1)})}, {"count", 1}});
    }
};

struct CutRoad {
    const char* label;
    const char* mode;
    bool compress;
    bool exact_length;  // the output holds the clips as they are (no variation of its length)
};

void PrintTo(const CutRoad& r, std::ostream* os)
{
    *os << r.label;
}

class CutClipRoads : public RealMediaRunTest, public ::testing::WithParamInterface<CutRoad> {
protected:
    ScopedBaseDir base_;  // dedup_error.log goes here
};

double video_seconds(const QString& path)
{
    const Json p = dedup::probe_video(path);
    const model::ProbeView v(p);
    const double vd = v.num(model::probe_key::VIDEO_DURATION);
    return vd > 0 ? vd : v.duration();
}

}  // namespace

TEST_P(CutClipRoads, TheCutClipIsExcludedAndNamed)
{
    const CutRoad& road = GetParam();
    CutCard card;
    ASSERT_EQ(dedup::clip_complete(card.a2), std::optional<bool>(false));
    ASSERT_EQ(dedup::clip_complete(card.a1), std::optional<bool>(true));
    ASSERT_GT(model::ProbeView(dedup::probe_video(card.a2)).duration(), 0.9) << "the index still tells a whole second";

    const QString reason = BAD_CLIP_CUT_SHORT;
    TempDir outs;
    const QString out = outs.file("out");
    MixWorkerOptions o;
    o.dedup_mode = road.mode;
    o.compress = road.compress;
    o.record_use = false;
    o.parallel = 2;
    o.name_fn = [](const Combo& c) -> QString {
        QStringList names;
        for (const QString& p : c)
            names << QFileInfo(p).completeBaseName();
        return names.join('+') + ".mp4";
    };
    o.dedup_params = QString(road.mode) == "final" ? Json{{"final", dedup::DEFAULT_PARAMS()}} : Json();
    o.param_cache = Json::object();
    std::mutex told_mu;
    QStringList told;
    o.on_bad_file = [&](const QString& p, const QString& why, const std::optional<platform::FileStamp>& judged) {
        std::lock_guard lk(told_mu);
        // Told with the file it judged: unchanged here, so the one there now.
        const bool stamped = judged && judged == platform::file_stamp(p);
        told << QFileInfo(p).fileName() + " | " + why + (stamped ? "" : " | no stamp of the judged file");
    };
    MixWorker w(card.tracks, 2, out, std::move(o));
    Recorder rec(w);
    run_worker(w, 120000);

    EXPECT_EQ(rec.count("error"), 0) << rec.error().toStdString();
    const QStringList made = rec.finished();
    EXPECT_EQ(made.size(), 1) << rec.statuses().join('\n').toStdString();
    for (const QString& p : made) {
        EXPECT_FALSE(QFileInfo(p).fileName().contains("a2")) << p.toStdString();
        if (road.exact_length) {
            EXPECT_NEAR(video_seconds(p), 2.0, 0.1) << p.toStdString();
        }
        EXPECT_TRUE(dedup::verify_video(p)) << p.toStdString();
    }
    EXPECT_EQ(told, QStringList{"a2.mp4 | " + reason});

    const QString named = QStringLiteral("⚠ 素材已排除：a2.mp4（%1）").arg(reason);
    EXPECT_TRUE(rec.has_status(named)) << rec.statuses().join('\n').toStdString();
    EXPECT_TRUE(rec.has_status(
        QStringLiteral("⚠ 没有能再试的组合了，已出 1/2（差 1 条）：已排除素材 a2.mp4（%1）").arg(reason)))
        << rec.statuses().join('\n').toStdString();
    const QString log = QString::fromUtf8(read_all(base_.file("dedup_error.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("素材排除: %1 — %2").arg(card.a2, reason))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("出片失败"))) << log.toStdString();
    EXPECT_TRUE(QDir(out).entryList({".ovx-stage-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, CutClipRoads,
                         ::testing::Values(CutRoad{"stream copy", "direct", false, true},
                                           CutRoad{"one-format re-encode (压体积)", "direct", true, true},
                                           CutRoad{"variation encode (去重)", "final", false, false}));
