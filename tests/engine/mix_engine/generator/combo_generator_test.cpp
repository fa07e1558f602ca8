// The combination generator: limits, made combinations and names, the
// even-spread stage, use views, the attempt budget and dead spaces.
#include "engine/mix_engine/generator/combo_generator.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/core/random.h"
#include "generator_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

class Generator : public ::testing::Test {
protected:
    void SetUp() override { core::seed_random(20250307); }
};

}  // namespace

TEST_F(Generator, CountLimits)
{
    const Json t = tracks_of({{"a1", "a2"}, {"b1", "b2"}});
    for (long long count : {0LL, -3LL}) {
        ComboStats loop_stats;
        GenerateOptions o;
        o.return_plans = true;
        o.stats = &loop_stats;
        GenerateResult r = generate_combos(t, count, o);
        EXPECT_TRUE(r.combos.empty());
        EXPECT_TRUE(r.plans.isEmpty());
        EXPECT_FALSE(loop_stats.space_exhausted.has_value());  // the attempt loop leaves it alone
        EXPECT_FALSE(loop_stats.reason.has_value());

        ComboStats even_stats;
        o.even_spread = true;
        o.stats = &even_stats;
        EXPECT_TRUE(generate_combos(t, count, o).combos.empty());
        EXPECT_EQ(even_stats.space_exhausted, false);  // the stage writes its verdict
        EXPECT_EQ(even_stats.reason, QString());
    }
    const Json big = Json::array({numbered_track("a", 200), numbered_track("b", 200)});
    EXPECT_EQ(generate_combos(big, 20000).combos.size(), 10000u);
}

TEST_F(Generator, MadeCombinationsAndTakenNames)
{
    // One track taking 2 of x, y: (x, y) and (y, x) are two combinations.
    const Json t = tracks_of({{"x", "y"}});
    GenerateOptions o;
    o.per_track_spec = std::vector<long long>{2};
    const ComboSet made{{"x", "y"}};
    o.used_combos = &made;
    EXPECT_EQ(joined(generate_combos(t, 5, o).combos), QStringList({"y,x"}));

    // Names compare after full case folding: "STRASSE" is taken for "Straße".
    const Json t2 = tracks_of({{"Straße", "Weg"}});
    GenerateOptions n;
    const QSet<QString> names{QStringLiteral("STRASSE.MP4"), QString()};
    n.used_names = &names;
    n.name_fn = [](const Combo& c) -> QString { return c.first() + QStringLiteral(".mp4"); };
    EXPECT_EQ(joined(generate_combos(t2, 5, n).combos), QStringList({"Weg"}));
    // Two combinations of one name: only the first is taken in a call.
    n.used_names = nullptr;
    n.name_fn = [](const Combo&) { return QStringLiteral("Same.mp4"); };
    EXPECT_EQ(generate_combos(t2, 5, n).combos.size(), 1u);
    // A naming function that fails blocks nothing; an empty name is no name.
    n.name_fn = [](const Combo&) -> QString { throw std::runtime_error("no name"); };
    EXPECT_EQ(generate_combos(t2, 5, n).combos.size(), 2u);
    n.name_fn = [](const Combo&) { return QString(); };
    EXPECT_EQ(generate_combos(t2, 5, n).combos.size(), 2u);
}

TEST_F(Generator, EvenSpreadDealsTheLeastUsedFirst)
{
    // The worked example: today's counts a1 2, a2 0, a3 1, b1 1, b2 0.
    const Json t = tracks_of({{"a1", "a2", "a3"}, {"b1", "b2"}});
    const Json counts = uses({{"a1", 2}, {"a2", 0}, {"a3", 1}, {"b1", 1}, {"b2", 0}});
    GenerateOptions o;
    o.even_spread = true;
    o.used_count = &counts;
    o.return_plans = true;
    ComboStats st;
    o.stats = &st;
    GenerateResult r = generate_combos(t, 3, o);
    EXPECT_EQ(joined(r.combos), QStringList({"a2,b2", "a3,b1", "a1,b2"}));
    EXPECT_EQ(r.plans.value(Combo{"a3", "b1"}), (ComboPlan{{0, {"a3"}}, {1, {"b1"}}}));
    EXPECT_EQ(st.space_exhausted, false);
    EXPECT_EQ(r.attempts, 0);

    // One track, three clips, nothing used: each clip once.
    GenerateOptions one;
    one.even_spread = true;
    QStringList got = joined(generate_combos(tracks_of({{"c1", "c2", "c3"}}), 3, one).combos);
    got.sort();
    EXPECT_EQ(got, QStringList({"c1", "c2", "c3"}));

    // A cap of 1: a clip used once today is never offered.
    GenerateOptions cap;
    cap.even_spread = true;
    cap.use_counts = std::vector<long long>{1};
    const Json once = uses({{"c1", 1}});
    cap.used_count = &once;
    for (int i = 0; i < 20; ++i)
        for (const Combo& c : generate_combos(tracks_of({{"c1", "c2", "c3"}}), 3, cap).combos)
            EXPECT_NE(c.first(), "c1");
}

