// Resets, undos and clean-ups, in memory and across a restart.
#include "used_store_fixture.h"
#include "support/test_time.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;

namespace {

// Reads a path's count from a flat path-to-record map. A path that is absent gives 0, so the tests
// can use the same call to check that a record is gone.
long long n_of(const Json& flat, const char* path)
{
    return flat.contains(path) ? flat[path]["n"].get<long long>() : 0;
}

}  // namespace

// The undo merges its snapshot into whatever was counted since the reset instead of replacing it:
// 2 old uses plus 1 new one give n = 3, and the later of the two times stays.
TEST(UsedStoreResets, ResetRecordUndoAddsOldAndNew)
{
    test::UsedStoreTest t;
    auto store = t.open();
    store->record_used_batch({"/a.mp4", "/a.mp4"}, false, 50, "u", "t");
    // With no card or track given, the use lands in the legacy part, where the undone state is
    // searched for it below.
    store->record_used_batch({"/l.mp4"});
    EXPECT_EQ(store->reset_used(""), Json::object());  // an empty uid resets everything
    EXPECT_EQ(store->load_used_scoped(), Json::object());
    EXPECT_EQ(store->load_used(), Json::object());

    // Moving the clock between the two recordings gives them different times, so the merged record
    // shows which one was kept.
    t.clk.now = 1710000500.0;
    store->record_used_batch({"/a.mp4"}, false, 50, "u", "t");
    const Json state = store->undo_reset_used();
    EXPECT_EQ(state["scopes"]["u"]["t"]["/a.mp4"].dump(), R"({"n":3,"t":1710000500.0})");
    EXPECT_EQ(n_of(state["legacy"], "/l.mp4"), 1);
    EXPECT_EQ(store->undo_reset_used(), Json::object());  // restored once only
    // Had the second undo added the snapshot again, this would be 5.
    EXPECT_EQ(n_of(store->used_for_scope("u", "t"), "/a.mp4"), 3);
}

TEST(UsedStoreResets, OneCard)
{
    test::UsedStoreTest t;
    auto store = t.open();
    store->record_used_batch({"/a.mp4"}, false, 50, "u", "t1");
    store->record_used_batch({"/a.mp4", "/b.mp4"}, false, 50, "u", "t2");
    store->record_used_batch({"/other.mp4"}, false, 50, "v", "t1");
    // The cleared counts, one record per clip over the card's tracks.
    const Json cleared = store->reset_used("u");
    // One use on t1 and one on t2 are summed to 2, while /b.mp4 was used on t2 alone.
    EXPECT_EQ(n_of(cleared, "/a.mp4"), 2);
    EXPECT_EQ(n_of(cleared, "/b.mp4"), 1);
    EXPECT_EQ(store->used_for_card("u"), Json::object());
    EXPECT_EQ(store->used_for_card("v").size(), 1u);

    // A second reset replaces the snapshot: the undo brings back only what it cleared.
    store->record_used_batch({"/c.mp4"}, false, 50, "u", "t1");
    EXPECT_EQ(store->reset_used("u").size(), 1u);
    // Undoing one card returns an empty object even when it restores something, so the effect has
    // to be read through used_for_card. Only the undo of everything hands back the state.
    EXPECT_EQ(store->undo_reset_used("u"), Json::object());
    EXPECT_EQ(store->used_for_card("u").dump(), R"({"/c.mp4":{"n":1,"t":1710000000.25}})");
    // Undone once: a second undo changes nothing, also while the backup file still holds the card.
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    // The wait above comes first so that a pending save cannot overwrite this hand-written file.
    // If the undo took the card from the file again, the count would become 1 + 5 = 6.
    t.write("mix_used_card_bak.json", R"({"u": {"t1": {"/c.mp4": 5}}})");
    store->undo_reset_used("u");
    EXPECT_EQ(n_of(store->used_for_card("u"), "/c.mp4"), 1);

    // A card without counts: an empty snapshot, still saved; its undo restores nothing.
    EXPECT_EQ(store->reset_used("empty"), Json::object());
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    // The key with an empty object shows that the reset reached the file, even though there was
    // nothing to clear.
    EXPECT_EQ(t.json("mix_used_card_bak.json")["empty"], Json::object());
    EXPECT_EQ(store->undo_reset_used("empty"), Json::object());
    EXPECT_EQ(store->used_for_card("empty"), Json::object());
}

