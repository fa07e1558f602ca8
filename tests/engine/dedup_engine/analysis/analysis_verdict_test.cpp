// Card analysis, second half: the card's standard, the per-clip verdicts, the
// strict stream-copy group and the summaries. Clips are probed through records
// the tests build; no cache, so no files are needed.
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/analysis/signature.h"
#include "engine/normalize/standard.h"

#include "analysis_support.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;
using ovx::test::FakeProbe;
using ovx::test::good_probe;
using ovx::test::numbered;
using ovx::test::track;
using ovx::test::with;

namespace {

// Runs the analysis on made-up paths. Each test gets a fresh FakeProbe, so records do not leak
// from one test to the next, but within a test they stay until they are set again.
class VerdictTest : public ::testing::Test {
protected:
    // Takes the options by value and overwrites both callbacks, so a test can choose targets or
    // strict mode but never reaches a real file. The null cache means that each call probes again
    // and sees records changed since the last one.
    Json analyze(const Json& tracks, AnalyzeOptions o = {})
    {
        o.probe = probe.fn();
        o.first_frame_is_key = [](const QString&) { return true; };
        return analyze_card_params(tracks, nullptr, o).result;
    }
    // Builds each record from the good one again, so changes set earlier for the same path are
    // lost, not merged.
    void set_all(const QStringList& paths, const Json& changes)
    {
        for (const QString& p : paths)
            probe.set(p, with(good_probe(), changes));
    }
    // A path that is absent reads as false, just like a clip that was refused. The field itself
    // must exist in the result, because operator[] on a const object does not create it.
    static bool ok(const Json& r, const QString& p, const char* field = "ok_clips")
    {
        return r[field].value(p.toStdString(), false);
    }
    FakeProbe probe;
};

}  // namespace

// Two clips compete, one per track, and the winner is recognised by its whole signature. Where b
// wins it is the second clip seen, so a mere tie, which keeps the first, could not pass.
TEST_F(VerdictTest, StandardRanking)
{
    struct Case {
        const char* what;
        Json a, b;  // changes from the good record
        int winner;  // 0: a, 1: b
    };
    // Codec comes first, then area, profile and frame rate. The hevc clip has four times the area
    // (8,294,400 against 2,073,600 pixels) and still loses; 1080x1920 beats 720x1280 (921,600)
    // even with the lower profile and half the rate.
    const Case cases[] = {
        {"h264 beats a larger hevc", {{"profile", "High"}}, {{"codec", "hevc"}, {"width", 2160}, {"height", 3840}}, 0},
        {"area before profile", {{"profile", "Main"}}, {{"width", 720}, {"height", 1280}, {"fps", 60.0}, {"avg_fps", 60.0}}, 0},
        {"larger area over higher profile", {{"profile", "Baseline"}}, {{"width", 720}, {"height", 1280}}, 0},
        {"high over main", {{"profile", "Main"}}, {{"profile", "High"}}, 1},
        {"higher frame rate at equal size and profile", {}, {{"fps", 60.0}, {"avg_fps", 60.0}}, 1},
        {"profiles outside the table rank below baseline", {{"profile", "High 10"}}, {{"profile", "Baseline"}}, 1},
        {"constrained baseline ranks 0 too", {{"profile", "Constrained Baseline"}}, {{"profile", "Baseline"}}, 1},
    };
    for (const Case& c : cases) {
        probe.set("/a/x.mp4", with(good_probe(), c.a));
        probe.set("/b/y.mp4", with(good_probe(), c.b));
        const Json r = analyze(Json::array({track("A", {"/a/x.mp4"}), track("B", {"/b/y.mp4"})}));
        const Json want = clip_signature(with(good_probe(), c.winner == 0 ? c.a : c.b));
        EXPECT_EQ(r["standard"], want) << c.what;
    }
}

