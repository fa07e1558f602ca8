// What the store hands out: private copies by card, track and part, and the
// whole-state save.
#include "common/values.h"
#include "support/json_text.h"
#include "used_store_fixture.h"
#include "support/test_time.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using test::J;

TEST(UsedStoreQueries, CopiesByCardTrackAndPart)
{
    test::UsedStoreTest t;
    t.write("mix_used.json", R"({"scopes": {
        "u1": {"A1": {"/x.mp4": {"n": 2, "t": 100.0}, "/z.mp4": {"n": 0, "t": 9.0}},
               "B2": {"/x.mp4": {"n": 3, "t": 50.0}, "/y.mp4": {"n": 1, "t": 60.0}},
               "C3": {"/x.mp4": {"n": 0, "t": 500.0}, "/neg.mp4": {"n": -1, "t": 1.0}}},
        "7": {"42": {"/n.mp4": {"n": 1, "t": 1.0}}}},
        "legacy": {"/x.mp4": {"n": 9, "t": 999.0}, "/l.mp4": {"n": 1, "t": 2.0}},
        "_date": "2024-03-09"})");
    auto store = t.open();

    EXPECT_EQ(store->used_for_scope("u1", "A1").dump(), R"({"/x.mp4":{"n":2,"t":100.0},"/z.mp4":{"n":0,"t":9.0}})");
    EXPECT_EQ(store->used_for_scope("u1", "none"), Json::object());
    EXPECT_EQ(store->used_for_scope("", "A1"), Json::object());
    EXPECT_EQ(store->used_for_scope("u1", ""), Json::object());

    // Counts summed over the card's tracks, the latest time; nothing of n <= 0, nothing legacy.
    EXPECT_EQ(store->used_for_card("u1").dump(),
              R"({"/x.mp4":{"n":5,"t":100.0},"/y.mp4":{"n":1,"t":60.0}})");
    EXPECT_EQ(store->used_for_card(""), Json::object());

    const Json tracks = J(R"([{"tid": "A1"}, {"name": "no tid"}, "junk", {"tid": ""}])");
    const Json per_track = store->used_by_track_for(tracks, "u1");
    EXPECT_EQ(per_track.size(), 2u);
    EXPECT_EQ(per_track["A1"].size(), 2u);
    EXPECT_EQ(per_track[""], Json::object());
    // A tid stored as a number is looked up, and keyed, by its decimal text.
    EXPECT_EQ(store->used_by_track_for(J(R"([{"tid": 42}])"), id_text(J("7"))).dump(),
              R"({"42":{"/n.mp4":{"n":1,"t":1.0}}})");
    EXPECT_EQ(store->used_by_track_for(J(R"([{"tid": "A1"}, {"tid": "B2"}])"), "").dump(), R"({"A1":{},"B2":{}})");
    EXPECT_EQ(store->used_by_track_for(nullptr, "u1"), Json::object());

    EXPECT_EQ(store->load_used().dump(), R"({"/x.mp4":{"n":9,"t":999.0},"/l.mp4":{"n":1,"t":2.0}})");
    EXPECT_EQ(store->load_used_scoped().size(), 2u);
    EXPECT_EQ(store->used_all_paths(), (QSet<QString>{"/x.mp4", "/z.mp4", "/y.mp4", "/neg.mp4", "/n.mp4", "/l.mp4"}));

    // Results are private: changing one leaves the store alone, and later changes do not show in it.
    Json mine = store->used_for_scope("u1", "A1");
    mine["/x.mp4"]["n"] = 100;
    store->record_used_batch({"/x.mp4"}, false, 50, "u1", "A1");
    EXPECT_EQ(store->used_for_scope("u1", "A1")["/x.mp4"]["n"], 3);
    EXPECT_EQ(mine["/x.mp4"]["n"], 100);
}

TEST(UsedStoreQueries, WholeStateSave)
{
    test::UsedStoreTest t;
    auto store = t.open();
    store->record_used_batch({"/old.mp4"}, true, 50, "u", "t");
    store->record_used_batch({"/old-legacy.mp4"}, true);

    store->save_used(J(R"({"scopes": {"u": {"t": {"/s.mp4": {"n": 4, "t": 2.0}}}}})"));
    // Seen at once, before the saver writes.
    EXPECT_EQ(store->used_for_scope("u", "t").dump(), R"({"/s.mp4":{"n":4,"t":2.0}})");
    EXPECT_EQ(store->load_used(), Json::object());
    store->save_used(J(R"({"legacy": {"/l.mp4": 1}})"));
    EXPECT_EQ(store->load_used_scoped(), Json::object());
    store->save_used(J(R"({"_date": "1999-01-01", "/flat.mp4": 2})"));
    EXPECT_EQ(store->load_used().dump(), R"({"/flat.mp4":{"n":2,"t":0.0}})");
    EXPECT_EQ(store->_read_used_raw()["_date"], "2024-03-09");

    // A bad count fails and changes nothing.
    EXPECT_THROW(store->save_used(J(R"({"legacy": {"/bad.mp4": "lots"}})")), ValueError);
    EXPECT_EQ(store->load_used().size(), 1u);

    store->save_used(J("[1, 2]"));  // empty in both parts, and still written
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(t.bytes("mix_used.json"), "{\n \"scopes\": {},\n \"legacy\": {},\n \"_date\": \"2024-03-09\"\n}");
}

TEST(UsedStoreQueries, RecordingScopesAndDuplicates)
{
    test::UsedStoreTest t;
    auto store = t.open();
    store->record_used_batch({}, true);  // nothing: no lock, no save
    EXPECT_TRUE(store->wait_used_flushed(0));
    EXPECT_FALSE(QFileInfo::exists(t.file("mix_used.json")));

    store->record_used_batch({"/a.mp4", "/a.mp4"}, false, 50, "u", "t");
    EXPECT_EQ(store->used_for_scope("u", "t").dump(), R"({"/a.mp4":{"n":2,"t":1710000000.25}})");
    // One id missing: the uses land in the legacy part.
    store->record_used_batch({"/b.mp4"}, false, 50, "u", "");
    store->record_used_batch({"/b.mp4"}, false, 50, "", "t");
    EXPECT_EQ(store->load_used().dump(), R"({"/b.mp4":{"n":2,"t":1710000000.25}})");
    EXPECT_EQ(store->load_used_scoped().size(), 1u);
}