TEST(UsedStoreResets, DropPaths)
{
    test::UsedStoreTest t;
    auto store = t.open();
    store->record_used_batch({"/stale.mp4", "/keep.mp4"});
    store->record_used_batch({"/stale.mp4"}, false, 50, "u", "t1");
    store->record_used_batch({"/stale.mp4", "/keep.mp4"}, false, 50, "u", "t2");
    store->record_used_batch({"/stale.mp4"}, false, 50, "v", "t1");
    // The recordings are flushed and waited for before the write count is taken, so a late save of
    // them cannot be mistaken for one caused by the drops below.
    store->_used_flush();
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    const long long writes = store->write_count();

    EXPECT_EQ(store->drop_used_paths({}), 0);
    EXPECT_EQ(store->drop_used_paths({"/never.mp4"}), 0);
    // A limit of 0 leaves no time to write, so this passes only if the drops left nothing pending.
    EXPECT_TRUE(store->wait_used_flushed(0));
    EXPECT_EQ(store->write_count(), writes);  // nothing removed: no save

    // Once per place: legacy, u/t1, u/t2, v/t1. Tracks and cards left empty go.
    EXPECT_EQ(store->drop_used_paths({"/stale.mp4", "/STALE.mp4"}), 4);
    EXPECT_EQ(store->load_used_scoped().dump(), R"({"u":{"t2":{"/keep.mp4":{"n":1,"t":1710000000.25}}}})");
    EXPECT_EQ(store->load_used().size(), 1u);
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    const Json undo = t.json("mix_used_undo.json");
    EXPECT_EQ(undo["kind"], "clean");
    // The snapshot holds just the removed records, each under its own card and track; /keep.mp4 is
    // not in it.
    EXPECT_EQ(undo["scopes"].dump(), R"({"u":{"t1":{"/stale.mp4":{"n":1,"t":1710000000.25}},)"
                                     R"("t2":{"/stale.mp4":{"n":1,"t":1710000000.25}}},)"
                                     R"("v":{"t1":{"/stale.mp4":{"n":1,"t":1710000000.25}}}})");

    // A clean-up without snapshot leaves the pending snapshot restorable.
    EXPECT_EQ(store->drop_used_paths({"/keep.mp4"}, false), 2);
    // Restores the /stale.mp4 records from the first clean-up. The two /keep.mp4 records dropped
    // without a snapshot stay gone.
    store->undo_reset_used();
    EXPECT_EQ(n_of(store->load_used(), "/stale.mp4"), 1);
    EXPECT_EQ(n_of(store->used_for_scope("v", "t1"), "/stale.mp4"), 1);
    EXPECT_EQ(n_of(store->load_used(), "/keep.mp4"), 0);
}

TEST(UsedStoreResets, UndoAfterRestartFromEachBackupFile)
{
    test::UsedStoreTest t;
    {
        auto first = t.open();
        first->record_used_batch({"/a.mp4"}, false, 50, "card", "t");
        first->record_used_batch({"/l.mp4"});
        first->reset_used("card");
        first->reset_used();
        // Both backup files must be on disk before this store goes away, because the next one has
        // only the files to restore from.
        ASSERT_TRUE(first->wait_used_flushed(ovx::test::test_limit_s(5)));
    }
    auto second = t.open();
    EXPECT_EQ(second->undo_reset_used("card"), Json::object());
    // The card was already empty when everything was reset, so this count can only come from the
    // card backup, not from the undo file.
    EXPECT_EQ(n_of(second->used_for_scope("card", "t"), "/a.mp4"), 1);
    const Json state = second->undo_reset_used();
    EXPECT_EQ(n_of(state["legacy"], "/l.mp4"), 1);
    ASSERT_TRUE(second->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_FALSE(QFileInfo::exists(t.file("mix_used_undo.json")));
    EXPECT_EQ(second->undo_reset_used(), Json::object());
}

TEST(UsedStoreResets, ACardsBackupSurvivesARestartAndAnotherCardsReset)
{
    test::UsedStoreTest t;
    {
        auto first = t.open();
        first->record_used_batch({"/a.mp4"}, false, 50, "A", "t");
        first->reset_used("A");
        ASSERT_TRUE(first->wait_used_flushed(ovx::test::test_limit_s(5)));
    }
    {
        auto second = t.open();
        second->record_used_batch({"/b.mp4"}, false, 50, "B", "t");
        second->reset_used("B");
        ASSERT_TRUE(second->wait_used_flushed(ovx::test::test_limit_s(5)));
        // The second store never touched card A, yet saving B's backup has to carry A's entry over
        // from the existing file.
        EXPECT_EQ(t.json("mix_used_card_bak.json").size(), 2u);
        // An undone card leaves the file with its undo.
        second->undo_reset_used("B");
        ASSERT_TRUE(second->wait_used_flushed(ovx::test::test_limit_s(5)));
        EXPECT_FALSE(t.json("mix_used_card_bak.json").contains("B"));
    }
    auto third = t.open();
    // A's entry has by now outlived two rewrites of the backup file, one for B's reset and one for
    // B's undo.
    third->undo_reset_used("A");
    EXPECT_EQ(n_of(third->used_for_scope("A", "t"), "/a.mp4"), 1);
}