// Ranking below h264 does not exclude hevc: with nothing better on the card it becomes the
// standard. Element 0 of the signature is the codec.
TEST_F(VerdictTest, OnlyHevcClipsStillGiveAStandard)
{
    probe.set("/a/x.mp4", with(good_probe(), {{"codec", "hevc"}}));
    const Json r = analyze(Json::array({track("A", {"/a/x.mp4"})}));
    EXPECT_EQ(r["standard"][0], "hevc");
}

TEST_F(VerdictTest, EqualRanksKeepTheFirstSeen)
{
    // Same size, profile and rate; differing pixel format: equal rank.
    probe.set("/a/x.mp4", with(good_probe(), {{"pix_fmt", "yuv420p"}}));
    probe.set("/b/y.mp4", with(good_probe(), {{"pix_fmt", "yuvj420p"}}));
    const Json ab = Json::array({track("A", {"/a/x.mp4"}), track("B", {"/b/y.mp4"})});
    const Json ba = Json::array({track("B", {"/b/y.mp4"}), track("A", {"/a/x.mp4"})});
    // Both track orders are tried, so neither pixel format can win by its value. The repeats would
    // show a choice that changes from run to run.
    for (int run = 0; run < 5; ++run) {
        EXPECT_EQ(analyze(ab)["standard"][2], "yuv420p");
        EXPECT_EQ(analyze(ba)["standard"][2], "yuvj420p");
    }
}

// The clip of the disabled track outranks the others by area and sets the standard's size, element
// 9. Totals count the enabled track alone: three clips, none of them at 2160x3840. The disabled
// clip still gets its own verdict in ok_clips.
TEST_F(VerdictTest, DisabledTrackCanSetTheStandard)
{
    const QStringList on = numbered("/on/c", 3);
    probe.set("/off/big.mp4", with(good_probe(), {{"width", 2160}, {"height", 3840}}));
    const Json r = analyze(Json::array({track("on", on), track("off", {"/off/big.mp4"}, false)}));
    EXPECT_EQ(r["standard"][9], Json::array({2160, 3840}));
    EXPECT_EQ(r["total"], 3);
    EXPECT_EQ(r["same"], 0);
    EXPECT_TRUE(ok(r, "/off/big.mp4"));
}

TEST_F(VerdictTest, ReferenceFingerprintReplacesTheDigest)
{
    const Json tracks = Json::array({track("A", {"/a/x.mp4"})});
    // The key is built from the standard: size, rate, profile in lower case, the denominator of
    // the time base (1/15360 gives 15360) and a last number that must match as well.
    const std::string key = "1080x1920|30|high|15360|0";
    AnalyzeOptions o;
    // A list gives its first non-empty entry and a plain string is taken as it is. With nothing
    // but empty entries, or no matching key, element 10 keeps the clip's own digest.
    o.ref_fps = Json{{key, Json::array({"", "feedfacefeedface"})}};
    EXPECT_EQ(analyze(tracks, o)["standard"][10], "feedfacefeedface");
    o.ref_fps = Json{{key, "cafecafecafecafe"}};
    EXPECT_EQ(analyze(tracks, o)["standard"][10], "cafecafecafecafe");
    o.ref_fps = Json{{key, Json::array({"", ""})}};
    EXPECT_EQ(analyze(tracks, o)["standard"][10], "0123456789abcdef");
    o.ref_fps = Json{{"1080x1920|30|high|15360|5000", "cafecafecafecafe"}};  // another key
    EXPECT_EQ(analyze(tracks, o)["standard"][10], "0123456789abcdef");
    // A time base without "/" keeps the standard as it is.
    probe.set("/a/x.mp4", with(good_probe(), {{"time_base", "15360"}}));
    // The key is the matching one again, so it is the time base, with no denominator to read, that
    // prevents the replacement.
    o.ref_fps = Json{{key, "cafecafecafecafe"}};
    EXPECT_EQ(analyze(tracks, o)["standard"][10], "0123456789abcdef");
}

