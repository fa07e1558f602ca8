// Card analysis and stream-copy blockers on real clips made with ffmpeg and
// probed for real: clip sets that differ in one coding field, a stream-copy
// join of the group the analysis picks, and the signature cache sparing probes.
#include "engine/core/stat_memo.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/analysis/blockers.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/normalize/fps_target.h"

#include "analysis_support.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <tuple>
#include <vector>

using namespace ovx;
using namespace ovx::dedup;
using ovx::test::ClipSpec;
using ovx::test::make_clip;
using ovx::test::track;

namespace {

// 30 fps, 2 Mbit/s constant rate, so the clips sit inside the bit-rate window
// of a conforming clip; 1 s long.
ClipSpec base_spec()
{
    ClipSpec s;
    s.width = 320;
    s.height = 240;
    s.fps = "30";
    s.profile = "high";
    s.duration = 1.0;
    s.extra_args = {"-b:v", "2M", "-minrate", "2M", "-maxrate", "2M", "-bufsize", "1M", "-x264-params", "nal-hrd=cbr"};
    return s;
}

struct Variant {
    const char* field;  // the blocker text that must name it
    const char* text_prefix;
    std::function<void(ClipSpec&)> change;
};

const std::vector<Variant>& variants()
{
    static const std::vector<Variant> v = {
        {"size", "size 240x180/320x240", [](ClipSpec& s) { s.width = 240, s.height = 180; }},
        {"fps", "fps 25.00/30.00", [](ClipSpec& s) { s.fps = "25"; }},
        {"profile", "profile High/Main", [](ClipSpec& s) { s.profile = "main"; }},
        {"pix", "pix yuv420p/yuvj420p", [](ClipSpec& s) { s.pix_fmt = "yuvj420p"; }},
        {"sar", "sar 1:1/4:3", [](ClipSpec& s) { s.sar = "4/3"; }},
        {"audio rate", "audio aac·44100·2ch/aac·48000·2ch", [](ClipSpec& s) { s.audio_rate = 48000; }},
        {"audio channels", "audio aac·44100·1ch/aac·44100·2ch", [](ClipSpec& s) { s.audio_channels = 1; }},
        {"time base", "tb 1/15360/1/90000", [](ClipSpec& s) { s.extra_args << "-video_track_timescale" << "90000"; }},
        {"B-frames", "bframes ", [](ClipSpec& s) { s.bframes = 0; }},
    };
    return v;
}

bool probe_is_real(const QString& clip)
{
    return probe_video(clip).contains("width");
}

class RealClipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = make_clip(base_spec());
        ASSERT_FALSE(base.isEmpty());
        if (!probe_is_real(base))
            GTEST_SKIP() << "clip probing is not built in yet";
        has_avcc = !probe_video(base).value("avcc", std::string()).empty();
        core::detail::clear_stat_memo();
    }

    // A copy of a fixture under a name of our own (the analysis tells clips
    // apart by path).
    QString copy(const QString& src, const QString& rel)
    {
        const QString dst = dir.file(rel);
        dir.write(rel, test::read_all(src));
        return dst;
    }
    AnalyzeOptions counting(bool strict = true)
    {
        AnalyzeOptions o;
        o.copy_strict = strict;
        o.probe = [this](const QString& p) {
            ++probes;
            return probe_video(p);
        };
        return o;
    }
    QString base;
    bool has_avcc = false;
    test::TempDir dir;
    std::atomic<int> probes{0};
};

QStringList blockers_of(const QString& a, const QString& b)
{
    const Json probes = Json::array({probe_video(a), probe_video(b)});
    return join_blockers(probes, normalize::target_output_fps(probes), 1000000, {a, b});
}

bool decodes_cleanly(const QString& path, QString* errors)
{
    RunSpec rs;
    rs.timeout_ms = ovx::test::test_limit_ms(60000);
    const RunResult r = run_tool(FFMPEG(), {"-v", "error", "-i", media_arg(path), "-f", "null", "-"}, rs);
    *errors = QString::fromUtf8(r.err);
    return r.ok() && r.err.trimmed().isEmpty();
}

}  // namespace

TEST_F(RealClipTest, EqualClipsHaveNoBlockerAndConform)
{
    if (!has_avcc)  // stream copy needs the decoder set-up digest
        GTEST_SKIP() << "the decoder set-up digest is not read yet";
    EXPECT_TRUE(blockers_of(base, make_clip(base_spec())).isEmpty());
    const Json info = probe_video(base);
    EXPECT_GE(info.value("bit_rate", 0), 1200000) << info.dump();
    EXPECT_LE(info.value("bit_rate", 0), 8000000) << info.dump();
}

