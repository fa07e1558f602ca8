// The generator over many random cards (seeded): the rules every result keeps,
// whatever the card; and on tiny plain cards the whole space, counted.
#include "common/casefold.h"
#include "engine/mix_engine/generator/capacity.h"
#include "engine/mix_engine/generator/combo_generator.h"
#include "engine/core/random.h"
#include "generator_support.h"

#include <gtest/gtest.h>

#include <random>

using namespace ovx;
using namespace ovx::mix;

namespace {

// Builds random cards, runs the generator on them and recomputes from the raw input what every
// result must satisfy. A card holds both the input and the storage its options point at; it is
// filled in place, snapshotted, passed to the generator and then compared with the combinations,
// the plans and the snapshots. A second test takes small cards without history, caps or names,
// where the size of the whole space is known, and expects all of it. Both seed the card engine and
// the generator's own random source separately.
struct Card {
    Json tracks = Json::array();
    std::vector<std::vector<QString>> clips;
    // Holds raw pointers to the sibling fields of this same object, so a Card must stay where
    // random_card filled it: a copy would still point into the first one.
    GenerateOptions o;
    Json flat = Json::object();
    std::vector<Json> per_track;
    ComboSet made;
    QSet<QString> names;
    LeadQuota quota;
    LeadState lead_state;
    long long count = 0;
    bool fills = false;
};

// An odd number of clips gives upper case: {"t0c1"} becomes "T0C1", while {"t0c1", "s2"} stays
// "t0c1+s2".
QString name_of(const Combo& c)
{
    // Letter case varies with the combination, so only folding makes names meet.
    QString n = c.join('+');
    return c.size() % 2 ? n.toUpper() : n;
}

void random_card(Card& k, std::mt19937& g)
{
    // Each draw advances the shared engine, so adding, removing or reordering one changes all
    // later cards of the run.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    auto chance = [&](int pct) { return pick(1, 100) <= pct; };
    const int nt = pick(1, 5);
    std::vector<long long> takes, caps;
    std::vector<bool> enabled;
    for (int t = 0; t < nt; ++t) {
        std::vector<QString> cl;
        const int n = pick(0, 5);
        for (int i = 0; i < n; ++i)
            cl.push_back(chance(20) ? QStringLiteral("s%1").arg(pick(0, 3))  // shared between tracks
                                    : QStringLiteral("t%1c%2").arg(t).arg(pick(0, 6)));  // repeats now and then
        Json arr = Json::array();
        for (const QString& c : cl)
            arr.push_back(c.toStdString());
        k.tracks.push_back(Json{{"clips", arr}});
        k.clips.push_back(cl);
        takes.push_back(pick(0, 3));
        // 0 stands for no cap; the cap check in the test looks at positive values only.
        caps.push_back(chance(40) ? pick(1, 2) : 0);
        enabled.push_back(!chance(15));
        Json m = Json::object();
        for (const QString& c : cl)
            if (chance(30))
                m[c.toStdString()] = Json{{"n", pick(0, 2)}, {"t", 1.0}};
        k.per_track.push_back(m);
        // A clip shared between tracks has one entry here, so the last track that counted it wins:
        // n 2 from track 0 and then n 1 from track 3 leaves 1.
        for (auto it = m.begin(); it != m.end(); ++it)
            k.flat[it.key()] = it.value();
    }
    GenerateOptions& o = k.o;
    o.per_track_spec = takes;
    o.use_counts = caps;
    o.enabled = enabled;
    // Exactly one of the two count sources is set; init_count relies on this to read the same one
    // as the generator.
    if (chance(50))
        o.track_used = &k.per_track;
    else
        o.used_count = &k.flat;
    o.return_plans = true;
    o.even_spread = chance(50);
    if (chance(20)) {
        o.strategy = QStringLiteral("random_fill");
        k.fills = true;
    }
    if (chance(20)) {
        o.fill_clips = QStringList{QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("s0")};
        k.fills = true;
    }
    if (chance(30)) {
        std::vector<int> leads;
        for (int t = 0; t < nt; ++t)
            if (chance(50))
                leads.push_back(t);
        // Set even when no track was drawn, so an empty lead list is covered as well as an absent
        // one.
        o.lead_tracks = leads;
        if (chance(50)) {
            for (int t : leads)
                k.quota[t] = pick(0, 3);
            o.lead_quota = &k.quota;
        }
    }
    if (chance(30)) {
        MutexGroups groups;
        // The bound is drawn again on each pass. The first pass always runs, the second runs when
        // the draw is 2, and a third cannot, so there are one or two groups. A group may end up
        // with one member or none.
        for (int gid = 1; gid <= pick(1, 2); ++gid) {
            std::vector<int> ms;
            for (int t = 0; t < nt; ++t)
                if (chance(50))
                    ms.push_back(t);
            groups.emplace_back(gid, ms);
        }
        o.mutex_groups = groups;
    }
    o.lead_state = &k.lead_state;
    // Up to six combinations count as already made, one clip from each track that has clips,
    // disabled tracks included. Equal draws merge in the set, and a card without clips leaves it
    // empty.
    for (int i = 0; i < 6; ++i) {
        Combo c;
        for (int t = 0; t < nt; ++t)
            if (!k.clips[t].empty())
                c << k.clips[t][std::size_t(pick(0, int(k.clips[t].size()) - 1))];
        if (!c.isEmpty())
            k.made.insert(c);
    }
    o.used_combos = &k.made;
    // Every clip name ends in a digit, so a name ending in "x" cannot equal that of a combination.
    for (const Combo& c : k.made)
        k.names.insert(name_of(c).toLower() + QStringLiteral("x"));  // names that never meet
    // Stored in lower case, while name_of gives upper case for an odd size, so this one meets its
    // combination only after folding.
    if (!k.made.isEmpty())
        k.names.insert(name_of(*k.made.begin()).toLower());
    o.used_names = &k.names;
    o.name_fn = [](const Combo& c) { return name_of(c); };
    k.count = pick(1, 30);
}

// The count a clip had before the call, from whichever source the options use; a clip with no
// entry counts 0.
long long init_count(const Card& k, int t, const QString& c)
{
    const Json& m = k.o.track_used ? k.per_track[t] : k.flat;
    auto it = m.find(c.toStdString());
    return it == m.end() ? 0 : it->at("n").get<long long>();
}

}  // namespace

