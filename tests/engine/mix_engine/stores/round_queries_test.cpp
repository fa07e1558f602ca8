// Which recorded combinations block the current round, which block the output
// folder, and whether the round has any combination left.
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/round_queries.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;

namespace {

// Builds a record of a single clip, so the clip's name serves as the record's label in the wanted
// lists. An r of nullopt gives a record without a round.
ComboRecord rec(const char* clip, const char* d, const char* k, std::optional<long long> r)
{
    return {{QString::fromUtf8(clip)}, QString::fromUtf8(d), {}, QString::fromUtf8(k), r};
}

// A set has no fixed order, so the combinations are joined with "+" and sorted. Wanted lists must
// therefore be written in sorted order too.
QStringList sorted(const ComboSet& s)
{
    QStringList out;
    for (const Combo& c : s)
        out << c.join('+');
    out.sort();
    return out;
}

}  // namespace

TEST(RoundQueries, RoundUsedTable)
{
    // The labels tell key and round apart. seed-r1 stands in "/O/S/" with a closing slash while
    // the state below says "/O/S", so it matches only when folders are compared in normalised
    // form.
    const std::vector<ComboRecord> records = {
        rec("own-r2", "/o/day2", "K", 2),      rec("own-r1", "/o/day2", "K", 1),
        rec("other-r2", "/o/day2", "X", 2),    rec("nokey-r2", "/o/day2", "", 2),
        rec("seed-r1", "/O/S/", "K", 1),       rec("seed-other-space", "/O/S", "X", 1),
        rec("legacy", "", "", std::nullopt),  rec("adopted-r3", "/o/a", "A", 3),
        rec("no-folder-r1", "", "K", 1),
    };
    struct Case {
        const char* name;
        Json state;
        QString key, adopt;
        QStringList want;
    };
    // In round 2 of K, own-r2 matches by key and round, nokey-r2 because an empty key belongs to
    // every space, and other-r2 falls out for its key X. The seed folder adds seed-r1 despite its
    // round 1, but not seed-other-space, whose key is X. Adoption lets in records of key A only
    // while the state's round equals adopted_round: 3 and 3 gives adopted-r3, 4 and 3 gives
    // nothing.
    const std::vector<Case> cases = {
        {"round 2 of K", Json{{"round", 2}, {"legacy_round", 1}}, "K", "", {"nokey-r2", "own-r2"}},
        {"seed folder counts whatever its round",
         Json{{"round", 2}, {"legacy_round", 1}, {"seed_dirs", {"/O/S"}}}, "K", "",
         {"nokey-r2", "own-r2", "seed-r1"}},
        {"legacy records in the legacy round", Json{{"round", 1}, {"legacy_round", 1}}, "K", "",
         {"legacy", "no-folder-r1", "own-r1", "seed-r1"}},
        {"no legacy round: never", Json{{"round", 1}}, "K", "", {"no-folder-r1", "own-r1", "seed-r1"}},
        {"no state: round 1, no legacy", nullptr, "K", "", {"no-folder-r1", "own-r1", "seed-r1"}},
        {"no key: every space's round", Json{{"round", 2}}, "", "", {"nokey-r2", "other-r2", "own-r2"}},
        {"live adoption", Json{{"round", 3}, {"adopted_from", "A"}, {"adopted_round", 3}}, "K", "A", {"adopted-r3"}},
        {"adoption needs the adopt key", Json{{"round", 3}, {"adopted_from", "A"}, {"adopted_round", 3}}, "K", "", {}},
        {"adoption ends with the first advance", Json{{"round", 4}, {"adopted_from", "A"}, {"adopted_round", 3}}, "K",
         "A", {}},
        {"round as text", Json{{"round", "2"}}, "K", "", {"nokey-r2", "own-r2"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sorted(round_used_combos(records, c.state, c.key, c.adopt)), c.want) << c.name;

    // A round that is no number must raise; taking it for round 1 would block the wrong
    // combinations. Without records, nothing is blocked.
    EXPECT_THROW(round_used_combos(records, Json{{"round", "x"}}, "K"), ValueError);
    EXPECT_TRUE(round_used_combos({}, Json{{"round", 2}}, "K").isEmpty());
}

TEST(RoundQueries, FolderRecordsAnyRoundAnySpace)
{
    // Key and round differ on purpose between a and b, and both block "/o/day1", since "/o//day1/"
    // is the same folder. Record c has no folder, and e differs by letter case, which counts.
    const std::vector<ComboRecord> records = {
        rec("a", "/o/day1", "K", 1), rec("b", "/o//day1/", "X", 7), rec("c", "", "K", 1), rec("d", "/o/day2", "K", 1),
        rec("e", "/O/day1", "K", 1),
    };
    EXPECT_EQ(sorted(dir_recorded_combos(records, "/o/day1")), QStringList({"a", "b"}));
    EXPECT_TRUE(dir_recorded_combos({}, "/o/day1").isEmpty());
}

TEST(RoundQueries, UnproducedCombinations)
{
    // Two clips times one clip makes a space of two combinations, a1+b1 and a2+b1.
    const Json tracks = Json::parse(R"([{"clips": ["a1", "a2"]}, {"clips": ["b1"]}])");
    ComboSet all{{"a1", "b1"}, {"a2", "b1"}};
    EXPECT_FALSE(has_unproduced_combos(tracks, {&all}));
    ComboSet one{{"a1", "b1"}};
    EXPECT_TRUE(has_unproduced_combos(tracks, {&one}));
    // No sets at all and a null set both mean that nothing has been made yet, so callers may pass
    // a null pointer.
    EXPECT_TRUE(has_unproduced_combos(tracks, {}));
    EXPECT_TRUE(has_unproduced_combos(tracks, {nullptr}));
    // Today's caps play no part: the question is about the space.
    EXPECT_TRUE(has_unproduced_combos(tracks, {&one}, std::vector<long long>{1, 1}));
    // Tracks the generator refuses: the answer is "yes", so nothing advances.
    EXPECT_TRUE(has_unproduced_combos(Json::parse(R"([{"name": "no clips"}])"), {&all}));
    // The set is the full one that gave "no" above; with this one-entry flag list for two tracks
    // the answer turns to "yes".
    EXPECT_TRUE(has_unproduced_combos(tracks, {&all}, std::nullopt, std::vector<bool>{true}));
    // Takes of 2 from a track of 2 clips: both orders.
    ComboSet both{{"a1", "a2", "b1"}, {"a2", "a1", "b1"}};
    // Order matters within a take: a1+a2 and a2+a1 are different, so two orders times one b clip
    // make two combinations, and the set holds both.
    EXPECT_FALSE(has_unproduced_combos(tracks, {&both}, std::vector<long long>{2, 1}));
}

// A batch asks with the round's set and the folder's beside it, as they
// stand: the space is used up only when the sets together hold all of it,
// whichever set holds a combination and however they overlap.
TEST(RoundQueries, UnproducedCombinationsAcrossSets)
{
    // 3 x 3 clips: nine combinations, and one of another card's clips.
    const Json tracks = Json::parse(R"([{"clips": ["a1", "a2", "a3"]}, {"clips": ["b1", "b2", "b3"]}])");
    // The a1 and a2 combinations go into first (six) and the a3 ones into second (three), so the
    // two share nothing and together hold all nine.
    ComboSet first, second, foreign{{"x1", "b1"}};
    for (const char* a : {"a1", "a2", "a3"})
        for (const char* b : {"b1", "b2", "b3"})
            (QString(a) == "a3" ? second : first).insert(Combo{a, b});
    // Holds four entries, one of them also in first: the sizes add up to ten, yet the union is
    // exactly nine.
    ComboSet overlap = second;
    overlap.insert(Combo{"a1", "b1"});
    // Holds three entries, so the sizes add up to 6 + 3 = 9, the size of the space. But a1+b1 is
    // held twice and a3+b3 by neither set, so adding up sizes would wrongly call the space used
    // up.
    ComboSet short_of_one = second;
    short_of_one.remove(Combo{"a3", "b3"});
    short_of_one.insert(Combo{"a1", "b1"});

    struct Case {
        const char* name;
        std::vector<const ComboSet*> made;
        bool left;
    };
    const Case cases[] = {
        {"split over two sets", {&first, &second}, false},
        {"overlapping sets", {&first, &overlap}, false},
        {"one of them alone", {&first}, true},
        {"overlap hides a missing one", {&first, &short_of_one}, true},
        {"another card's combination fills no gap", {&first, &foreign}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(has_unproduced_combos(tracks, c.made), c.left) << c.name;
}