TEST_F(RealClipTest, OneFieldApartGivesItsBlockerAndLeavesTheCopyGroup)
{
    for (const Variant& v : variants()) {
        ClipSpec spec = base_spec();
        v.change(spec);
        const QString odd = make_clip(spec);
        ASSERT_FALSE(odd.isEmpty()) << v.field;

        const QStringList texts = blockers_of(base, odd);
        bool named = false;
        for (const QString& t : texts)
            named = named || t.startsWith(QString::fromUtf8(v.text_prefix));
        EXPECT_TRUE(named) << v.field << ": " << texts.join(" | ").toStdString();
        if (!has_avcc)
            continue;

        // A card with the base clip in both tracks and the odd one beside it.
        const QString sub = QString::fromLatin1(v.field).replace(' ', '_');
        const QString a1 = copy(base, sub + "/A/a1.mp4"), a2 = copy(base, sub + "/A/a2.mp4");
        const QString b1 = copy(base, sub + "/B/b1.mp4"), b2 = copy(odd, sub + "/B/odd.mp4");
        const Json r =
            analyze_card_params(Json::array({track("A", {a1, a2}), track("B", {b1, b2})}), nullptr, counting()).result;
        EXPECT_TRUE(r["copy_ok"].value(a1.toStdString(), false)) << v.field << " " << r.dump();
        EXPECT_TRUE(r["copy_ok"].value(b1.toStdString(), false)) << v.field;
        EXPECT_FALSE(r["copy_ok"].value(b2.toStdString(), true)) << v.field;
        EXPECT_EQ(r["copy_dropped"], 1) << v.field;
    }
}

TEST_F(RealClipTest, CopyGroupJoinsByStreamCopyAndDecodes)
{
    if (!has_avcc)  // stream copy needs the decoder set-up digest
        GTEST_SKIP() << "the decoder set-up digest is not read yet";
    // Same coding parameters, different lengths; and three clips that must
    // stay out of the group.
    QStringList same;
    for (double d : {1.0, 1.5, 2.0}) {
        ClipSpec s = base_spec();
        s.duration = d;
        same << make_clip(s);
    }
    ClipSpec sar = base_spec(), rate = base_spec(), tb = base_spec();
    sar.sar = "4/3";
    rate.audio_rate = 48000;
    tb.extra_args << "-video_track_timescale" << "90000";
    const QStringList a{copy(same[0], "A/s1.mp4"), copy(make_clip(sar), "A/sar.mp4"), copy(same[1], "A/s2.mp4")};
    const QStringList b{copy(make_clip(rate), "B/rate.mp4"), copy(same[2], "B/s3.mp4"), copy(make_clip(tb), "B/tb.mp4")};
    const CardAnalysisRun run = analyze_card_params(Json::array({track("A", a), track("B", b)}), Json::object(), counting());
    const Json& ok = run.result["copy_ok"];

    QStringList group;
    for (auto it = ok.begin(); it != ok.end(); ++it)
        if (it.value().get<bool>())
            group << QString::fromStdString(it.key());
    ASSERT_EQ(group.size(), 3) << ok.dump();
    EXPECT_EQ(run.result["copy_dropped"], 3);

    QString list;
    for (const QString& p : group)
        list += QStringLiteral("file '%1'\n").arg(p);
    const QString list_file = dir.write("concat.txt", list.toUtf8());
    const QString joined = dir.file("joined.mp4");
    RunSpec rs;
    rs.timeout_ms = ovx::test::test_limit_ms(60000);
    const RunResult j = run_tool(FFMPEG(),
                                 {"-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", media_arg(list_file), "-c",
                                  "copy", media_arg(joined)},
                                 rs);
    ASSERT_TRUE(j.ok()) << j.err.toStdString();
    QString errors;
    EXPECT_TRUE(decodes_cleanly(joined, &errors)) << errors.toStdString();
    EXPECT_NEAR(probe_video(joined).value("duration", 0.0), 4.5, 0.2);
}

TEST_F(RealClipTest, UnchangedCardIsNotProbedAgainButATouchedClipIs)
{
    const QStringList a{copy(base, "A/1.mp4"), copy(base, "A/2.mp4")};
    const QStringList b{copy(base, "B/1.mp4"), copy(base, "B/2.mp4")};
    const Json tracks = Json::array({track("A", a), track("B", b)});
    const CardAnalysisRun first = analyze_card_params(tracks, Json::object(), counting());
    EXPECT_EQ(probes.load(), 4);
    EXPECT_EQ(first.result["same"], 4);

    probes = 0;
    core::detail::clear_stat_memo();
    const CardAnalysisRun second = analyze_card_params(tracks, first.cache, counting());
    EXPECT_EQ(probes.load(), 0);
    EXPECT_EQ(second.result, first.result);
    EXPECT_EQ(second.cache, first.cache);

    // Touch one clip: new modification time, same size.
    ASSERT_TRUE(test::set_mtime(b[1], 1600000000));
    core::detail::clear_stat_memo();
    probes = 0;
    const CardAnalysisRun third = analyze_card_params(tracks, second.cache, counting());
    EXPECT_EQ(probes.load(), 1);
    EXPECT_EQ(third.result["same"], 4);
}

