// The builder: lead tracks taking turns, exclusive groups, filling, the
// strategy, and what a rejected attempt leaves behind.
#include "engine/mix_engine/generator/combo_generator.h"
#include "engine/core/random.h"
#include "generator_support.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

class Builder : public ::testing::Test {
protected:
    void SetUp() override { core::seed_random(7); }
};

// The track each combination opens with, by its clips' prefix letter.
QString openers(const std::vector<Combo>& cs)
{
    QString out;
    for (const Combo& c : cs)
        out += c.first().at(0);
    return out;
}

}  // namespace

TEST_F(Builder, LeadChoiceByQuotaThenFewestLed)
{
    // Lead tracks 3 then 7 (the others disabled), quota 2 and 1.
    Json t = Json::array();
    for (int i = 0; i < 8; ++i)
        t.push_back(numbered_track(i == 3 ? "x" : i == 7 ? "y" : "z" + std::to_string(i) + "_", 10));
    GenerateOptions o;
    o.enabled = std::vector<bool>{false, false, false, true, false, false, false, true};
    o.lead_tracks = std::vector<int>{3, 7};
    LeadQuota quota{{3, 2}, {7, 1}};
    o.lead_quota = &quota;
    LeadState ls;
    o.lead_state = &ls;
    GenerateResult r = generate_combos(t, 8, o);
    EXPECT_EQ(openers(r.combos), QStringLiteral("xxyyxyxy"));
    EXPECT_EQ(quota, (LeadQuota{{3, 0}, {7, 0}}));
    EXPECT_EQ(ls.used, (std::map<int, long long>{{3, 4}, {7, 4}}));
    EXPECT_EQ(ls.turn, 8);
    for (const Combo& c : r.combos)
        EXPECT_EQ(c.size(), 1);  // the other lead gives nothing

    // An empty quota map and no quota at all: fewest led, ties to the first listed.
    for (bool empty_map : {true, false}) {
        LeadQuota none;
        LeadState fresh;
        o.lead_quota = empty_map ? &none : nullptr;
        o.lead_state = &fresh;
        EXPECT_EQ(openers(generate_combos(t, 4, o).combos), QStringLiteral("xyxy"));
    }
}

TEST_F(Builder, LeadTakesItsClipsInTurn)
{
    const Json t = tracks_of({{"e", "c", "a", "d", "b"}});
    GenerateOptions o;
    o.per_track_spec = std::vector<long long>{2};
    o.lead_tracks = std::vector<int>{0};
    LeadState ls;
    ls.clip_turn[0] = 3;
    o.lead_state = &ls;
    EXPECT_EQ(joined(generate_combos(t, 3, o).combos), QStringList({"d,e", "a,b", "c,d"}));
    EXPECT_EQ(ls.clip_turn[0], 9);

    // No turn stored yet: a random start, then consecutive clips in path order.
    LeadState fresh;
    o.lead_state = &fresh;
    const std::vector<Combo> cs = generate_combos(t, 1, o).combos;
    ASSERT_EQ(cs.size(), 1u);
    const QStringList sorted = {"a", "b", "c", "d", "e"};
    const long long start = fresh.clip_turn[0] - 2;
    EXPECT_EQ(cs[0], (Combo{sorted[start % 5], sorted[(start + 1) % 5]}));

    // A lead with take 0 still opens with one clip.
    LeadState zero;
    o.lead_state = &zero;
    o.per_track_spec = std::vector<long long>{0};
    EXPECT_EQ(generate_combos(t, 1, o).combos.at(0).size(), 1);
}

TEST_F(Builder, RejectedAttemptKeepsOnlyTheTurn)
{
    const Json t = tracks_of({{"a", "b", "c"}, {"p"}});
    const ComboSet made{{"b", "p"}};
    GenerateOptions o;
    o.lead_tracks = std::vector<int>{0};
    LeadQuota quota{{0, 5}};
    o.lead_quota = &quota;
    LeadState ls;
    ls.clip_turn[0] = 1;  // opens with b, which is made: every attempt is refused
    ls.used[0] = 2;
    o.lead_state = &ls;
    o.used_combos = &made;
    GenerateResult r = generate_combos(t, 1, o);
    EXPECT_TRUE(r.combos.empty());
    EXPECT_EQ(ls.clip_turn[0], 1);
    EXPECT_EQ(ls.used[0], 2);
    EXPECT_EQ(quota[0], 5);
    EXPECT_EQ(ls.turn, r.attempts);
}

