// The random variation of one output: filter list, numbers, frame drops,
// overlay rows, colour table and glow.

#include "overlay_test_media.h"

#include "common/text_forms.h"
#include "engine/core/random.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/dedup_engine/variation/variation.h"

#include <QRegularExpression>

#include <cmath>

using namespace ovx;
using namespace ovx::core;
using namespace ovx::dedup;
using ovx::test::TempDir;

namespace {

// Keeps the order of the entries, which the tests rely on when they index the list or walk it. A
// plan without "vf", or an entry that is no string, throws here and so fails the test.
QStringList vf_of(const Json& plan)
{
    QStringList out;
    for (const Json& e : plan.at("vf"))
        out << qs(e.get<std::string>());
    return out;
}

// Everything off but the timing, so tests see only what they switch on.
Json quiet_params()
{
    // Equal bounds pin each draw: rate 1 needs no speed entry and a min_step of 0 turns frame
    // drops off. Denoise is already off through the default den_max of 0, so a plan from this set
    // holds just the closing setpts entry.
    return build_params({{"rate_min", 1}, {"rate_max", 1}, {"bri_min", 0}, {"bri_max", 0}, {"con_min", 0},
                         {"con_max", 0}, {"sat_min", 0}, {"sat_max", 0}, {"shp_min", 0}, {"shp_max", 0},
                         {"min_step", 0}, {"max_step", 0}});
}

// Reads the number behind the first occurrence of the key, which is escaped so that its signs
// match literally. Without a match the failure is recorded but the test goes on with 0, since an
// empty capture converts to 0.
double num_after(const QString& s, const QString& key)
{
    const auto m = QRegularExpression(QRegularExpression::escape(key) + "(-?[0-9.]+)").match(s);
    EXPECT_TRUE(m.hasMatch()) << s.toStdString() << " lacks " << key.toStdString();
    return m.captured(1).toDouble();
}

}  // namespace

// Equal bounds fix all the numbers but the phase of the frame drop, which stays random. The test
// therefore tries seeds until phase 3 comes up and compares the whole plan only then.
TEST(VariationDraw, WorkedExample)
{
    const Json p = build_params({{"rate_min", 1.03}, {"rate_max", 1.03}, {"bri_min", -0.05}, {"bri_max", -0.05},
                                 {"con_min", 0.02}, {"con_max", 0.02}, {"sat_min", -0.03}, {"sat_max", -0.03},
                                 {"shp_min", 0.5}, {"shp_max", 0.5}, {"den_max", 0}, {"min_step", 10},
                                 {"max_step", 10}});
    // Brightness is written as drawn, contrast and saturation as 1 plus the draw: 0.02 gives
    // 1.0200 and -0.03 gives 0.9700.
    const QStringList want{"eq=brightness=-0.0500:contrast=1.0200:saturation=0.9700", "unsharp=5:5:0.50:5:5:0",
                           "select='mod(n+3,10)'", "setpts=N/30.000000/TB", "setpts=PTS*1.030000",
                           "setpts=PTS-STARTPTS"};
    bool found = false;
    for (std::uint64_t seed = 0; seed < 400 && !found; ++seed) {
        seed_random(seed);
        const Json plan = build_filters(p, 30.0);
        // The select entry is third here because eq and unsharp come before it and den_max 0
        // leaves out hqdn3d.
        if (vf_of(plan)[2] != "select='mod(n+3,10)'")
            continue;
        found = true;
        EXPECT_EQ(vf_of(plan), want);
        EXPECT_EQ(plan["drop_k"], 10);
        EXPECT_EQ(plan["den"], 0.0);
        EXPECT_DOUBLE_EQ(plan["rate"].get<double>(), 1.03);
        EXPECT_DOUBLE_EQ(plan["bri"].get<double>(), -0.05);
        std::vector<std::string> keys;
        for (auto& [k, v] : plan.items())
            keys.push_back(k);
        // The order of the plan's keys is checked too, not just their presence.
        EXPECT_EQ(keys, (std::vector<std::string>{"vf", "rate", "bri", "den", "drop_k", "overlays", "glow_on", "lut"}));
        EXPECT_EQ(plan["overlays"], Json::array());
        EXPECT_EQ(plan["lut"], nullptr);
        EXPECT_EQ(plan["glow_on"], false);
    }
    EXPECT_TRUE(found) << "no seed drew phase 3";
}

