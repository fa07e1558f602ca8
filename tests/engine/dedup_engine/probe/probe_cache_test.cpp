// The probe cache: copies, keys by file version and deep flag, counters,
// eviction of the earliest quarter, the one retry after 0.2 s, thread safety,
// and what happens when ffprobe cannot be started.
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/verify.h"
#include "probe_fixtures.h"
#include "support/temp_dirs.h"
#include "support/tool_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace ovx;
using namespace ovx::dedup;
using namespace ovx::test;
using namespace ovx::test::probe;

namespace {

QString small_clip(const QString& container = "mp4")
{
    ClipSpec s;
    s.width = 160;
    s.height = 120;
    s.container = container;
    return make_clip(s);
}

QString copy_into(const TempDir& dir, const QString& src, const QString& name)
{
    const QString to = dir.file(name);
    // QFile::copy refuses to overwrite, so a leftover of the same name has to go first.
    QFile::remove(to);
    EXPECT_TRUE(QFile::copy(src, to));
    return to;
}

FileKey key_n(int i)
{
    // The path and the last field both follow i, so different numbers never give equal keys. No
    // such file needs to exist, since these keys go straight into the caches.
    return FileKey{QStringLiteral("/clips/%1.mp4").arg(i), false, 1000, i};
}

// The cache and its counters outlive a single test, and the tests compare absolute numbers in the
// statistics line. Clearing on both sides keeps them independent of the order they run in.
class ProbeCache : public testing::Test {
protected:
    void SetUp() override { probe_cache_clear(); }
    void TearDown() override { probe_cache_clear(); }
};

}  // namespace

// The bounded map behind all three caches, at the probe cache's size and at the
// integrity cache's size.
TEST(ProbeInsertionCache, FullCacheDropsItsEarliestQuarterBeforeAStore)
{
    for (size_t max : {PROBE_CACHE_MAX, INTEG_CACHE_MAX}) {
        InsertionCache<int> c(max);
        for (size_t i = 0; i < max; ++i)
            c.put(key_n(int(i)), int(i));
        ASSERT_EQ(c.size(), max);
        // One store beyond the limit. With 4096 entries, keys 0 to 1023 leave and the new one
        // joins: 4096 - 1024 + 1 = 3073. The checks below sit on both sides of that edge, at max /
        // 4 - 1 and max / 4.
        c.put(key_n(int(max)), -1);
        EXPECT_EQ(c.size(), max - max / 4 + 1) << max;  // 3073, 1537
        EXPECT_FALSE(c.get(key_n(0)));
        EXPECT_FALSE(c.get(key_n(int(max / 4 - 1))));
        EXPECT_EQ(c.get(key_n(int(max / 4))), int(max / 4));
        EXPECT_EQ(c.get(key_n(int(max))), -1);
    }
}

TEST(ProbeInsertionCache, RestoringAKeyKeepsItsPlace)
{
    InsertionCache<int> c(4);  // evicts one at a time
    c.put(key_n(1), 1);
    c.put(key_n(2), 2);
    c.put(key_n(3), 3);
    // Storing a key again replaces its value but neither adds an entry nor moves it back in the
    // line. Key 4 then fills the cache, and key 5 pushes out key 1 although it was written more
    // recently than 2 and 3.
    c.put(key_n(1), 10);  // stays first in line
    c.put(key_n(4), 4);
    c.put(key_n(5), 5);  // full: drops 1
    EXPECT_FALSE(c.get(key_n(1)));
    EXPECT_EQ(c.get(key_n(2)), 2);
    EXPECT_EQ(c.size(), 4u);
    // Keys differ by deep flag, size and modification time.
    FileKey k = key_n(9);
    c.put(k, 9);
    FileKey deep = k;
    deep.deep = true;
    FileKey touched = k;
    touched.mtime_ns += 1;
    EXPECT_FALSE(c.get(deep));
    EXPECT_FALSE(c.get(touched));
}