// Three good clips fix the standard and a fourth differs in one respect. The verdict, the low-rate
// and key-frame lists, the reason text and the number of parameter sets are checked together,
// because they do not move together: another digest gives a second set yet conforms, while other
// refs fail within one set.
TEST_F(VerdictTest, ConformingWithoutTarget)
{
    struct Case {
        const char* what;
        Json change;
        bool ok;
        bool lowbr;
        bool badkey;
        const char* why = "";  // what the analysis says the clip misses
        int sets = 1;          // parameter sets of the card: the copy fields and the digest
    };
    // Both rate limits are inclusive, and 0 means unknown and passes. From 1,000,000 to 1,199,999
    // a clip fails without being listed in lowbr; below 1,000,000 it is listed too. The texts cut
    // the rate down to whole thousands, so 1,199,999 reads 1199k.
    const Case cases[] = {
        {"bit rate 8,000,000", {{"bit_rate", 8000000}}, true, false, false},
        {"bit rate 8,000,001", {{"bit_rate", 8000001}}, false, false, false, "码率超上限（8000k）"},
        {"bit rate unknown", {{"bit_rate", 0}}, true, false, false},
        {"bit rate 1,200,000", {{"bit_rate", 1200000}}, true, false, false},
        {"bit rate 1,199,999", {{"bit_rate", 1199999}}, false, false, false, "码率偏低（1199k）"},
        {"bit rate 999,999", {{"bit_rate", 999999}}, false, true, false, "码率偏低（999k）"},
        {"only the avcC digest differs", {{"avcc", "ffffffffffffffff"}}, true, false, false, "", 2},
        {"refs differ", {{"refs", 1}}, false, false, false, "参考帧（1）"},
        {"average rate off the target", {{"avg_fps", 29.97}}, false, false, false, "平均帧率（29.97）"},
        {"first frame not a key frame", {{"first_is_key", false}}, false, false, true, "视频开头画面不完整"},
        {"other pixel format", {{"pix_fmt", "yuv422p"}}, false, false, false, "像素格式（yuv422p）", 2},
        {"other size", {{"width", 720}, {"height", 1280}}, false, false, false, "宽高（720x1280）", 2},
    };
    const QStringList base = numbered("/a/c", 3);
    for (const Case& c : cases) {
        probe.set("/b/odd.mp4", with(good_probe(), c.change));
        const Json r = analyze(Json::array({track("A", base), track("B", {"/b/odd.mp4"})}));
        EXPECT_EQ(ok(r, "/b/odd.mp4"), c.ok) << c.what;
        EXPECT_EQ(r["lowbr"].size() == 1, c.lowbr) << c.what;
        // The fixture's first_frame_is_key callback answers true for any path, so the bad key
        // frame comes from first_is_key in the record.
        EXPECT_EQ(r["badkey"].size() == 1, c.badkey) << c.what;
        EXPECT_EQ(r["same"], 3 + (c.ok ? 1 : 0)) << c.what;
        // A conforming clip has no entry in miss, so the lookup falls back to null; a refused one
        // has a list with exactly one reason here.
        EXPECT_EQ(r["miss"].value("/b/odd.mp4", Json()), c.ok ? Json() : Json::array({c.why})) << c.what;
        EXPECT_EQ(r["param_sets"], c.sets) << c.what;
    }
}

TEST_F(VerdictTest, SixtyFramesCardTargetsSixty)
{
    const QStringList c = numbered("/a/c", 3);
    set_all(c, {{"fps", 60.0}, {"avg_fps", 60.0}});
    const Json r = analyze(Json::array({track("A", c)}));
    EXPECT_EQ(r["same"], 3);
    // One clip at 30 pulls the target down to 30: the 60 fps clips are blocked.
    probe.set("/b/thirty.mp4", good_probe());
    const Json r2 = analyze(Json::array({track("A", c), track("B", {"/b/thirty.mp4"})}));
    // The 30 fps clip fails as well: at equal size and profile the higher rate ranks first, so the
    // standard stays at 60 while the target drops to 30, and no clip meets both.
    EXPECT_EQ(r2["same"], 0);
}

