// The file stamp memo, the signature-cache key and the reading back of stored
// signatures.
#include "engine/core/stat_memo.h"
#include "engine/dedup_engine/analysis/sig_cache.h"
#include "engine/dedup_engine/analysis/signature.h"

#include "stat_clock_fixture.h"
#include "support/temp_dirs.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;

using StatMemoTest = test::StatClockTest;

// The fixture's clock moves just when the test moves it, so ages are exact: at 1.0 s the old
// answer still stands, size 100 although the file now has 250 bytes, and at 1.5 s it is asked for
// again. Queries are counted as a difference because the counter may already have run.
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
    EXPECT_EQ(core::fast_stat(f), first);
    EXPECT_EQ(core::detail::stat_query_count() - q0, 1);

    now += 0.5;  // 1.5 s after the first query: stale
    const auto again = core::fast_stat(f);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size, 250);
    EXPECT_EQ(core::detail::stat_query_count() - q0, 2);
}

// A failed lookup is kept as long as a good one. Code that waits for a file to appear sees it
// late, by up to the memo's lifetime.
TEST_F(StatMemoTest, MissingFileIsRememberedToo)
{
    test::TempDir dir;
    const QString f = dir.file("late.mp4");
    EXPECT_FALSE(core::fast_stat(f));
    dir.write("late.mp4", "data");
    now += 0.5;
    EXPECT_FALSE(core::fast_stat(f));
    now += 1.0;
    EXPECT_TRUE(core::fast_stat(f));
}

// Three spellings of one file make three entries: paths aren't normalised before the lookup.
TEST_F(StatMemoTest, PathsAreKeysAsGiven)
{
    test::TempDir dir;
    const QString f = dir.write("b.mp4", "x");
    const long long q0 = core::detail::stat_query_count();
    core::fast_stat(f);
    core::fast_stat(dir.path() + "//b.mp4");
    core::fast_stat(dir.path() + "/./b.mp4");
    EXPECT_EQ(core::detail::stat_query_count() - q0, 3);
    EXPECT_EQ(core::detail::stat_memo_size(), 3u);
}

// The check runs before a new key is stored and fires above 20000 entries. With 20000 held, new-1
// makes 20001; new-2 then drops 5000 and adds itself: 20001 - 5000 + 1 = 15002. The clock stands
// still, so nothing here expires by age.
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
    EXPECT_EQ(core::detail::stat_memo_size(), 15002u);
    // The first 5000 went: asking one of them again is a query.
    const long long q0 = core::detail::stat_query_count();
    core::fast_stat("/nonexistent/ovx/10");
    EXPECT_EQ(core::detail::stat_query_count() - q0, 1);
    core::fast_stat("/nonexistent/ovx/6000");
    EXPECT_EQ(core::detail::stat_query_count() - q0, 1);
}

TEST_F(StatMemoTest, WholeSecondsAreTruncated)
{
    test::TempDir dir;
    const QString f = dir.write("c.mp4", "x");
    // Rounding would give 1700000001. The nanosecond check leaves 0.1 s of slack for the inexact
    // fraction.
    ASSERT_TRUE(test::set_mtime(f, 1700000000.9));
    const auto st = core::fast_stat(f);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->mtime_s, 1700000000);
    EXPECT_GE(st->mtime_ns, 1700000000800000000LL);
}

// The key joins the given name, or the bare file name if that is missing or empty, with the size
// in bytes. A file that can't be read has no key.
TEST_F(StatMemoTest, CacheKey)
{
    test::TempDir dir;
    const QString a = dir.write("shots/a01.mp4", QByteArray(10485760, 'a'));
    EXPECT_EQ(_sig_cache_key(a, "shots/a01.mp4"), QString("shots/a01.mp4|10485760"));
    EXPECT_EQ(_sig_cache_key(a), QString("a01.mp4|10485760"));
    EXPECT_EQ(_sig_cache_key(a, ""), QString("a01.mp4|10485760"));
    EXPECT_FALSE(_sig_cache_key(dir.file("none.mp4"), "shots/none.mp4"));
}

// Signatures serve as hash keys, so one read back from JSON must match a fresh one in both value
// and hash, or lookups would miss.
TEST(ThawTest, StoredSignatureEqualsAFreshOne)
{
    const Json p{{"codec", "h264"}, {"width", 720}, {"height", 1280}, {"audio_codec", "aac"},
                 {"sample_rate", 44100}, {"channels", 2}, {"fps", 30}};
    const Json fresh = clip_signature(p);
    const Json stored = *json_parse(QByteArray::fromStdString(json_dump(fresh, JsonStyle::compact())));
    const Json back = _thaw(stored);
    EXPECT_EQ(back, fresh);
    EXPECT_EQ(SigHash{}(back), SigHash{}(fresh));

    EXPECT_EQ(_thaw(Json("x")), Json("x"));
    EXPECT_EQ(_thaw(Json(5)), Json(5));
    EXPECT_EQ(_thaw(Json(nullptr)), Json(nullptr));
    EXPECT_EQ(_thaw(Json{{"a", 1}}), (Json{{"a", 1}}));
    EXPECT_EQ(_thaw(Json::array()), Json::array());
    EXPECT_EQ(_thaw(Json::array({Json::array({Json::array({1})})})), Json::array({Json::array({Json::array({1})})}));

    // Wraps an empty array 40 times, giving 41 levels; nesting this deep is refused with an
    // exception, while the three levels above pass.
    Json deep = Json::array();
    for (int i = 0; i < 40; ++i)
        deep = Json::array({deep});
    EXPECT_ANY_THROW(_thaw(deep));
}
