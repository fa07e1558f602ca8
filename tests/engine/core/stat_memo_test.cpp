// The file stamp memo: answers within its time to live, missing files, paths
// as keys, trimming, whole seconds.
#include "engine/core/stat_memo.h"

#include "support/stat_clock_fixture.h"
#include "support/temp_dirs.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;

using StatMemoTest = test::StatClockTest;

// Drives the memo with a clock that moves only when a test adds to now, and counts real file
// queries to tell a remembered answer from a fresh one.
TEST_F(StatMemoTest, AnswersFromMemoWithinTtl)
{
    test::TempDir dir;
    const QString f = dir.write("a.mp4", QByteArray(100, 'x'));
    const long long q0 = core::detail::stat_query_count();
    const auto first = core::fast_stat(f);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size, 100);

    dir.write("a.mp4", QByteArray(250, 'y'));  // rewritten meanwhile
    now += 1.0;
    // Still the old answer of 100 bytes, one second on, though the file now holds 250.
    EXPECT_EQ(core::fast_stat(f), first);
    EXPECT_EQ(core::detail::stat_query_count() - q0, 1);

    now += 0.5;  // 1.5 s after the first query: stale
    const auto again = core::fast_stat(f);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size, 250);
    EXPECT_EQ(core::detail::stat_query_count() - q0, 2);
}

TEST_F(StatMemoTest, MissingFileIsRememberedToo)
{
    test::TempDir dir;
    const QString f = dir.file("late.mp4");
    EXPECT_FALSE(core::fast_stat(f));
    dir.write("late.mp4", "data");
    now += 0.5;
    EXPECT_FALSE(core::fast_stat(f));
    // 1.5 s after the first question the remembered absence is stale, and the file is found.
    now += 1.0;
    EXPECT_TRUE(core::fast_stat(f));
}

TEST_F(StatMemoTest, PathsAreKeysAsGiven)
{
    test::TempDir dir;
    const QString f = dir.write("b.mp4", "x");
    const long long q0 = core::detail::stat_query_count();
    core::fast_stat(f);
    core::fast_stat(dir.path() + "//b.mp4");
    core::fast_stat(dir.path() + "/./b.mp4");
    // Three spellings of one file make three queries and three entries, since paths are not
    // normalised.
    EXPECT_EQ(core::detail::stat_query_count() - q0, 3);
    EXPECT_EQ(core::detail::stat_memo_size(), 3u);
}

TEST_F(StatMemoTest, TrimDropsTheOldestKeysOnAMiss)
{
    for (int i = 0; i < 20000; ++i)
        core::fast_stat(QStringLiteral("/nonexistent/ovx/%1").arg(i));
    EXPECT_EQ(core::detail::stat_memo_size(), 20000u);
    core::fast_stat("/nonexistent/ovx/new-1");
    EXPECT_EQ(core::detail::stat_memo_size(), 20001u);
    core::fast_stat("/nonexistent/ovx/0");  // a hit never trims
    EXPECT_EQ(core::detail::stat_memo_size(), 20001u);
    core::fast_stat("/nonexistent/ovx/new-2");
    // The miss found 20001 entries: 5000 go and the new key comes in, 20001 - 5000 + 1 = 15002.
    EXPECT_EQ(core::detail::stat_memo_size(), 15002u);
    // The first 5000 went: asking one of them again is a query.
    const long long q0 = core::detail::stat_query_count();
    core::fast_stat("/nonexistent/ovx/10");
    EXPECT_EQ(core::detail::stat_query_count() - q0, 1);
    // Key 6000 lies past the 5000 dropped, and the clock has not moved, so it is answered without
    // a query.
    core::fast_stat("/nonexistent/ovx/6000");
    EXPECT_EQ(core::detail::stat_query_count() - q0, 1);
}

TEST_F(StatMemoTest, WholeSecondsAreTruncated)
{
    test::TempDir dir;
    const QString f = dir.write("c.mp4", "x");
    ASSERT_TRUE(test::set_mtime(f, 1700000000.9));
    const auto st = core::fast_stat(f);
    ASSERT_TRUE(st);
    // Rounding would give 1700000001; the fraction has to be cut off.
    EXPECT_EQ(st->mtime_s, 1700000000);
    // The bound sits at .8 and not .9 to leave room for a time stored a little imprecisely.
    EXPECT_GE(st->mtime_ns, 1700000000800000000LL);
}
