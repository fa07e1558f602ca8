// How many outputs a card can still make today, and the operator's reason.
#include "engine/mix_engine/generator/capacity.h"
#include "engine/mix_engine/mix_values.h"
#include "generator_support.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

// A track record: name, n clips named <name>0.., take, use and more members.
Json track(const std::string& name, int n, Json more = Json::object())
{
    // The builder supplies the clip names by counting from zero, so track("A", 3) lists A0, A1 and
    // A2; the use maps below are keyed by those names.
    Json t = numbered_track(name, n);
    t["name"] = name;
    // Per-track use maps are looked up by this id, which is how the key "tid-A" in
    // UseMapsAndHistory reaches the track named A.
    t["tid"] = "tid-" + name;
    // Merged last, so a member in more replaces one of the same name set above.
    for (auto it = more.begin(); it != more.end(); ++it)
        t[it.key()] = it.value();
    return t;
}

// Stands in for the day's history: it answers with a preset count and records what the estimate
// asked for, so a test can check the question as well as the result.
struct Estimate {
    long long today = 0;
    QSet<QString> asked_clips;
    long long asked_k = -1;
    EstimateSources sources()
    {
        EstimateSources s;
        // The lambda holds this, so the Estimate must outlive the sources it hands out. The value
        // of today is read when the estimate asks, not when sources() runs.
        s.today_count = [this](const QSet<QString>& clips, long long k) {
            asked_clips = clips;
            asked_k = k;
            return today;
        };
        // A run without a flat map therefore starts with no clip used.
        s.load_used = [] { return Json::object(); };
        return s;
    }
    CapacityEstimate run(const Json& tracks, long long target, const Json* used = nullptr,
                         const Json* by_track = nullptr)
    {
        // The fourth argument, the made combinations, stays null here; the test that needs it
        // calls the function directly.
        return estimate_card_space(tracks, target, used, nullptr, by_track, sources());
    }
};

// Puts the whole result on one line so that a table row can compare every field at once. An empty
// reason leaves a trailing slash, as in "20/4/20/21/short/".
std::string text(const CapacityEstimate& e)
{
    return e.space.to_string() + "/" + std::to_string(e.done_today) + "/" + e.avail.to_string() + "/" +
           std::to_string(e.target) + "/" + (e.ok ? "ok" : "short") + "/" + e.why.toStdString();
}

}  // namespace

TEST(CombCount, OrderedSelections)
{
    struct Case {
        long long n, k;
        const char* want;
    };
    // Order counts, so 2 of 5 gives 5 x 4 = 20, not 10. Taking none is one selection even from
    // nothing, while k above n or a negative argument gives 0. The last row is 30!, far beyond 64
    // bits.
    for (const Case& c : std::vector<Case>{{5, 0, "1"}, {0, 0, "1"}, {5, 2, "20"}, {3, 4, "0"}, {5, -1, "0"},
                                           {-1, 0, "0"}, {50, 2, "2450"}, {30, 30, "265252859812191058636308480000000"}})
        EXPECT_EQ(comb_count(c.n, c.k).to_string(), c.want) << c.n << " " << c.k;
    BigUInt p(1);
    for (int i = 0; i < 6; ++i)
        p *= comb_count(50, 2);
    EXPECT_EQ(p.to_string(), "216270112515625000000");  // 2450^6
    // 2450^6 is about 2.2e20 and 2^64 about 1.8e19, so the narrowing must yield nothing instead of
    // a wrapped number.
    EXPECT_EQ(p.to_u64(), std::nullopt);
    EXPECT_LT(BigUInt(~0ull), p);
    EXPECT_TRUE(p.at_least(1LL << 62));
    // Adding 1 to the largest 64-bit value forces a carry into the next word.
    EXPECT_EQ((BigUInt(~0ull) + BigUInt(1)).to_string(), "18446744073709551616");
    // 3 x (2^64 - 1) is 2 x 2^64 + (2^64 - 3), so both halves of the 128-bit input must survive.
    EXPECT_EQ(BigUInt::from_u128((unsigned __int128)(~0ull) * 3).to_string(), "55340232221128654845");
}