// Many draws over random ranges (bounds often reversed): every drawn value
// lies between its bounds, the texts carry the drawn values, and the
// frame-drop step obeys its rules.
TEST(VariationDraw, PropertiesOverManySeeds)
{
    // The ranges come from a generator of their own with a fixed seed, so the 600 cases repeat
    // from run to run. The draws inside build_filters are seeded separately below.
    Rng meta(12345);
    for (int run = 0; run < 600; ++run) {
        // Two separate draws, so either bound may be the larger one.
        auto range = [&](double lo, double hi) { return std::pair{meta.uniform(lo, hi), meta.uniform(lo, hi)}; };
        const auto [r0, r1] = range(0.5, 1.5);
        const auto [b0, b1] = range(-0.5, 0.5);
        const auto [c0, c1] = range(-0.5, 0.5);
        const auto [s0, s1] = range(-0.5, 0.5);
        const auto [d0, d1] = range(-1, 5);
        const auto [h0, h1] = range(0, 3);
        const auto [g0, g1] = range(0.01, 1);
        const long long st0 = meta.whole(0, 20), st1 = meta.whole(0, 20);
        // Every seventh run has no frame rate, which must switch frame drops off whatever the
        // steps are. The others alternate between 30 and 29.97.
        const double fps = run % 7 == 0 ? 0.0 : (run % 2 ? 30.0 : 29.97);
        const Json p = build_params({{"rate_min", r0}, {"rate_max", r1}, {"bri_min", b0}, {"bri_max", b1},
                                     {"con_min", c0}, {"con_max", c1}, {"sat_min", s0}, {"sat_max", s1},
                                     {"den_min", d0}, {"den_max", d1}, {"shp_min", h0}, {"shp_max", h1},
                                     {"min_step", st0}, {"max_step", st1}, {"grid_enable", true},
                                     {"grid_a_min", g0}, {"grid_a_max", g1}, {"box_enable", run % 3 == 0}});
        seed_random(std::uint64_t(run));
        const Json plan = build_filters(p, fps);
        SCOPED_TRACE(plan.dump());
        const QStringList vf = vf_of(plan);
        // Sorts the bounds first, so a reversed range is accepted; the 1e-12 absorbs
        // floating-point rounding.
        auto within = [](double v, double a, double b) { return v >= std::min(a, b) - 1e-12 && v <= std::max(a, b) + 1e-12; };

        const double rate = plan["rate"].get<double>();
        EXPECT_TRUE(within(rate, r0, r1));
        const double bri = plan["bri"].get<double>();
        EXPECT_TRUE(within(bri, b0, b1));
        const double den = plan["den"].get<double>();
        // Denoise hangs on den_max as given, not on the larger bound: with 3 and -0.5 it must be
        // 0. With -1 and 2 a negative draw is still valid.
        EXPECT_TRUE(d1 > 0 ? within(den, d0, d1) : den == 0.0);
        EXPECT_EQ(vf.last(), "setpts=PTS-STARTPTS");

        // The index i walks the list once, and each block below moves past the entry it has
        // checked. This proves the order of the filters as well as their content, so a new filter
        // needs its block at the right place.
        int i = 0;
        auto next_is = [&](const char* prefix) { return i < vf.size() && vf[i].startsWith(prefix); };
        if (next_is("eq=")) {
            // The plan carries the drawn brightness, so the text can be compared exactly after
            // rounding to four places. Contrast and saturation are not in the plan and can only be
            // held against their bounds, with half a unit of the last place as slack.
            EXPECT_EQ(num_after(vf[i], "brightness="), textform::fixed(bri, 4).toDouble());
            EXPECT_TRUE(within(num_after(vf[i], "contrast=") - 1, std::min(c0, c1) - 5e-5, std::max(c0, c1) + 5e-5));
            EXPECT_TRUE(within(num_after(vf[i], "saturation=") - 1, std::min(s0, s1) - 5e-5, std::max(s0, s1) + 5e-5));
            ++i;
        }
        // The entry must be there exactly when the draw is positive, so a negative draw writes
        // none.
        EXPECT_EQ(next_is("hqdn3d="), den > 0);
        if (next_is("hqdn3d=")) {
            EXPECT_EQ(vf[i++], "hqdn3d=luma_spatial=" + textform::fixed(den, 2) + ":chroma_spatial=" + textform::fixed(den, 2));
        }
        // As with denoise, the upper bound as given decides whether the entry is written. The
        // slack of 0.005 matches its two decimals.
        if (h1 > 0) {
            ASSERT_TRUE(next_is("unsharp=5:5:"));
            EXPECT_TRUE(within(num_after(vf[i++], "unsharp=5:5:"), std::min(h0, h1) - 0.005, std::max(h0, h1) + 0.005));
        }
        ASSERT_TRUE(next_is("drawgrid=width=9:height=9:thickness=1:color=white@"));
        EXPECT_TRUE(within(num_after(vf[i++], "white@"), std::min(g0, g1) - 5e-5, std::max(g0, g1) + 5e-5));
        if (run % 3 == 0) {
            ASSERT_TRUE(next_is("drawbox=x=0:y=0:w=iw:h=ih:thickness=2:color=white@"));
            EXPECT_TRUE(within(num_after(vf[i++], "white@"), 0.03 - 5e-5, 0.08 + 5e-5));
        }
        const long long k = plan["drop_k"].get<long long>();
        // Unlike the other ranges, reversed steps are not swapped: 8 and 7 turn the drops off.
        const bool drops = fps != 0 && st0 > 0 && st1 >= st0;
        if (drops) {
            ASSERT_TRUE(next_is("select='mod(n+"));
            const auto m = QRegularExpression("^select='mod\\(n\\+(\\d+),(\\d+)\\)'$").match(vf[i++]);
            ASSERT_TRUE(m.hasMatch());
            const long long phase = m.captured(1).toLongLong(), mod = m.captured(2).toLongLong();
            EXPECT_EQ(mod, k);
            // A step of 0 can still come with a select entry, so drop_k alone does not tell
            // whether one was written.
            if (k == 0) {
                EXPECT_LE(st0, 1);  // only a drawn 1 becomes 0
                EXPECT_EQ(phase, 0);
            } else {
                // A step of 1 never appears in the plan, and the phase runs from 0 to k - 1.
                EXPECT_GE(k, std::max<long long>(2, st0));
                EXPECT_LE(k, st1);
                EXPECT_LT(phase, k);
            }
            // Timestamps are renumbered from the count of frames left, which closes the gaps of
            // the dropped ones. The speed entry has to follow, because this one ignores the
            // earlier timestamps and would undo it.
            EXPECT_EQ(vf[i++], "setpts=N/" + textform::fixed(fps, 6) + "/TB");
        } else {
            EXPECT_EQ(k, 0);
        }
        // A rate within 0.001 of 1 gets no speed entry, though the plan keeps the drawn value:
        // 1.0005 stays in "rate" but not in the list.
        if (std::fabs(rate - 1) > 0.001) {
            EXPECT_EQ(vf[i++], "setpts=PTS*" + textform::fixed(rate, 6));
        }
        // Just the closing entry may remain, so a filter that no block above recognised fails
        // here.
        EXPECT_EQ(i, vf.size() - 1) << "unexpected entries";
    }
}