TEST_F(Builder, NoLeadWithAClipMeansOrdinaryTracks)
{
    // The only lead is capped out: it gives nothing, counts in the wanted size
    // and leaves the combination short; the turn still moves.
    const Json t = tracks_of({{"l"}, {"p1", "p2"}});
    const Json counts = uses({{"l", 1}});
    GenerateOptions o;
    o.lead_tracks = std::vector<int>{0};
    o.use_counts = std::vector<long long>{1, 0};
    o.used_count = &counts;
    LeadState ls;
    o.lead_state = &ls;
    QStringList got = joined(generate_combos(t, 2, o).combos);
    got.sort();
    EXPECT_EQ(got, QStringList({"p1", "p2"}));
    EXPECT_TRUE(ls.used.empty());
    EXPECT_GE(ls.turn, 2);
    o.even_spread = true;  // short candidates dropped
    EXPECT_TRUE(generate_combos(t, 2, o).combos.empty());
}

TEST_F(Builder, GroupMembersTakeTurns)
{
    // Group of tracks 2 and 5 beside plain tracks: accepted combinations
    // alternate 2, 5, 2, 5.
    Json t = Json::array();
    for (int i = 0; i < 6; ++i)
        t.push_back(numbered_track(std::string(1, char('a' + i)), 6));
    GenerateOptions o;
    o.enabled = std::vector<bool>{true, false, true, false, false, true};
    o.mutex_groups = MutexGroups{{4, {5, 2}}};
    LeadState ls;
    o.lead_state = &ls;
    o.return_plans = true;
    GenerateResult r = generate_combos(t, 4, o);
    QString members;
    for (const Combo& c : r.combos) {
        ASSERT_EQ(c.size(), 2);
        members += c[1].at(0);
        const ComboPlan plan = r.plans.value(c);
        EXPECT_EQ(plan.count(c[1].at(0) == 'c' ? 2 : 5), 1u);
    }
    EXPECT_EQ(members, QStringLiteral("cfcf"));
    EXPECT_EQ(ls.group_used, (std::map<int, long long>{{2, 2}, {5, 2}}));

    // While track 2 has nothing left today, 5 serves and only 5 is counted.
    const Json capped = uses({{"c0", 1}, {"c1", 1}, {"c2", 1}, {"c3", 1}, {"c4", 1}, {"c5", 1}});
    o.used_count = &capped;
    o.use_counts = std::vector<long long>{0, 0, 1, 0, 0, 0};
    LeadState ls2;
    o.lead_state = &ls2;
    members.clear();
    for (const Combo& c : generate_combos(t, 3, o).combos)
        members += c[1].at(0);
    EXPECT_EQ(members, QStringLiteral("fff"));
    EXPECT_EQ(ls2.group_used, (std::map<int, long long>{{5, 3}}));

    // A member chosen with take 0 gives nothing and is not counted.
    o.used_count = nullptr;
    o.use_counts.reset();
    o.per_track_spec = std::vector<long long>{1, 1, 0, 1, 1, 1};
    LeadState ls3;
    o.lead_state = &ls3;
    const std::vector<Combo> cs = generate_combos(t, 1, o).combos;
    EXPECT_EQ(cs.at(0).size(), 1);
    EXPECT_TRUE(ls3.group_used.empty());
}