TEST(GeneratorProperties, RandomCardsKeepTheRules)
{
    std::mt19937 g(4242);
    core::seed_random(99);
    int produced = 0;
    for (int iter = 0; iter < 1500; ++iter) {
        Card k;
        random_card(k, g);
        // Taken before the call because the options hand the generator pointers to this data; the
        // comparisons at the end of the loop prove it left them unchanged.
        const Json tracks0 = k.tracks, flat0 = k.flat;
        const std::vector<Json> per0 = k.per_track;
        const ComboSet made0 = k.made;
        const GenerateResult r = generate_combos(k.tracks, k.count, k.o);
        SCOPED_TRACE("card " + std::to_string(iter) + ": " + k.tracks.dump());
        ASSERT_LE(std::ssize(r.combos), k.count);
        produced += int(r.combos.size());

        // A disabled track adds nothing here, but its clip is still allowed if an enabled track or
        // the fill list has it too.
        QSet<QString> allowed;
        for (std::size_t t = 0; t < k.clips.size(); ++t)
            if ((*k.o.enabled)[t])
                for (const QString& c : k.clips[t])
                    allowed.insert(c);
        if (k.o.fill_clips)
            for (const QString& c : *k.o.fill_clips)
                allowed.insert(c);
        QSet<QString> folded_names;
        for (const QString& n : k.names)
            folded_names.insert(fold_case(n));
        ComboSet seen;
        std::map<std::pair<int, QString>, long long> uses;
        for (const Combo& c : r.combos) {
            ASSERT_FALSE(c.isEmpty());
            EXPECT_EQ(QSet<QString>(c.begin(), c.end()).size(), c.size()) << "a clip twice";
            EXPECT_FALSE(k.made.contains(c)) << "a made combination";
            EXPECT_FALSE(seen.contains(c)) << "a combination twice";
            seen.insert(c);
            for (const QString& clip : c)
                EXPECT_TRUE(allowed.contains(clip)) << clip.toStdString();
            const QString name = fold_case(name_of(c));
            EXPECT_FALSE(folded_names.contains(name)) << "a taken name";
            // Each accepted name becomes taken for the rest, so two results whose names differ
            // only in case fail as well.
            folded_names.insert(name);
            const ComboPlan plan = r.plans.value(c);
            for (const auto& [t, list] : plan) {
                for (const QString& clip : list) {
                    EXPECT_TRUE(c.contains(clip));
                    // A plan may book a clip only on a track that lists it, which matters for the
                    // clips shared between tracks.
                    EXPECT_NE(std::find(k.clips[t].begin(), k.clips[t].end(), clip), k.clips[t].end());
                }
                // One use per combination (a track listing a clip twice may plan it twice).
                for (const QString& clip : QSet<QString>(list.begin(), list.end()))
                    ++uses[{t, clip}];
            }
        }
        // Fill clips are not held to a cap, so cards that fill are left out. For the others, a cap
        // of 2 and an earlier count of 1 allow one more combination; with a cap of 1 already
        // reached, a single planned use fails.
        if (!k.fills) {
            for (const auto& [key, n] : uses) {
                const long long cap = (*k.o.use_counts)[key.first];
                if (cap > 0) {
                    EXPECT_LE(init_count(k, key.first, key.second) + n, cap)
                        << "cap of track " << key.first << " for " << key.second.toStdString();
                }
            }
        }
        EXPECT_EQ(k.tracks, tracks0);
        EXPECT_EQ(k.flat, flat0);
        EXPECT_EQ(k.per_track, per0);
        EXPECT_EQ(k.made, made0);
    }
    // Two combinations per card on average; without this floor the loops above could pass by
    // checking nothing.
    EXPECT_GT(produced, 3000);  // the cards were not all empty
}