TEST(VariationDraw, SwitchesAndEdgeRanges)
{
    seed_random(1);
    Json p = quiet_params();
    {
        const Json plan = build_filters(p, 30.0);
        EXPECT_EQ(vf_of(plan), QStringList{"setpts=PTS-STARTPTS"});  // no eq, no speed, no drop
        EXPECT_EQ(plan["rate"], 1.0);
        EXPECT_EQ(plan["drop_k"], 0);
    }
    {
        Json q = p;
        // A text that is read as a number throws, as "x" for bri_max does in MalformedSetsFail, so
        // a result without an exception shows that it was skipped.
        q["den_min"] = "not read";  // den_max 0: den_min is never read
        q["den_max"] = 0;
        EXPECT_EQ(build_filters(q, 30.0)["den"], 0.0);
    }
    struct StepCase {
        Json min_step, max_step;
        std::optional<double> fps;
        QStringList want;
        long long k;
    };
    // A drawn 1 becomes 0 yet keeps its select entry, while a missing or zero rate, a zero or null
    // min_step and reversed steps write none. Whole floats such as 2.0 are accepted and written as
    // 2.
    const std::vector<StepCase> steps = {
        {1, 1, 30.0, {"select='mod(n+0,0)'", "setpts=N/30.000000/TB", "setpts=PTS-STARTPTS"}, 0},
        {5, 15, std::nullopt, {"setpts=PTS-STARTPTS"}, 0},
        {5, 15, 0.0, {"setpts=PTS-STARTPTS"}, 0},
        {0, 15, 30.0, {"setpts=PTS-STARTPTS"}, 0},
        {8, 7, 30.0, {"setpts=PTS-STARTPTS"}, 0},
        {nullptr, 15, 30.0, {"setpts=PTS-STARTPTS"}, 0},
        {2.0, 2.0, 25.0, {"select='mod(n+?,2)'", "setpts=N/25.000000/TB", "setpts=PTS-STARTPTS"}, 2},
    };
    for (const auto& c : steps) {
        Json q = p;
        q["min_step"] = c.min_step;
        q["max_step"] = c.max_step;
        const Json plan = build_filters(q, c.fps);
        QStringList got = vf_of(plan);
        // With step 2 the phase is randomly 0 or 1, so it is masked before comparing.
        if (c.k == 2)
            got[0].replace(QRegularExpression("n\\+[01],"), "n+?,");
        EXPECT_EQ(got, c.want) << c.min_step << ".." << c.max_step;
        EXPECT_EQ(plan["drop_k"], c.k);
    }
    // The size is cut to a whole number and raised to at least 2: 7.9 gives 7, and both 1 and 0
    // give 2.
    for (auto [size, blocks] : std::vector<std::pair<Json, int>>{{1, 2}, {0, 2}, {7.9, 7}, {8, 8}}) {
        Json q = p;
        q["mosaic_enable"] = true;
        q["mosaic_size"] = size;
        const QString b = QString::number(blocks);
        // Shrinking by area and enlarging by nearest neighbour makes flat blocks. The result can
        // have an odd side, such as 63 with blocks of 7, which the crop brings down to 62.
        EXPECT_EQ(vf_of(build_filters(q))[0],
                  "scale=iw/" + b + ":ih/" + b + ":flags=area,scale=iw*" + b + ":ih*" + b + ":flags=neighbor,crop=trunc(iw/2)*2:trunc(ih/2)*2");
    }
    {
        Json q = p;
        q["grid_enable"] = true;
        // The number's kind reaches the filter text: 12.0 is written as 12.0, while the default
        // height, an integer, stays 9.
        q["grid_w"] = 12.0;  // written as the settings hold it
        q["grid_a_min"] = 0.05;
        q["grid_a_max"] = 0.05;
        EXPECT_EQ(vf_of(build_filters(q))[0], "drawgrid=width=12.0:height=9:thickness=1:color=white@0.0500");
    }
    // Glow needs both the switch and a strength above 0; a fraction such as 2.5 is enough.
    for (auto [enable, strength, on] : std::vector<std::tuple<Json, Json, bool>>{
             {true, 0, false}, {true, 8, true}, {false, 8, false}, {true, 2.5, true}}) {
        Json q = p;
        q["glow_enable"] = enable;
        q["glow_strength"] = strength;
        EXPECT_EQ(build_filters(q)["glow_on"], on);
    }
    // A negative lower denoise bound: the entry comes only with a positive draw.
    Json q = p;
    q["den_min"] = -1;
    q["den_max"] = 1;
    int with = 0;
    for (int i = 0; i < 200; ++i) {
        const Json plan = build_filters(q);
        const bool has = vf_of(plan)[0].startsWith("hqdn3d=");
        EXPECT_EQ(has, plan["den"].get<double>() > 0);
        with += has;
    }
    // An even draw over -1 to 1 would be positive in about 100 of 200 plans; the wide limits only
    // rule out a lopsided one.
    EXPECT_GT(with, 40);
    EXPECT_LT(with, 160);
}