TEST(Capacity, SpaceTable)
{
    struct Case {
        const char* name;
        Json tracks;
        const char* space;
    };
    const Json lead = Json{{"lead", true}};
    // Plain tracks multiply. Leads are alternatives to one another and add up, as do tracks
    // sharing a group, and the group number may be given as text. A lead leaves its group: with D
    // gone, E stands alone and counts as plain, giving 3 x 4.
    const std::vector<Case> cases = {
        {"one plain track, take 2", Json::array({track("A", 5, {{"take", 2}})}), "20"},
        {"take 0 reads as 1", Json::array({track("A", 5, {{"take", 0}})}), "5"},
        {"take missing reads as 1", Json::array({track("A", 5)}), "5"},
        {"leads 6 and 4, plain 5: (6 + 4) x 5",
         Json::array({track("L1", 6, lead), track("L2", 4, lead), track("P", 5)}), "50"},
        {"the same two in group 3", Json::array({track("G1", 6, {{"group", 3}}), track("G2", 4, {{"group", "3"}}), track("P", 5)}),
         "50"},
        {"a track alone in its group is plain", Json::array({track("A", 3, {{"group", 7}}), track("B", 2)}), "6"},
        {"lead D in a group with E: P(D) x P(E)",
         Json::array({track("D", 3, {{"lead", true}, {"group", 2}}), track("E", 4, {{"group", 2}})}), "12"},
        {"a group of two leads adds no factor",
         Json::array({track("L1", 3, {{"lead", true}, {"group", 1}}), track("L2", 2, {{"lead", true}, {"group", 1}})}), "5"},
        {"disabled tracks take no part", Json::array({track("A", 3), track("B", 9, {{"enabled", false}})}), "3"},
        {"six tracks of 50 taking 2",
         Json::array({track("a", 50, {{"take", 2}}), track("b", 50, {{"take", 2}}), track("c", 50, {{"take", 2}}),
                      track("d", 50, {{"take", 2}}), track("e", 50, {{"take", 2}}), track("f", 50, {{"take", 2}})}),
         "216270112515625000000"},
    };
    for (const Case& c : cases) {
        Estimate e;
        const CapacityEstimate r = e.run(c.tracks, 1);
        EXPECT_EQ(r.space.to_string(), c.space) << c.name;
        // No row passes a use, so no cap lowers what is available and no reason arises.
        EXPECT_EQ(r.avail, r.space) << c.name;
        EXPECT_EQ(r.why, QString()) << c.name;
    }
}

TEST(Capacity, TargetsReasonsAndToday)
{
    const Json none = Json::object();
    struct Case {
        const char* name;
        Json tracks;
        Json used;
        long long target;
        std::string want;  // space/done/avail/target/ok/why
    };
    // Ten clips, use 2, take 3; with four of them used twice today.
    Json used4 = Json::object();
    // These entries are records with a count n; used5 below holds bare numbers, and both forms
    // must count as uses.
    for (int i = 0; i < 4; ++i)
        used4["C" + std::to_string(i)] = Json{{"n", 2}, {"t", 1.0}};
    Json used5 = Json::object();
    for (int i = 0; i < 5; ++i)
        used5["E" + std::to_string(i)] = 2;
    // A cap allows clips left x use / take outputs, rounded down: 10 x 2 / 3 gives 6, and with
    // four clips full 6 x 2 / 3 gives 4, while the space falls to 6 x 5 x 4 = 120. The reason
    // appears only when the cap is below the space, even if the target is met. With no enabled
    // track the answer is short even for target -2.
    const std::vector<Case> cases = {
        {"no tracks", Json::array(), none, 7, "0/0/0/7/short/没有启用的轨道"},
        {"every track disabled", Json::array({track("A", 3, {{"enabled", false}})}), none, -2,
         "0/0/0/-2/short/没有启用的轨道"},
        {"enough", Json::array({track("A", 5, {{"take", 2}})}), none, 20, "20/4/20/20/ok/"},
        {"one short", Json::array({track("A", 5, {{"take", 2}})}), none, 21, "20/4/20/21/short/"},
        {"take 3 of 2 clips", Json::array({track("P", 2, {{"take", 3}})}), none, 1,
         "0/0/0/1/short/轨道「P」可用素材只剩 2 个，不够「拿 3」"},
        {"all five used up", Json::array({track("E", 5, {{"use", 2}})}), used5, 1,
         "0/0/0/1/short/轨道「E」的 5 个素材今天已经全部用满了（「次」= 2）"},
        {"the cap feeds 6", Json::array({track("C", 10, {{"use", 2}, {"take", 3}})}), none, 6,
         "720/4/6/6/ok/轨道「C」的「次」是上限：10 个素材 × 次2 = 20 次，只够 6 条"},
        {"four of them used up", Json::array({track("C", 10, {{"use", 2}, {"take", 3}})}), used4, 5,
         "120/4/4/5/short/轨道「C」的「次」是上限：10 个素材里只剩 6 个没用满，× 次2 = 12 次，只够 4 条"},
        {"shortfall equal to the space", Json::array({track("A", 4, {{"use", 1}})}), none, 4, "4/4/4/4/ok/"},
        {"two equal shortfalls: the first named",
         Json::array({track("X", 3, {{"use", 1}}), track("Y", 3, {{"use", 1}}), track("Z", 9)}), none, 1,
         "81/4/3/1/ok/轨道「X」的「次」是上限：3 个素材 × 次1 = 3 次，只够 3 条"},
        {"an exhausted capped lead before an open lead",
         Json::array({track("E", 5, {{"use", 2}, {"lead", true}}), track("L", 4, {{"lead", true}})}), used5, 1,
         "4/4/0/1/short/轨道「E」的 5 个素材今天已经全部用满了（「次」= 2），没有能再用的"},
        {"the first zero track is named, lead or not",
         Json::array({track("E", 5, {{"use", 2}, {"lead", true}}), track("P", 1, {{"take", 2}})}), used5, 1,
         "0/0/0/1/short/轨道「E」的 5 个素材今天已经全部用满了（「次」= 2）"},
        {"no name", Json::array({Json{{"clips", {"a"}}, {"take", 2}}}), none, 1,
         "0/0/0/1/short/轨道「?」可用素材只剩 1 个，不够「拿 2」"},
    };
    for (const Case& c : cases) {
        Estimate e;
        // The four show up as the second field but are not taken off what is available: a space of
        // 20 stays 20.
        e.today = 4;
        EXPECT_EQ(text(e.run(c.tracks, c.target, &c.used)), c.want) << c.name;
    }
}