TEST(GeneratorProperties, TinyPlainCardsYieldTheWholeSpace)
{
    std::mt19937 g(77);
    core::seed_random(5);
    for (int iter = 0; iter < 150; ++iter) {
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
        const int nt = pick(1, 3);
        Json tracks = Json::array();
        std::vector<long long> takes;
        BigUInt product(1);
        for (int t = 0; t < nt; ++t) {
            const int n = pick(1, 4);
            // The first track takes at least one clip, so no combination is empty; later tracks
            // may take 0, which multiplies the space by 1.
            const int k = pick(t == 0 ? 1 : 0, std::min(n, 2));
            Json clips = Json::array();
            for (int i = 0; i < n; ++i)
                clips.push_back("t" + std::to_string(t) + "c" + std::to_string(i));
            tracks.push_back(Json{{"clips", clips}, {"take", k}});
            takes.push_back(k);
            // Clip names differ between tracks, so the choices are independent: 2 of 4 clips gives
            // 6, and three such tracks give 216, the largest space here and far below the 10000
            // asked for.
            product *= comb_count(n, k);
        }
        const bool even = iter % 2 == 0;
        GenerateOptions o;
        o.per_track_spec = takes;
        o.even_spread = even;
        const GenerateResult r = generate_combos(tracks, 10000, o);
        ComboSet distinct(r.combos.begin(), r.combos.end());
        SCOPED_TRACE(tracks.dump() + (even ? " even" : ""));
        // No repeats, together with a count equal to the product, means that nothing in the space
        // was missed.
        EXPECT_EQ(distinct.size(), r.combos.size());
        EXPECT_EQ(BigUInt(std::uint64_t(r.combos.size())), product);
        EXPECT_LT(r.attempts, 20000);  // the dead space ends the call, not the budget
        // The estimate reads a take of 0 as 1; with takes of 1 or more it counts the same space.
        if (std::find(takes.begin(), takes.end(), 0) == takes.end()) {
            const Json none = Json::object();
            EstimateSources src;
            src.today_count = [](const QSet<QString>&, long long) { return 0LL; };
            EXPECT_EQ(estimate_card_space(tracks, 1, &none, nullptr, nullptr, src).space, product);
        }
    }
}