TEST(VariationDraw, MalformedSetsFail)
{
    // These sets go to build_filters after build_params has run, so an erased key is not filled in
    // again and must raise the error.
    Json p = quiet_params();
    struct C {
        const char* key;
        Json value;  // null: erase the key
    };
    for (const C& c : std::vector<C>{{"rate_min", nullptr}, {"bri_max", "x"}, {"den_max", nullptr},
                                     {"shp_max", nullptr}}) {
        Json q = p;
        if (c.value.is_null())
            q.erase(c.key);
        else
            q[c.key] = c.value;
        EXPECT_THROW(build_filters(q, 30.0), VariationError) << c.key;
    }
    Json q = p;
    q["grid_enable"] = true;
    q.erase("grid_w");
    EXPECT_THROW(build_filters(q), VariationError);
    q = p;
    // A fractional step is refused rather than cut to 5, whereas the whole float 2.0 passes in
    // SwitchesAndEdgeRanges.
    q["min_step"] = 5.5;
    q["max_step"] = 9;
    EXPECT_THROW(build_filters(q, 30.0), VariationError);
    EXPECT_THROW(build_filters(Json::array()), VariationError);
}

TEST(VariationOverlays, RowsLegacyFoldersAndForcedBorder)
{
    TempDir t;
    // One picture per folder makes each random pick certain, so the paths can be compared exactly.
    test::touch(t.file("rows/r.png"));
    test::touch(t.file("mask/m.png"));
    test::touch(t.file("border/b.png"));
    test::touch(t.file("ad.png"));
    Json p = quiet_params();
    p["mask_dir"] = u8(t.file("mask"));
    p["border_dir"] = u8(t.file("border"));
    p["mask_a_min"] = 0.5;
    p["mask_a_max"] = 0.5;
    p["minvert"] = true;
    auto paths = [](const Json& plan) {
        QStringList out;
        for (const Json& o : plan["overlays"])
            out << qs(o["path"].get<std::string>());
        return out;
    };

    Json q = p;
    // A single usable row is enough to set the legacy mask and border folders aside, though both
    // are still in the set.
    q["overlays"] = Json::array({Json{{"dir", u8(t.file("rows"))}}});
    EXPECT_EQ(paths(build_filters(q)), QStringList{t.file("rows/r.png")});

    q["overlays"] = Json::array({42, "x"});  // no map among them: the legacy rows
    const Json plan = build_filters(q);
    EXPECT_EQ(paths(plan), (QStringList{t.file("mask/m.png"), t.file("border/b.png")}));
    const Json& m = plan["overlays"][0];
    // The set's minvert reaches the mask alone; the border keeps false and takes its alpha from
    // the default bounds of 0.03 to 0.08.
    EXPECT_EQ(m["alpha"], 0.5);
    EXPECT_EQ(m["key_mode"], "none");
    EXPECT_EQ(m["minvert"], true);
    EXPECT_EQ(m["is_mask"], true);
    const Json& b = plan["overlays"][1];
    EXPECT_EQ(b["key_mode"], "auto");
    EXPECT_EQ(b["minvert"], false);
    EXPECT_EQ(b["is_mask"], false);
    EXPECT_GE(b["alpha"].get<double>(), 0.03);
    EXPECT_LE(b["alpha"].get<double>(), 0.08);

    q = p;
    // Neither switch is in the set so far, and both folders were used: a missing switch counts as
    // on, and false removes just its own folder.
    q["mask_enable"] = false;
    EXPECT_EQ(paths(build_filters(q)), QStringList{t.file("border/b.png")});
    q = p;
    q["border_enable"] = false;
    EXPECT_EQ(paths(build_filters(q)), QStringList{t.file("mask/m.png")});

    // The forced ad-review picture replaces the border folder and comes last.
    q = p;
    q["_force_border"] = u8(t.file("ad.png"));
    const Json forced = build_filters(q);
    EXPECT_EQ(paths(forced), (QStringList{t.file("mask/m.png"), t.file("ad.png")}));
    EXPECT_EQ(forced["overlays"][1],
              (Json{{"path", u8(t.file("ad.png"))}, {"alpha", 1.0}, {"key_mode", "none"}, {"minvert", false},
                    {"is_mask", false}}));
    // A forced picture that does not exist is left out, but the border folder does not come back
    // in its place.
    q["_force_border"] = u8(t.file("gone.png"));
    EXPECT_EQ(paths(build_filters(q)), QStringList{t.file("mask/m.png")});

    // A set without the mask bounds draws with 0.05..0.08.
    q = p;
    q.erase("mask_a_min");
    // The upper bound equals the fallback minimum, which pins the alpha at 0.05. The next check
    // shows that build_params would have supplied 0.03 instead, so the fallback matters only for
    // sets that bypass it.
    q["mask_a_max"] = 0.05;
    EXPECT_EQ(build_filters(q)["overlays"][0]["alpha"], 0.05);
    EXPECT_EQ(build_params()["mask_a_min"], 0.03);
}