TEST_F(ProbeCache, HitsReturnCopiesAndNewFileVersionsAreProbedAgain)
{
    TempDir dir;
    const QString clip = copy_into(dir, small_clip(), "a.mp4");
    ProbeInfo first = probe_video(clip);
    // A record without a width or a duration is not stored, so the counts below would mean nothing
    // if this probe had failed.
    ASSERT_GT(first.value("width", 0), 0);
    // The line reads: hits 0, misses 1, entries now 1.
    EXPECT_EQ(probe_cache_stat(), QStringLiteral("probe 缓存 命中 0 · 未命中 1 · 现有 1 条"));

    // Changing the returned record must not reach the stored one: the next call still has to give
    // 160, and the same is tried below on a record that came from a hit.
    first["width"] = 1;  // the caller owns its record
    ProbeInfo second = probe_video(clip);
    EXPECT_EQ(second["width"], 160);
    second["duration"] = 0;
    EXPECT_GT(probe_video(clip).value("duration", 0.0), 0.0);
    EXPECT_EQ(probe_cache_stat(), QStringLiteral("probe 缓存 命中 2 · 未命中 1 · 现有 1 条"));

    // A deep probe is its own entry; so is a touched file.
    probe_video(clip, true);
    EXPECT_EQ(_probe_cache_size(), 2u);
    QFile f(clip);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The size stays the same, so the modification time alone makes this a new version of the
    // file. Qt needs the file open to set it.
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    f.close();
    const auto runs = _ffprobe_runs().probe;
    EXPECT_EQ(probe_video(clip)["width"], 160);
    EXPECT_EQ(_probe_cache_size(), 3u);
    // With the MP4 reader built in, the clip can be answered without ffprobe, so the run count is
    // checked just when the reader is absent.
    if (!mp4_reader_present()) {
        EXPECT_EQ(_ffprobe_runs().probe, runs + 1);
    }
    // The three misses are the first probe, the deep one and the touched file. The entry for the
    // old version is not removed, so three entries remain.
    EXPECT_EQ(probe_cache_stat(), QStringLiteral("probe 缓存 命中 2 · 未命中 3 · 现有 3 条"));
}

TEST_F(ProbeCache, StatisticsLineAndClear)
{
    TempDir dir;
    const QString src = small_clip("mkv");
    QStringList clips;
    // Equal content under five paths still makes five keys, hence five misses. The three repeats
    // after them are the hits.
    for (int i = 0; i < 5; ++i)
        clips << copy_into(dir, src, QStringLiteral("c%1.mkv").arg(i));
    for (const QString& c : clips)
        probe_video(c);
    for (int i = 0; i < 3; ++i)
        probe_video(clips[i]);
    EXPECT_EQ(probe_cache_stat(), QStringLiteral("probe 缓存 命中 3 · 未命中 5 · 现有 5 条"));
    // Clearing resets the counters along with the entries.
    probe_cache_clear();
    EXPECT_EQ(probe_cache_stat(), QStringLiteral("probe 缓存 命中 0 · 未命中 0 · 现有 0 条"));
}

TEST_F(ProbeCache, StoringIntoAFullCacheEvictsTheOldestQuarter)
{
    // Records are stored directly, with no probing. The miss is counted by the store itself, so
    // 4096 stores read as 4096 misses, and the call without a key adds none.
    for (int i = 0; i < int(PROBE_CACHE_MAX); ++i)
        _probe_remember(key_n(i), Json{{"duration", 1.0}, {"width", i}});
    _probe_remember(std::nullopt, Json{{"duration", 1.0}});  // no key: nothing stored, nothing counted
    EXPECT_EQ(probe_cache_stat(), QStringLiteral("probe 缓存 命中 0 · 未命中 4096 · 现有 4096 条"));
    _probe_remember(key_n(5000), Json{{"duration", 1.0}});
    EXPECT_EQ(_probe_cache_size(), 3073u);
    EXPECT_FALSE(_probe_cached(key_n(0)));
    EXPECT_FALSE(_probe_cached(key_n(1023)));
    EXPECT_EQ((*_probe_cached(key_n(1024)))["width"], 1024);
}

TEST_F(ProbeCache, MissingFileIsTriedTwiceAfterAPauseAndNotStored)
{
    TempDir dir;
    // The run counter is never assumed to start at zero, so the test compares the difference: two
    // runs, the first try and its one retry.
    const auto runs = _ffprobe_runs().probe;
    const auto t0 = std::chrono::steady_clock::now();
    const ProbeInfo p = probe_video(dir.file("gone.mp4"));
    const auto waited = std::chrono::steady_clock::now() - t0;
    // ffprobe reports an empty object for a file it cannot open
    EXPECT_EQ(p.value("duration", 1.0), 0.0);
    EXPECT_EQ(p.value("width", 1), 0);
    EXPECT_EQ(_ffprobe_runs().probe, runs + 2);
    // Just a lower bound is checked, as a busy machine may take any time longer than the pause.
    EXPECT_GE(waited, std::chrono::milliseconds(PROBE_RETRY_PAUSE_MS));
    // Misses are counted when a record is stored, so a failed probe leaves even that counter at
    // zero.
    EXPECT_EQ(probe_cache_stat(), QStringLiteral("probe 缓存 命中 0 · 未命中 0 · 现有 0 条"));
}