TEST_F(VerdictTest, WithTargetTheStandardCheckDecides)
{
    const QStringList c = numbered("/a/c", 2);
    // Clips made to the normalisation standard: main profile, 1/30 time base.
    set_all(c, {{"profile", "Main"}, {"time_base", "1/30"}, {"bframes", 0}});
    // 1920x1080 has the same area as 1080x1920, so this clip ties in rank and the standard stays
    // with track A, which is seen first.
    probe.set("/b/wide.mp4", with(good_probe(), {{"profile", "Main"}, {"time_base", "1/30"}, {"bframes", 0},
                                                 {"width", 1920}, {"height", 1080}}));
    const Json tracks = Json::array({track("A", c), track("B", {"/b/wide.mp4"})});
    AnalyzeOptions o;
    o.target = normalize::make_target();
    const Json r = analyze(tracks, o);
    EXPECT_TRUE(ok(r, c[0]));
    EXPECT_FALSE(ok(r, "/b/wide.mp4"));

    // Inferred from the most common size: 1080x1920 here.
    AnalyzeOptions inf;
    inf.infer_target = true;
    const Json ri = analyze(tracks, inf);
    // Two of the three clips are 1080x1920, so that size becomes the target and the wide clip is
    // the one left out.
    EXPECT_EQ(ri["same"], 2);
    // An empty map counts as a given (empty) target: no inference, judged by signature.
    inf.target = Json::object();
    const Json re = analyze(tracks, inf);
    EXPECT_EQ(re["standard"][9], Json::array({1080, 1920}));
    EXPECT_FALSE(ok(re, "/b/wide.mp4"));
    EXPECT_TRUE(ok(re, c[0]));
}

// Strict mode puts coverage of the tracks before size. Y has 4 + 3 + 3 = 10 clips but reaches A, B
// and C, while X has 40 in A alone, so Y is chosen and 40 clips are dropped. All 50 still conform,
// since a different digest does not count against a clip there.
TEST_F(VerdictTest, StrictCopyPicksTheGroupCoveringEveryTrack)
{
    // Track A: 40 clips of digest X; tracks A, B, C also hold 10 clips of digest Y.
    const QStringList a_x = numbered("/a/x", 40), a_y = numbered("/a/y", 4), b_y = numbered("/b/y", 3),
                      c_y = numbered("/c/y", 3);
    set_all(a_x, {{"avcc", "1111111111111111"}});
    set_all(a_y + b_y + c_y, {{"avcc", "2222222222222222"}});
    AnalyzeOptions o;
    o.copy_strict = true;
    const Json r = analyze(Json::array({track("A", a_x + a_y), track("B", b_y), track("C", c_y)}), o);
    EXPECT_EQ(r["same"], 50);
    EXPECT_TRUE(ok(r, b_y[0], "copy_ok"));
    EXPECT_FALSE(ok(r, a_x[0], "copy_ok"));
    EXPECT_EQ(r["copy_dropped"], 40);
    EXPECT_EQ(r["copy_unknown"], 0);

    // No group covers all tracks: the biggest wins.
    const Json r2 = analyze(Json::array({track("A", a_x + a_y), track("B", b_y), track("C", {})}), o);
    EXPECT_TRUE(ok(r2, a_x[0], "copy_ok"));
    EXPECT_FALSE(ok(r2, b_y[0], "copy_ok"));
    // The empty track C still counts as a track to cover, so Y, which reaches A and B, gains
    // nothing from that. X wins by 40 to 7 and the 4 + 3 clips of Y are dropped.
    EXPECT_EQ(r2["copy_dropped"], 7);

    // Without strict mode: no copy verdicts.
    const Json r3 = analyze(Json::array({track("A", a_x)}));
    EXPECT_EQ(r3["copy_ok"], Json::object());
    // Zero here comes with an empty copy_ok: no copy group was worked out, which is different from
    // a group that drops nothing.
    EXPECT_EQ(r3["copy_dropped"], 0);
    EXPECT_EQ(r3["copy_unknown"], 0);
}