TEST_F(Builder, GroupOfOneAndLeadInAGroup)
{
    // A group with one usable member is no group: its track is ordinary.
    const Json t = tracks_of({{"a1"}, {"b1", "b2"}, {"c1"}});
    GenerateOptions o;
    o.mutex_groups = MutexGroups{{1, {1, 9}}};
    LeadState ls;
    o.lead_state = &ls;
    EXPECT_EQ(generate_combos(t, 5, o).combos.size(), 2u);
    EXPECT_TRUE(ls.group_used.empty());

    // Lead track 0 in a group with track 1: when it leads its group gives no
    // more; track 2 is another lead, so it gives nothing.
    const Json t2 = tracks_of({{"l1", "l2"}, {"g1", "g2"}, {"m1"}, {"p1"}});
    GenerateOptions lo;
    lo.lead_tracks = std::vector<int>{0, 2};
    lo.mutex_groups = MutexGroups{{3, {0, 1}}};
    LeadState ls2;
    lo.lead_state = &ls2;
    const std::vector<Combo> cs = generate_combos(t2, 3, lo).combos;
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].first().at(0), 'l');  // fewest led, ties to track 0
    EXPECT_EQ(cs[0].size(), 2);           // lead clip and the plain track
    // Track 2 leads next: the group's member (track 1) gives a clip at its place.
    ASSERT_EQ(cs[1].size(), 3);
    EXPECT_EQ(cs[1][0], "m1");
    EXPECT_TRUE(cs[1][1].startsWith('g'));
    EXPECT_EQ(cs[1][2], "p1");
    EXPECT_EQ(ls2.group_used, (std::map<int, long long>{{1, 1}}));
}

TEST_F(Builder, FillingShortCombinations)
{
    // Track 0 wants 3 of its 1 clip. Fill clips top it up least used first by
    // their count outside any track; no cap stops a fill clip.
    const Json t = tracks_of({{"a"}, {"b1", "b2"}, {"c"}});
    const Json counts = uses({{"f1", 3}, {"f2", 0}, {"b2", 9}});
    GenerateOptions o;
    o.per_track_spec = std::vector<long long>{3, 0, 1};
    o.fill_clips = QStringList{"f1", "b2", "f2", "f2"};
    o.used_count = &counts;
    o.use_counts = std::vector<long long>{0, 1, 0};
    o.return_plans = true;
    GenerateResult r = generate_combos(t, 1, o);
    ASSERT_EQ(r.combos.size(), 1u);
    EXPECT_EQ(r.combos[0], (Combo{"a", "c", "f2", "f1"}));
    // A fill clip of no track stands in no plan; one of track 1 is planned there.
    EXPECT_EQ(r.plans.value(r.combos[0]), (ComboPlan{{0, {"a"}}, {2, {"c"}}}));
    o.per_track_spec = std::vector<long long>{4, 0, 1};
    r = generate_combos(t, 1, o);
    EXPECT_EQ(r.combos.at(0), (Combo{"a", "c", "f2", "f1", "b2"}));
    EXPECT_EQ(r.plans.value(r.combos[0]), (ComboPlan{{0, {"a"}}, {1, {"b2"}}, {2, {"c"}}}));

    // Every fill clip already in: the gap is filled from all tracks, also with "short".
    GenerateOptions all;
    all.per_track_spec = std::vector<long long>{3, 0};
    all.fill_clips = QStringList{"a"};
    EXPECT_EQ(generate_combos(tracks_of({{"a"}, {"b"}}), 1, all).combos.at(0), (Combo{"a", "b"}));

    // "random_fill" tops up from any enabled track; "short" leaves it short.
    GenerateOptions rf;
    rf.per_track_spec = std::vector<long long>{2, 0};
    EXPECT_EQ(generate_combos(tracks_of({{"a"}, {"b"}}), 1, rf).combos.at(0), (Combo{"a"}));
    rf.strategy = QStringLiteral("random_fill");
    EXPECT_EQ(generate_combos(tracks_of({{"a"}, {"b"}}), 1, rf).combos.at(0), (Combo{"a", "b"}));
}

TEST_F(Builder, ShortTakeListCountsOne)
{
    const Json t = tracks_of({{"a1", "a2", "a3"}, {"b1", "b2"}, {"c1"}});
    GenerateOptions o;
    o.per_track_spec = std::vector<long long>{2};  // tracks 1 and 2 take 1
    o.even_spread = true;
    for (const Combo& c : generate_combos(t, 6, o).combos)
        EXPECT_EQ(c.size(), 4);
}
