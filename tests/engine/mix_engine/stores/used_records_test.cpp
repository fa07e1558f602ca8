// Use records and their maps: counts read, added, taken back, normalised, merged.
#include "common/values.h"
#include "engine/mix_engine/stores/used_store.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <set>

using namespace ovx;
using namespace ovx::mix;
using test::J;

namespace {

// Half a second is exact in a double, so the value equals the 1710000000.5 written in the JSON
// texts below.
constexpr double kNow = 1710000000.5;

}  // namespace

TEST(UseRecords, CountTable)
{
    // A use is either a bare number or an object with "n". Numbers are cut towards zero, so 2.9
    // gives 2 and -2.9 gives -2, and empty values count as 0.
    const struct {
        const char* v;
        long long n;
    } cases[] = {{"null", 0},          {"5", 5},           {"{}", 0},         {R"({"n": null})", 0},
                 {R"({"n": "7"})", 7}, {R"({"n": " -7 "})", -7}, {R"({"n": 2.9})", 2}, {R"({"n": -2.9})", -2},
                 {R"({"n": -3})", -3}, {R"({"n": true})", 1}, {R"({"n": ""})", 0}, {R"({"n": []})", 0},
                 {"false", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(_used_n(J(c.v)), c.n) << c.v;
    // Text is read more strictly than a number: "2.5" is refused although 2.9 as a number is cut
    // to 2.
    for (const char* bad : {R"({"n": "abc"})", R"({"n": "2.5"})", R"({"n": [1]})", R"("x")"})
        EXPECT_THROW(_used_n(J(bad)), ValueError) << bad;
}

TEST(UseRecords, BumpAndUnbumpReplaceRecords)
{
    // Holds both stored forms, bare counts and objects, along with counts at or below zero and a
    // record without a time.
    Json used = J(R"({"/a.mp4": {"n": 2, "t": 5.0}, "/legacy.mp4": 4, "/three.mp4": {"n": 3, "t": 100.0},
                      "/zero.mp4": {"n": 0, "t": 1.0}, "/neg.mp4": {"n": -2}, "/bare3.mp4": 3, "/notime.mp4": {"n": 5}})");
    // A bump writes a full record stamped with kNow: the unknown clip goes from 0 to 1, and the
    // bare 4 becomes an object with 5.
    _used_bump(used, std::string("/new.mp4"), 1, kNow);
    _used_bump(used, QStringLiteral("/legacy.mp4"), 1, kNow);
    _used_bump(used, std::string("/a.mp4"), 1, kNow);
    EXPECT_EQ(used["/new.mp4"], J(R"({"n": 1, "t": 1710000000.5})"));
    EXPECT_EQ(used["/legacy.mp4"], J(R"({"n": 5, "t": 1710000000.5})"));
    EXPECT_EQ(used["/a.mp4"], J(R"({"n": 3, "t": 1710000000.5})"));

    // Taking back a use of an unknown clip must not create a record.
    _used_unbump(used, std::string("/none.mp4"), 1, kNow);
    EXPECT_FALSE(used.contains("/none.mp4"));
    _used_unbump(used, std::string("/three.mp4"), 1, kNow);
    EXPECT_EQ(used["/three.mp4"], J(R"({"n": 2, "t": 100.0})"));  // keeps its own time
    // A bare number has no time of its own to keep, so the record left with 2 uses gets kNow, as
    // does the object without "t" below.
    _used_unbump(used, std::string("/bare3.mp4"), 1, kNow);
    EXPECT_EQ(used["/bare3.mp4"], J(R"({"n": 2, "t": 1710000000.5})"));
    _used_unbump(used, std::string("/notime.mp4"), 1, kNow);
    EXPECT_EQ(used["/notime.mp4"]["t"], kNow);
    // new goes from 1 to 0, zero and neg would fall below 0: a record without uses left is
    // removed, not stored with a negative count.
    for (const char* gone : {"/new.mp4", "/zero.mp4", "/neg.mp4"}) {
        _used_unbump(used, std::string(gone), 1, kNow);
        EXPECT_FALSE(used.contains(gone)) << gone;
    }
    // A record handed in is never changed in place.
    const Json shared = J(R"({"n": 2, "t": 5.0})");
    Json copy = Json::object();
    copy["/s.mp4"] = shared;
    _used_bump(copy, std::string("/s.mp4"), 1, kNow);
    EXPECT_EQ(shared, J(R"({"n": 2, "t": 5.0})"));
    // A bad count fails and changes nothing.
    Json bad = J(R"({"/b.mp4": {"n": "x", "t": 1}})");
    // The count has to be read before the record is replaced, or a failed bump would leave a
    // damaged entry.
    EXPECT_THROW(_used_bump(bad, std::string("/b.mp4"), 1, kNow), ValueError);
    EXPECT_EQ(bad, J(R"({"/b.mp4": {"n": "x", "t": 1}})"));
}

TEST(UseRecords, Normalisation)
{
    for (const char* d : {"[1]", "3", R"("x")", "null"})
        EXPECT_EQ(_norm_flat(J(d)), Json::object()) << d;
    // "_date" and the extra member "x" are dropped, the time "17" is read as 17.0, and a missing
    // count or time becomes 0. Clips with 0 uses stay.
    const Json flat = _norm_flat(J(R"({"_date": "2024-03-09", "/a.mp4": 3, "/b.mp4": {"n": 0, "t": "17", "x": 1},
                                       "/c.mp4": {"t": 2.5}})"));
    // Comparing the dumped text also checks that times stay floats, since 0.0 and 0 would be equal
    // as values.
    EXPECT_EQ(flat.dump(), R"({"/a.mp4":{"n":3,"t":0.0},"/b.mp4":{"n":0,"t":17.0},"/c.mp4":{"n":0,"t":2.5}})");
    EXPECT_THROW(_norm_flat(J(R"({"/a.mp4": "many"})")), ValueError);

    // Whatever is not an object goes, and so do empty tracks. u2 then has no track left and goes
    // as well. Inside a track "_date" is an ordinary entry and becomes a record with 2 uses,
    // unlike in the flat map above.
    const Json scopes = _norm_scope_map(J(R"({
        "list card": [1],
        "u1": {"number track": 5, "empty track": {}, "t1": {"/a.mp4": {"n": 0}, "_date": 2}},
        "u2": {"only bad": 1, "empty": {}}
    })"));
    EXPECT_EQ(scopes.dump(), R"({"u1":{"t1":{"/a.mp4":{"n":0,"t":0.0},"_date":{"n":2,"t":0.0}}}})");
}

TEST(UseRecords, Merges)
{
    Json dst = J(R"({"/a.mp4": {"n": 1, "t": 20.0}, "/b.mp4": {"n": 1, "t": 1.0}})");
    // Counts add up, 1 + 2 = 3, and the later time wins: 20.0 stays although the merged record
    // says 10.0.
    _merge_flat_into(dst, J(R"({"/a.mp4": {"n": 2, "t": 10.0}, "/c.mp4": {"n": 4, "t": 3.0}})"));
    EXPECT_EQ(dst.dump(), R"({"/a.mp4":{"n":3,"t":20.0},"/b.mp4":{"n":1,"t":1.0},"/c.mp4":{"n":4,"t":3.0}})");
    const Json before = dst;
    // A null source counts as an empty map.
    _merge_flat_into(dst, nullptr);
    EXPECT_EQ(dst, before);

    Json scopes = J(R"({"u1": {"t1": {"/a.mp4": {"n": 1, "t": 1.0}}}})");
    // Unlike normalisation, a merge keeps empty tracks and cards, so t2 and u2 arrive as empty
    // objects.
    _merge_scope_maps(scopes, J(R"({"u1": {"t1": {"/a.mp4": {"n": 1, "t": 2.0}}, "t2": {}}, "u2": {}})"));
    EXPECT_EQ(scopes.dump(), R"({"u1":{"t1":{"/a.mp4":{"n":2,"t":2.0}},"t2":{}},"u2":{}})");
}

TEST(UseRecords, UsableCountAndIds)
{
    const Json clips = J(R"(["/0.mp4", "/1.mp4", "/2.mp4", "/3.mp4", "/free.mp4"])");
    const Json used = J(R"({"/0.mp4": {"n": 0}, "/1.mp4": {"n": 1}, "/2.mp4": {"n": 2}, "/3.mp4": 3})");
    // A cap of 0 or below means no limit, so all five clips are usable.
    EXPECT_EQ(track_usable_count(clips, 0, used), 5);
    EXPECT_EQ(track_usable_count(clips, -1, used), 5);
    // Usable means used fewer times than the cap: with 2, the clips at 0 and 1 pass, and so does
    // the one without a record.
    EXPECT_EQ(track_usable_count(clips, 2, used), 3);
    EXPECT_EQ(track_usable_count(Json::array(), 2, used), 0);
    // Repeated clips are counted each time: /0.mp4 gives 2, and /3.mp4 is over the cap.
    EXPECT_EQ(track_usable_count(QStringList{"/0.mp4", "/0.mp4", "/3.mp4"}, 2, used), 2);

    std::set<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString id = new_uid();
        ASSERT_EQ(id.size(), 32);
        for (QChar c : id)
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << qPrintable(id);
        // Position 12 holds the version and position 16 the variant of a random UUID written
        // without dashes.
        EXPECT_EQ(id[12], QLatin1Char('4'));
        EXPECT_TRUE(QStringLiteral("89ab").contains(id[16]));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);

    EXPECT_EQ(id_text(J("7")), "7");
    // Zero and false count as no id, the same as empty text.
    EXPECT_EQ(id_text(J("0")), "");
    EXPECT_EQ(id_text(J("false")), "");
    EXPECT_EQ(track_key(J(R"({"tid": "A1"})")), "A1");
    EXPECT_EQ(track_key(J(R"({"tid": ""})")), "");
}