// Two equally ranked standards: the verdict follows the card's own clip order,
// not which clips the cache answered. Track C starts with the one 48 kHz clip,
// then eight clips at 44.1 kHz; track D holds eight at 44.1 kHz. Analysed with
// an empty cache, again after the 48 kHz clip was touched (it alone is probed,
// the others come from the cache), and once more unchanged (nothing probed).
TEST_F(RealClipTest, VerdictDoesNotDependOnWhatTheCacheHeld)
{
    ClipSpec odd_spec = base_spec();
    odd_spec.audio_rate = 48000;
    const QString odd = make_clip(odd_spec);
    ASSERT_FALSE(odd.isEmpty());
    QStringList c{copy(odd, "C/00.mp4")}, d;
    for (int i = 1; i <= 8; ++i) {
        c << copy(base, QString("C/%1.mp4").arg(i, 2, 10, QChar('0')));
        d << copy(base, QString("D/%1.mp4").arg(i, 2, 10, QChar('0')));
    }
    const Json tracks = Json::array({track("C", c), track("D", d)});

    std::vector<Json> results;
    Json cache = Json::object();
    for (const auto& [step, touch, want_probes] :
         std::vector<std::tuple<const char*, bool, int>>{{"empty cache", false, 17}, {"first clip touched", true, 1},
                                                         {"unchanged", false, 0}}) {
        if (touch) {
            ASSERT_TRUE(test::set_mtime(c[0], 1600000000));
        }
        core::detail::clear_stat_memo();
        probes = 0;
        CardAnalysisRun run = analyze_card_params(tracks, cache, counting());
        EXPECT_EQ(probes.load(), want_probes) << step;
        cache = std::move(run.cache);
        results.push_back(std::move(run.result));
    }
    // The first clip in card order sets the standard among equals.
    const Json& first = results[0];
    EXPECT_EQ(first["standard"][7][1], 48000) << first["standard"].dump();
    EXPECT_EQ(first["same"], 1);
    if (has_avcc) {
        EXPECT_EQ(first["copy_dropped"], 16);
    }
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i]["standard"], first["standard"]) << "run " << i + 1;
        EXPECT_EQ(results[i]["same"], first["same"]) << "run " << i + 1;
        EXPECT_EQ(results[i], first) << "run " << i + 1;
    }
}

TEST_F(RealClipTest, ClipsOffTheStandardAreNamedByWhatTheyMiss)
{
    // Clips judged as a run judges them (target inferred from the clips): one
    // that meets the standard (30 fps, main, no B-frames, time base 1/30), the
    // same in High profile, and the same with the time base ffmpeg writes.
    auto spec = [](const char* profile, bool std_tb) {
        ClipSpec s = base_spec();
        s.profile = profile;
        s.bframes = 0;
        if (std_tb)
            s.extra_args << "-video_track_timescale" << "30";
        return s;
    };
    const QString fit = make_clip(spec("main", true));
    const QString high = make_clip(spec("high", true));
    const QString ff_tb = make_clip(spec("main", false));
    ASSERT_FALSE(fit.isEmpty() || high.isEmpty() || ff_tb.isEmpty());
    struct Case {
        const char* what;
        std::vector<QString> clips;  // three per track, two tracks
        int same;
        std::vector<QStringList> miss;  // per clip, in order
        int sets;
    } cases[] = {
        {"six at the standard", {fit, fit, fit, fit, fit, fit}, 6, std::vector<QStringList>(6), 1},
        {"six identical High-profile clips", {high, high, high, high, high, high}, 0,
         std::vector<QStringList>(6, {"编码档次（High）"}), 1},
        {"six identical clips at ffmpeg's time base", {ff_tb, ff_tb, ff_tb, ff_tb, ff_tb, ff_tb}, 0,
         std::vector<QStringList>(6, {"时间刻度（1/15360）"}), 1},
        {"High beside the standard", {high, fit, high, fit, high, fit}, 3,
         {{"编码档次（High）"}, {}, {"编码档次（High）"}, {}, {"编码档次（High）"}, {}}, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList a, b;
        for (std::size_t i = 0; i < c.clips.size(); ++i)
            (i < 3 ? a : b) << copy(c.clips[i], QStringLiteral("%1/%2/c%3.mp4").arg(n).arg(i < 3 ? "A" : "B").arg(i));
        ++n;
        AnalyzeOptions o = counting();
        o.infer_target = true;
        const Json r = analyze_card_params(Json::array({track("A", a), track("B", b)}), nullptr, o).result;
        EXPECT_EQ(r["same"], c.same) << r["miss"].dump();
        EXPECT_EQ(r["param_sets"], c.sets);
        const QStringList all = a + b;
        for (int i = 0; i < all.size(); ++i) {
            const Json& got = r["miss"].value(all[i].toStdString(), Json());
            QStringList texts;
            if (got.is_array())
                for (const Json& t : got)
                    texts << QString::fromStdString(t.get<std::string>());
            EXPECT_EQ(texts, c.miss[std::size_t(i)]) << "clip " << i;
        }
        // What a copy join drops: every clip off the standard.
        EXPECT_EQ(r["copy_dropped"], 6 - c.same);
        EXPECT_EQ(miss_summary(r["miss"]), c.same == 6 ? "" : c.miss[0].value(0));
    }
}