TEST(VariationOverlays, RowFieldsAndCounting)
{
    TempDir t;
    test::touch(t.file("a/x.png"));
    test::touch(t.file("b/y.webm"));
    Json p = quiet_params();
    // The missing folder, the empty path and the disabled row are skipped without an error,
    // leaving two entries. Loose kinds are accepted: 1 for true, "1" and 2.7 for "use". A mask row
    // without key_mode gets "auto", where the legacy mask has "none".
    p["overlays"] = Json::array({
        Json{{"dir", u8(t.file("a"))}, {"type", "mask"}, {"minvert", 1}, {"alpha_min", 0.2}, {"alpha_max", 0.2},
             {"use", "1"}},
        Json{{"dir", u8(t.file("b"))}, {"key_mode", "green"}, {"use", 2.7}},
        Json{{"dir", u8(t.file("missing"))}},
        Json{{"dir", ""}},
        Json{{"dir", u8(t.file("a"))}, {"enable", false}},
    });
    Json used = Json::object();
    const Json plan = build_filters(p, 30.0, 0, &used);
    ASSERT_EQ(plan["overlays"].size(), 2u);
    EXPECT_EQ(plan["overlays"][0],
              (Json{{"path", u8(t.file("a/x.png"))}, {"alpha", 0.2}, {"key_mode", "auto"}, {"minvert", true},
                    {"is_mask", true}}));
    EXPECT_EQ(plan["overlays"][1]["key_mode"], "green");
    EXPECT_EQ(plan["overlays"][1]["is_mask"], false);
    EXPECT_EQ(used[u8(t.file("a/x.png"))]["n"], 1);
    EXPECT_EQ(used[u8(t.file("b/y.webm"))]["n"], 1);
    // Without a map nothing is counted.
    build_filters(p, 30.0);
    EXPECT_EQ(used[u8(t.file("a/x.png"))]["n"], 1);
}