TEST_F(VerdictTest, StrictCopyCountsUnknownDigestsAndRepeats)
{
    const QStringList a = numbered("/a/c", 3);
    probe.set("/b/noavcc.mp4", with(good_probe(), {{"avcc", ""}}));
    probe.set("/b/odd.mp4", with(good_probe(), {{"pix_fmt", "yuv444p"}}));
    AnalyzeOptions o;
    o.copy_strict = true;
    // a[0] is listed by both tracks.
    const Json r = analyze(Json::array({track("A", a), track("B", {"/b/noavcc.mp4", "/b/odd.mp4", a[0]})}), o);
    EXPECT_EQ(r["total"], 6);
    EXPECT_EQ(r["same"], 5);  // a[0] twice, noavcc conforms, odd does not
    EXPECT_FALSE(ok(r, "/b/noavcc.mp4", "copy_ok"));
    EXPECT_TRUE(ok(r, "/b/noavcc.mp4"));
    // The unknown clip is counted among the dropped ones too; it is not a separate share of the
    // total.
    EXPECT_EQ(r["copy_unknown"], 1);
    EXPECT_EQ(r["copy_dropped"], 2);  // noavcc and odd
    // Verdicts are keyed by path, so the repeated a[0] has one entry: a[0], a[1], a[2], noavcc and
    // odd make five, with odd stored as false. That this equals "same" is chance, as "same" counts
    // listings.
    EXPECT_EQ(r["ok_clips"].size(), 5u);
    EXPECT_EQ(r["per_track"][1], (Json{{"name", "B"}, {"dir", "/b"}, {"total", 3}, {"same", 2}, {"diff", 1}}));
}

// Failing probes do not make the analysis throw. Without a standard each clip counts as different
// and as dropped, and the standard's description is an empty object, not null.
TEST_F(VerdictTest, EveryProbeFailed)
{
    const QStringList a = numbered("/a/c", 3);
    for (const QString& p : a)
        probe.fail(p);
    AnalyzeOptions o;
    o.copy_strict = true;
    const Json r = analyze(Json::array({track("A", a)}), o);
    EXPECT_TRUE(r["standard"].is_null());
    EXPECT_EQ(r["same"], 0);
    EXPECT_EQ(r["copy_dropped"], 3);
    EXPECT_EQ(r["standard_params"], Json::object());
    EXPECT_EQ(r["per_track"][0]["diff"], 3);
}

TEST_F(VerdictTest, ResultShapeAndStandardDescriptions)
{
    probe.default_record = with(good_probe(), {{"profile", "Constrained Baseline"}});
    const Json r = analyze(Json::array({track("A", numbered("/a/c", 2)), track("B", {})}));
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it)
        keys.push_back(it.key());
    // The order is part of the check and is not alphabetical, so Json has to keep keys in the
    // order they were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"total", "same", "standard", "standard_params", "best_params",
                                              "per_track", "ok_clips", "copy_ok", "copy_dropped", "copy_unknown",
                                              "lowbr", "badkey", "miss", "param_sets", "cut_clips"}));
    EXPECT_EQ(r["standard_params"].size(), 13u);
    EXPECT_EQ(r["standard_params"]["编码档次"], "Constrained Baseline");
    // best_params does not simply repeat the standard: the clips are Constrained Baseline, as
    // standard_params shows, and the profile here is still main.
    EXPECT_EQ(r["best_params"]["profile"], "main");
    EXPECT_EQ(r["best_params"]["size"], Json::array({1080, 1920}));
    // A track without clips keeps its row, so per_track lines up with the tracks passed in; its
    // directory is empty for want of a path.
    EXPECT_EQ(r["per_track"][1], (Json{{"name", "B"}, {"dir", ""}, {"total", 0}, {"same", 0}, {"diff", 0}}));
}