TEST_F(ProbeCache, RecordsWithOnlyADurationOrOnlyAWidthAreReturnedAtOnceUnstored)
{
    ClipSpec audio_only;
    audio_only.vcodec = "";
    const QString audio = make_clip(audio_only);
    TempDir dir;
    const QString still = dir.file("still.png");
    // A single PNG frame has a width but no duration, the reverse of the sound clip above.
    ASSERT_TRUE(ffmpeg_to("testsrc=size=32x32", {"-f", "lavfi"}, {"-frames:v", "1"}, still));
    struct Case {
        QString path;
        bool has_duration;
    } cases[] = {{audio, true}, {still, false}};
    for (const Case& c : cases) {
        const auto runs = _ffprobe_runs().probe;
        const ProbeInfo p = probe_video(c.path);
        // Exactly one run: a record with one of the two values is accepted without the pause and
        // second try that an empty one gets.
        EXPECT_EQ(_ffprobe_runs().probe, runs + 1) << c.path.toStdString();
        EXPECT_EQ(p.value("duration", 0.0) > 0, c.has_duration) << p.dump();
        EXPECT_EQ(p.value("width", 0) > 0, !c.has_duration) << p.dump();
    }
    EXPECT_EQ(_probe_cache_size(), 0u);
}

TEST_F(ProbeCache, ManyThreadsProbingTheSameClips)
{
    TempDir dir;
    const QString src = small_clip("mkv");
    QStringList clips;
    for (int i = 0; i < 6; ++i)
        clips << copy_into(dir, src, QStringLiteral("t%1.mkv").arg(i));
    // One record can serve as the answer for six clips because they are byte copies of one file.
    // The cache is then emptied so that the threads start cold and race to fill it.
    const ProbeInfo want = probe_video(clips[0]);
    probe_cache_clear();
    std::atomic<int> bad{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t)
        pool.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (int i = 0; i < clips.size(); ++i) {
                    // The start is shifted by the thread number, which mixes different clips with
                    // collisions: of eight threads on six clips, 0 and 6 begin on the same one, as
                    // do 1 and 7.
                    ProbeInfo p = probe_video(clips[(i + t) % clips.size()]);
                    if (p != want)
                        ++bad;
                    // Spoils the thread's own copy. Were it shared with the cache, other threads
                    // would read -1 and count a mismatch.
                    p["width"] = -1;
                }
        });
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    // Threads that miss on the same clip together may each probe it, but they store under one key,
    // so six entries are left.
    EXPECT_EQ(_probe_cache_size(), 6u);
}

// With ffprobe unable to start, the start error reaches the caller of the
// probe; the first-frame test answers its lenient true; the verification fails.
TEST(ProbeNoFfprobe, StartErrorPassesToTheCaller)
{
    ToolHome home;
    QFile::setPermissions(home.write_tool("ffprobe", "exit 0"), QFileDevice::ReadOwner);  // present, not executable
    probe_cache_clear();
    // Answers remembered from earlier tests would hide that ffprobe cannot start, so both caches
    // are emptied.
    _key_cache_clear_for_tests();

    // Matroska, because the MP4 reader cannot take this container and the probe has to turn to
    // ffprobe.
    const QString mkv = small_clip("mkv");
    EXPECT_THROW(probe_video(mkv), ProbeRunError);
    EXPECT_TRUE(first_frame_is_key(mkv));
    // The lenient answer is not remembered, so a later call can still find the real one once
    // ffprobe starts.
    EXPECT_EQ(_key_cache_size(), 0u);
    EXPECT_FALSE(verify_video(mkv));
    if (mp4_reader_present()) {
        EXPECT_GT(probe_video(small_clip()).value("width", 0), 0);  // the reader needs no ffprobe
    }

    // This test does not use the ProbeCache fixture, so it clears up after itself.
    probe_cache_clear();
}