TEST(VariationOverlays, ColourTables)
{
    TempDir t;
    test::touch(t.file("mixed/pic.png"));
    test::touch(t.file("mixed/warm.CUBE"));
    test::touch(t.file("cold.cube"));
    test::touch(t.file("trap/real.png"));
    QDir().mkpath(t.file("trap/sub.cube"));  // a folder so named is no table
    Json p = quiet_params();
    Json used = Json::object();
    struct C {
        Json rows;
        Json want_lut;
        int overlays;
    };
    // The strength is alpha_min, 0.25 when absent and held within 0.01 to 1.0, so 0 gives 0.01 and
    // 3 gives 1.0. A folder with a table yields the table and not its picture, and of two table
    // rows the last one wins. In "trap" the folder named sub.cube is passed over, so the row
    // becomes an ordinary overlay.
    const std::vector<C> cases = {
        {Json::array({Json{{"dir", u8(t.file("mixed"))}}}),
         Json{{"path", u8(t.file("mixed/warm.CUBE"))}, {"strength", 0.25}}, 0},
        {Json::array({Json{{"dir", u8(t.file("cold.cube"))}, {"alpha_min", 0}}}),
         Json{{"path", u8(t.file("cold.cube"))}, {"strength", 0.01}}, 0},
        {Json::array({Json{{"dir", u8(t.file("cold.cube"))}, {"alpha_min", 3}}}),
         Json{{"path", u8(t.file("cold.cube"))}, {"strength", 1.0}}, 0},
        {Json::array({Json{{"dir", u8(t.file("cold.cube"))}, {"alpha_min", "0.5"}},
                      Json{{"dir", u8(t.file("mixed"))}, {"alpha_min", 0.7}, {"use", 1}}}),
         Json{{"path", u8(t.file("mixed/warm.CUBE"))}, {"strength", 0.7}}, 0},
        {Json::array({Json{{"dir", u8(t.file("trap"))}}}), nullptr, 1},
    };
    for (const auto& c : cases) {
        Json q = p;
        q["overlays"] = c.rows;
        const Json plan = build_filters(q, 30.0, 0, &used);
        EXPECT_EQ(plan["lut"], c.want_lut) << c.rows.dump();
        EXPECT_EQ(int(plan["overlays"].size()), c.overlays);
    }
    EXPECT_TRUE(used.empty());  // table rows count nothing
    Json q = p;
    // The text "0.5" passes as a number above; one that cannot be converted fails the whole plan.
    q["overlays"] = Json::array({Json{{"dir", u8(t.file("cold.cube"))}, {"alpha_min", "strong"}}});
    EXPECT_THROW(build_filters(q), VariationError);
}