TEST(Capacity, UseMapsAndHistory)
{
    // Per-track maps alone supply the counts when given, even empty.
    const Json t = Json::array({track("A", 3, {{"use", 1}}), track("B", 2, {{"take", 1}, {"use", 1}})});
    // All three clips of A reach their use of 1, which empties that track and with it the product.
    const Json flat = Json{{"A0", 1}, {"A1", 1}, {"A2", 1}};
    Estimate e;
    EXPECT_TRUE(e.run(t, 1, &flat).space.is_zero());
    const Json empty = Json::object();
    EXPECT_EQ(e.run(t, 1, &flat, &empty).space.to_string(), "6");
    // A0 is full, leaving 2 x 2 = 4; the null entry for B reads as no uses. Were flat still
    // consulted, A would be empty.
    const Json by_track = Json{{"tid-A", {{"A0", {{"n", 1}}}}}, {"tid-B", nullptr}};
    EXPECT_EQ(e.run(t, 1, &flat, &by_track).space.to_string(), "4");

    // Without a flat map the estimate loads today's; the history is asked for the
    // card's clips and the clips of one combination.
    int loads = 0;
    // Only load_used is replaced in this copy; today_count still records into e.
    EstimateSources src = e.sources();
    src.load_used = [&] {
        ++loads;
        return Json{{"A0", 1}};
    };
    EXPECT_EQ(estimate_card_space(t, 1, nullptr, nullptr, nullptr, src).space.to_string(), "4");
    EXPECT_EQ(loads, 1);
    // One clip from each of the two tracks.
    EXPECT_EQ(e.asked_k, 2);
    // A0 is included although it is already used up.
    EXPECT_EQ(e.asked_clips, (QSet<QString>{"A0", "A1", "A2", "B0", "B1"}));

    // Many records today change only what is reported; the made combinations are ignored.
    e.today = 1000;
    // B's two clips at one use each allow 2 outputs, fewer than A's 3, so exactly the target is
    // met.
    const CapacityEstimate many = e.run(t, 2, &empty);
    EXPECT_EQ(many.done_today, 1000);
    EXPECT_EQ(many.avail.to_string(), "2");
    EXPECT_TRUE(many.ok);
    const ComboSet made{{"A0", "B0"}};
    const CapacityEstimate with = estimate_card_space(t, 2, &empty, &made, nullptr, e.sources());
    EXPECT_EQ(text(with), text(many));

    // A take, use or group that is no number ends the call.
    for (const Json& bad : {Json{{"take", nullptr}}, Json{{"use", "x"}}, Json{{"group", "g"}}})
        EXPECT_THROW(e.run(Json::array({track("A", 2, bad)}), 1, &empty), ValueError) << bad.dump();
}
