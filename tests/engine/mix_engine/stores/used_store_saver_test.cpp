// The background saver: when it writes, what waiting for it means, and a
// folder it cannot write to.
#include "used_store_fixture.h"
#include "support/test_time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>

using namespace ovx;
using namespace ovx::mix;

namespace {

QStringList paths(int n, const QString& prefix = QStringLiteral("/c/"))
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << prefix + QString::number(i) + QStringLiteral(".mp4");
    return out;
}

// The "[WARN]" line is written once the saver lets go of the lock.
int warnings_soon(const test::UsedStoreTest& t, int want)
{
    for (int i = 0; i < 100 && t.warnings() < want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return t.warnings();
}

void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

TEST(UsedStoreSaver, WritesEveryFiftyUsesAndOnFlush)
{
    test::UsedStoreTest t;
    auto store = t.open();
    store->record_used_batch(paths(49));
    settle();
    EXPECT_EQ(store->write_count(), 0);
    // Changes wait and nobody writes them: the wait answers at once.
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(store->wait_used_flushed(ovx::test::test_limit_s(2.0)));
    EXPECT_LT(timer.elapsed(), ovx::test::test_limit(std::chrono::milliseconds(500)).count());

    store->record_used_batch(paths(1, "/d/"));  // the 50th use
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(store->write_count(), 1);
    EXPECT_EQ(t.json("mix_used.json")["legacy"].size(), 50u);  // true only once the file holds it

    store->record_used_batch(paths(60, "/e/"));  // from 0 to 60: one save, the counter back to 0
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(store->write_count(), 2);
    store->record_used_batch(paths(49, "/f/"));
    settle();
    EXPECT_EQ(store->write_count(), 2);

    store->_used_flush();
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(store->write_count(), 3);
    store->record_used_batch(paths(49, "/g/"));  // the flush set the counter to 0 as well
    settle();
    EXPECT_EQ(store->write_count(), 3);
    store->record_used_batch({"/one.mp4"}, true);  // a flush for a single use
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(store->write_count(), 4);

    // Nothing pending: a flush marks the store saved and the wait answers at once.
    store->_used_flush();
    EXPECT_TRUE(store->wait_used_flushed(0));
}

TEST(UsedStoreSaver, UnwritableFolderWarnsOnceAndKeepsTheChanges)
{
    test::UsedStoreTest t;
    const QString folder = t.base.path() + "/not-yet";
    auto store = t.open(folder);
    store->record_used_batch({"/a.mp4"}, true, 50, "u", "t");
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_LT(timer.elapsed(), 2000);  // the failed saver stops; nobody waits for the deadline
    EXPECT_EQ(warnings_soon(t, 1), 1);
    store->record_used_batch({"/b.mp4"}, true, 50, "u", "t");
    EXPECT_FALSE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    settle();
    EXPECT_EQ(t.warnings(), 1);  // one line per failure streak

    ASSERT_TRUE(QDir().mkpath(folder));
    store->_used_flush();
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(test::read_all(folder + "/mix_used.json").count("\"n\": 1"), 2);
}

TEST(UsedStoreSaver, AddingGatheredCounts)
{
    test::UsedStoreTest t;
    auto store = t.open();
    store->_write_used_disk({});
    settle();
    EXPECT_EQ(store->write_count(), 0);  // nothing given: no save

    store->_write_used_disk({{"u", "t", "/a.mp4", Json{{"n", 2}, {"t", 7.5}}},
                             {"u", "t", "/a.mp4", Json{{"n", -1}}},
                             {"u", "", "/legacy.mp4", Json{{"n", 3}}},
                             {"u", "t", "/zero.mp4", Json{{"n", 0}}}});
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(store->used_for_scope("u", "t").dump(), R"({"/a.mp4":{"n":1,"t":1710000000.25}})");
    EXPECT_EQ(store->load_used().dump(), R"({"/legacy.mp4":{"n":3,"t":1710000000.25}})");

    // Only skipped entries still mark the state changed; the saver finds the
    // file holding that text already and leaves it alone.
    const long long before = store->write_count();
    store->_write_used_disk({{"u", "t", "/zero.mp4", Json{{"n", nullptr}}}});
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(5)));
    EXPECT_EQ(store->write_count(), before);
}

// The end of a batch asks for its last uses at once and waits for the write:
// a saver waiting for a later moment goes then, taking every pending use.
TEST(UsedStoreSaver, ASoonerSaveBringsAWaitingSaverForward)
{
    test::UsedStoreTest t;
    auto store = t.open();
    store->record_used_batch(paths(2));
    store->save_within(3600);
    store->record_used_batch(paths(1, "/b/"));
    store->save_within(0.0);
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(30)));
    EXPECT_EQ(store->write_count(), 1) << "one write for both";
    EXPECT_EQ(t.json("mix_used.json")["legacy"].size(), 3u);
    {
        SCOPED_TRACE("a later ask leaves the sooner moment as it is");
        store->record_used_batch(paths(1, "/c/"));
        store->save_within(0.2);
        store->save_within(3600);
        ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(30)));
        EXPECT_EQ(store->write_count(), 2);
    }
}

TEST(UsedStoreSaver, SaveWithinGathersUsesIntoOneWriteAndAFlushCutsTheWaitShort)
{
    test::UsedStoreTest t;
    auto store = t.open();
    {
        SCOPED_TRACE("below the threshold, saved within the bound without a flush");
        store->record_used_batch(paths(3));
        store->save_within(0.3);
        store->record_used_batch(paths(3, "/b/"));
        store->save_within(0.3);  // a saver waits already: no second one
        ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(30)));
        EXPECT_EQ(store->write_count(), 1) << "both outputs' uses in one write";
        EXPECT_EQ(t.json("mix_used.json")["legacy"].size(), 6u);
    }
    {
        SCOPED_TRACE("nothing pending: nothing asked for");
        store->save_within(0.0);
        settle();
        EXPECT_EQ(store->write_count(), 1);
    }
    {
        SCOPED_TRACE("a flush does not wait for the bound");
        store->record_used_batch(paths(2, "/x/"));
        store->save_within(3600);
        store->_used_flush();
        ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(30)));
        EXPECT_EQ(store->write_count(), 2);
    }
    {
        SCOPED_TRACE("the store's end does not wait for the bound either");
        store->record_used_batch(paths(2, "/d/"));
        store->save_within(3600);
        QElapsedTimer timer;
        timer.start();
        store.reset();
        EXPECT_LT(timer.elapsed(), 30000);
        EXPECT_EQ(t.json("mix_used.json")["legacy"].size(), 10u) << "written on the way out";
    }
}