TEST_F(Generator, EvenSpreadEndsWhenATrackRunsShort)
{
    // Take 2 of a track with one usable clip: the stage gives up at once, the
    // attempt loop cannot supply it either (short candidates are dropped).
    const Json t = tracks_of({{"a1", "a2"}, {"b1", "b2"}});
    const Json counts = uses({{"a1", 1}});
    GenerateOptions o;
    o.even_spread = true;
    o.per_track_spec = std::vector<long long>{2, 1};
    o.use_counts = std::vector<long long>{1, 0};
    o.used_count = &counts;
    ComboStats st;
    o.stats = &st;
    EXPECT_TRUE(generate_combos(t, 4, o).combos.empty());
    EXPECT_EQ(st.space_exhausted, true);
    EXPECT_EQ(st.reason, SPACE_EXHAUSTED_REASON);  // the stage's verdict stays
}

TEST_F(Generator, InputsStayAsTheyWere)
{
    const Json t = tracks_of({{"a1", "a2"}, {"b1", "b2"}});
    const Json counts = uses({{"a1", 1}});
    const std::vector<Json> per_track = {uses({{"a2", 1}}), Json::object()};
    const ComboSet made{{"a1", "b1"}};
    const QSet<QString> names{QStringLiteral("n")};
    const Json t0 = t, c0 = counts;
    const std::vector<Json> p0 = per_track;
    const ComboSet m0 = made;
    for (bool per : {false, true}) {
        for (bool even : {false, true}) {
            GenerateOptions o;
            o.used_count = &counts;
            o.track_used = per ? &per_track : nullptr;
            o.used_combos = &made;
            o.used_names = &names;
            o.name_fn = [](const Combo& c) { return c.join('-'); };
            o.even_spread = even;
            o.use_counts = std::vector<long long>{2, 2};
            EXPECT_FALSE(generate_combos(t, 10, o).combos.empty());
        }
    }
    EXPECT_EQ(t, t0);
    EXPECT_EQ(counts, c0);
    EXPECT_EQ(per_track, p0);
    EXPECT_EQ(made, m0);
    EXPECT_EQ(names, QSet<QString>{QStringLiteral("n")});
}

TEST_F(Generator, PerTrackUseMaps)
{
    // Track 0 reads its own map; track 1 lies beyond the list and counts from
    // zero, whatever the flat map says.
    const Json t = tracks_of({{"a1", "a2"}, {"b1", "b2"}});
    const std::vector<Json> per_track = {uses({{"a1", 1}})};
    const Json flat = uses({{"b1", 5}, {"a2", 5}});
    GenerateOptions o;
    o.track_used = &per_track;
    o.used_count = &flat;
    o.use_counts = std::vector<long long>{1, 1};
    const QString got = joined(generate_combos(t, 10, o).combos).join(' ');
    EXPECT_FALSE(got.contains("a1")) << got.toStdString();  // capped on track 0
    EXPECT_TRUE(got.contains("b1")) << got.toStdString();   // free on track 1
    // Without per-track maps the flat map serves every track.
    o.track_used = nullptr;
    EXPECT_EQ(joined(generate_combos(t, 10, o).combos), QStringList({"a1,b2"}));
}

TEST_F(Generator, SharedClipNeverStandsTwice)
{
    // Both tracks list "s": a combination with it twice is never returned.
    const Json t = tracks_of({{"s", "a"}, {"s", "b"}});
    for (bool even : {false, true}) {
        GenerateOptions o;
        o.even_spread = even;
        QStringList got = joined(generate_combos(t, 10, o).combos);
        got.sort();
        EXPECT_EQ(got, QStringList({"a,b", "a,s", "s,b"})) << even;
    }
}

TEST_F(Generator, RejectedAttemptsLeaveNoUseBehind)
{
    // The first ten candidates are refused by name; had their use raises stayed,
    // the cap of 1 would leave room for one combination, not two.
    const Json t = tracks_of({{"a1", "a2"}, {"b"}});
    int calls = 0;
    const QSet<QString> taken{QStringLiteral("taken")};
    GenerateOptions o;
    o.use_counts = std::vector<long long>{1, 0};
    o.used_names = &taken;
    o.name_fn = [&](const Combo&) { return ++calls <= 10 ? QStringLiteral("taken") : QString(); };
    GenerateResult r = generate_combos(t, 2, o);
    EXPECT_EQ(r.combos.size(), 2u);
    EXPECT_EQ(r.attempts, 12);
}

TEST_F(Generator, AttemptBudgetAndReasons)
{
    // Every candidate already made: count 1 spends exactly 200 attempts.
    const Json t = tracks_of({{"s"}, {"s", "a"}});  // shared clip: the space cannot be counted
    const ComboSet made{{"s", "a"}};
    GenerateOptions o;
    o.used_combos = &made;
    ComboStats st;
    o.stats = &st;
    GenerateResult r = generate_combos(t, 1, o);
    EXPECT_TRUE(r.combos.empty());
    EXPECT_EQ(r.attempts, 200);
    EXPECT_EQ(st.space_exhausted, true);
    EXPECT_EQ(st.reason, QStringLiteral("组合空间已用尽（尝试 200 次仍拿不出新的不重复组合）"));
    // Without a way to count the space the whole budget goes.
    EXPECT_EQ(generate_combos(t, 3, o).attempts, 600);

    // Caller errors.
    EXPECT_THROW(generate_combos(Json::parse(R"([{"name": "x"}])"), 1), std::invalid_argument);
    GenerateOptions short_enabled;
    short_enabled.enabled = std::vector<bool>{true};
    EXPECT_THROW(generate_combos(tracks_of({{"a"}, {"b"}}), 1, short_enabled), std::invalid_argument);
    const Json bad = Json{{"a", {{"n", "many"}}}};
    GenerateOptions bad_count;
    bad_count.used_count = &bad;
    bad_count.use_counts = std::vector<long long>{1};
    EXPECT_THROW(generate_combos(tracks_of({{"a"}}), 1, bad_count), ValueError);
    const Json elsewhere = Json{{"zz", {{"n", "many"}}}};  // a clip of no track here
    bad_count.used_count = &elsewhere;
    EXPECT_EQ(generate_combos(tracks_of({{"a"}}), 1, bad_count).combos.size(), 1u);
}

TEST_F(Generator, DeadSpaceIsRecognised)
{
    // Four tracks of five clips, all 625 combinations made.
    Json t = Json::array();
    ComboSet all;
    for (const char* p : {"a", "b", "c", "d"})
        t.push_back(numbered_track(p, 5));
    for (int i = 0; i < 625; ++i)
        all.insert(Combo{QStringLiteral("a%1").arg(i % 5), QStringLiteral("b%1").arg(i / 5 % 5),
                         QStringLiteral("c%1").arg(i / 25 % 5), QStringLiteral("d%1").arg(i / 125)});
    for (bool even : {true, false}) {
        GenerateOptions o;
        o.even_spread = even;
        o.used_combos = &all;
        ComboStats st;
        o.stats = &st;
        GenerateResult r = generate_combos(t, 10000, o);
        EXPECT_TRUE(r.combos.empty());
        EXPECT_EQ(r.attempts, 200) << even;  // not 2,000,000
        EXPECT_EQ(st.reason, even ? SPACE_EXHAUSTED_REASON : attempts_exhausted_reason(200));
    }

    // One combination left among 625: it is still found, then the call stops.
    ComboSet all_but_one = all;
    all_but_one.remove(Combo{"a4", "b4", "c4", "d4"});
    GenerateOptions o;
    o.used_combos = &all_but_one;
    GenerateResult r = generate_combos(t, 100, o);
    EXPECT_EQ(joined(r.combos), QStringList({"a4,b4,c4,d4"}));
    EXPECT_LT(r.attempts, 20000);

    // With lead tracks and groups: the builder's fixed choices are counted.
    const Json lg = Json::array({numbered_track("l", 2), numbered_track("m", 3), numbered_track("g", 2),
                                 numbered_track("h", 2), numbered_track("p", 2)});
    GenerateOptions lo;
    lo.lead_tracks = std::vector<int>{0, 1};
    lo.mutex_groups = MutexGroups{{7, {2, 3}}};
    LeadState ls;
    lo.lead_state = &ls;
    GenerateResult first = generate_combos(lg, 10000, lo);
    // Leads take turns and groups alternate until a choice has nothing new; the
    // call then stops within a few hundred attempts of the last success.
    EXPECT_GT(first.combos.size(), 0u);
    EXPECT_LT(first.attempts, 20000);
}
