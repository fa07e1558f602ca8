// Card analysis, first half: clip gathering, the card's signature cache (keys,
// stamps, version, write-back, pruning), probing and progress.
#include "engine/core/stat_memo.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/analysis/sig_cache.h"

#include "analysis_support.h"
#include "support/stat_clock_fixture.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <vector>

using namespace ovx;
using namespace ovx::dedup;
using ovx::test::FakeProbe;
using ovx::test::track;

namespace {

// A product folder with track folders of small files; the stat memo runs on a
// clock the test moves, so a rewritten file is seen at once.
class CardCacheTest : public test::StatClockTest {
protected:
    // Lets every memo entry go stale.
    void later() { now += 10.0; }

    // Writes a file of the given size and returns its path. The size becomes part of the cache
    // key, so tests choose sizes to keep keys apart or to make them meet. Writing an existing name
    // again replaces the file.
    QString clip(const QString& rel, int size)
    {
        return dir.write(rel, QByteArray(size, 'v'));
    }
    // File i is named with three digits and is base_size + i bytes long, so clips("shots", 3)
    // gives c000.mp4 with 100 bytes, c001.mp4 with 101 and c002.mp4 with 102. The literal keys in
    // the tests, such as shots/c001.mp4|101, rest on this.
    QStringList clips(const QString& folder, int n, int base_size = 100)
    {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << clip(QStringLiteral("%1/c%2.mp4").arg(folder).arg(i, 3, 10, QLatin1Char('0')), base_size + i);
        return out;
    }
    // Starts from the fake probe's options, so that its call counts cover the run, and takes over
    // only on_progress, workers and copy_strict from o. Any other option a test sets in o has no
    // effect until it is copied here as well.
    CardAnalysisRun run(const Json& tracks, const Json& cache, AnalyzeOptions o = {})
    {
        AnalyzeOptions base = probe.options();
        base.on_progress = o.on_progress;
        base.workers = o.workers;
        base.copy_strict = o.copy_strict;
        return analyze_card_params(tracks, cache, base);
    }

    test::TempDir dir;
    FakeProbe probe;
};

// The same map whatever the order of its keys.
nlohmann::json unordered(const Json& j)
{
    // nlohmann::json sorts object keys, so the trip through text drops the order of insertion; the
    // order within arrays still counts.
    return nlohmann::json::parse(j.dump());
}

// The key ends in the file's size, so a test that needs the key of an old version must ask before
// it rewrites the file. A path without a key gives an empty string.
std::string key_of(const QString& path, const QString& rel)
{
    return _sig_cache_key(path, rel).value_or(QString()).toStdString();
}

}  // namespace

TEST_F(CardCacheTest, NoClipsInEnabledTracksLeavesTheCacheAlone)
{
    const QStringList c = clips("shots", 2);
    // Version 5 would be emptied if there were a clip to analyse, as the next test shows. Here the
    // one filled track is disabled and the enabled one is empty, so even the old version number
    // and the unknown entry must come back.
    const Json old{{"_v", 5}, {"items", Json{{"x", 1}}}, {"keep", true}};
    const Json tracks = Json::array({track("shots", c, false), track("empty", {})});
    const CardAnalysisRun r = run(tracks, old);
    EXPECT_EQ(r.result, (Json{{"total", 0}, {"same", 0}, {"standard", nullptr}, {"per_track", Json::array()},
                              {"ok_clips", Json::object()}}));
    EXPECT_EQ(r.cache, old);
    EXPECT_EQ(probe.calls(), 0);
}

TEST_F(CardCacheTest, OldVersionIsEmptiedAndFilledFromFreshProbes)
{
    const QStringList c = clips("shots", 3);
    const Json old{{"_v", 5}, {"items", Json{{"shots/c000.mp4|100", Json::array({1})}}}, {"other", 1}};
    const CardAnalysisRun r = run(Json::array({track("A", c)}), old);
    EXPECT_EQ(probe.calls(), 3);
    EXPECT_EQ(r.cache["_v"], 6);
    EXPECT_FALSE(r.cache.contains("other"));
    ASSERT_EQ(r.cache["items"].size(), 3u);
    ASSERT_EQ(r.cache["extra"].size(), 3u);
    // Keys name the track folder, the file and its size.
    const std::string k0 = "shots/c000.mp4|100";
    ASSERT_TRUE(r.cache["items"].contains(k0));
    // A signature has 16 parts; an entry of another length is treated as a miss later on.
    EXPECT_EQ(r.cache["items"][k0].size(), 16u);
    const Json& e = r.cache["extra"][k0];
    ASSERT_EQ(e.size(), 9u);
    EXPECT_EQ(e[0], 3000000);
    EXPECT_EQ(e[1], true);
    // Places 2 and 3 are the stamp, the file's whole-second time and its size. A later run
    // compares them with the file to decide whether the stored signature still holds.
    EXPECT_EQ(e[2], core::fast_stat(c[0])->mtime_s);
    EXPECT_EQ(e[3], 100);
    EXPECT_EQ(e[4], 30.0);
    EXPECT_EQ(e[5], 10.0);
    EXPECT_EQ(e[6], "");  // no copy bar: neither a picture nor a trimmed clip
    EXPECT_EQ(e[7], detail::COPY_BAR_RULES);  // read by both tracks' edit lists
    EXPECT_EQ(e[8], false);                   // holds what it states
    // The caller's map is not touched: the analysis works on its own copy.
    EXPECT_EQ(old["_v"], 5);
}

TEST_F(CardCacheTest, UnchangedCardProbesNothingAndReportsOnce)
{
    const QStringList a = clips("a", 4), b = clips("b", 3, 500);
    const Json tracks = Json::array({track("A", a), track("B", b)});
    const CardAnalysisRun first = run(tracks, Json::object());
    ASSERT_EQ(probe.calls(), 7);
    probe.reset_counts();
    // With the stat memo stale, the second run has to read the files' stamps anew; its hits then
    // come from comparing them and not from remembered stats.
    later();

    std::vector<std::pair<int, int>> reports;
    AnalyzeOptions o;
    o.on_progress = [&](int d, int t) { reports.emplace_back(d, t); };
    const CardAnalysisRun second = run(tracks, first.cache, o);
    EXPECT_EQ(probe.calls(), 0);
    // All 4 + 3 clips are answered from the cache, so the only report is the final one.
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{7, 7}}));
    EXPECT_EQ(second.cache, first.cache);
    EXPECT_EQ(second.result, first.result);
}

TEST_F(CardCacheTest, TouchedClipIsProbedAgain)
{
    const QStringList c = clips("shots", 3);
    const Json tracks = Json::array({track("A", c)});
    // A fixed time well in the past, set before the first run, makes sure the later time differs
    // by whole seconds, the unit the stamp is kept in.
    ASSERT_TRUE(test::set_mtime(c[1], 1600000000));
    const CardAnalysisRun first = run(tracks, Json::object());
    probe.reset_counts();

    ASSERT_TRUE(test::set_mtime(c[1], 1600000100));  // same size, new time
    // Without this the memo would still answer with the old time, the stamp would match and the
    // clip would not be probed.
    later();
    // The new bit rate shows that the stored entry was written from the second probe and not
    // carried over.
    probe.set(c[1], test::with(test::good_probe(), {{"bit_rate", 2500000}}));
    const CardAnalysisRun second = run(tracks, first.cache);
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_EQ(probe.calls_for(c[1]), 1);
    const std::string k = key_of(c[1], "shots/c001.mp4");
    EXPECT_EQ(second.cache["extra"][k][2], 1600000100);
    EXPECT_EQ(second.cache["extra"][k][0], 2500000);
}

TEST_F(CardCacheTest, ResizedOrRenamedClipGetsANewKey)
{
    const QStringList c = clips("shots", 2);
    const Json tracks = Json::array({track("A", c)});
    const CardAnalysisRun first = run(tracks, Json::object());
    // Taken while the file still has 100 bytes; after the rewrite the same call would name the new
    // size.
    const std::string old_key = key_of(c[0], "shots/c000.mp4");

    // Resized.
    clip("shots/c000.mp4", 777);
    later();
    probe.reset_counts();
    const CardAnalysisRun second = run(tracks, first.cache);
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_FALSE(second.cache["items"].contains(old_key));
    EXPECT_TRUE(second.cache["extra"].contains(old_key));  // extra is never pruned
    EXPECT_TRUE(second.cache["items"].contains("shots/c000.mp4|777"));

    // Renamed.
    const QString moved = dir.file("shots/renamed.mp4");
    ASSERT_TRUE(QFile::rename(c[1], moved));
    later();
    probe.reset_counts();
    const CardAnalysisRun third = run(Json::array({track("A", {c[0], moved})}), second.cache);
    // The resized c000.mp4 was stored by the second run, so only the new name is probed, though
    // the renamed file kept its size of 101 bytes.
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_FALSE(third.cache["items"].contains("shots/c001.mp4|101"));
    EXPECT_TRUE(third.cache["items"].contains("shots/renamed.mp4|101"));
}

TEST_F(CardCacheTest, MissingClipIsProbedButNotStored)
{
    const QStringList c = clips("shots", 2);
    const Json tracks = Json::array({track("A", c)});
    const CardAnalysisRun first = run(tracks, Json::object());
    ASSERT_EQ(first.cache["items"].size(), 2u);
    QFile::remove(c[1]);
    later();
    probe.reset_counts();
    const CardAnalysisRun second = run(tracks, first.cache);
    // The fake probe answers for a path even when no file is there. Without a file there is no
    // size or time to store under, so the old signature is pruned while the clip still counts in
    // the total.
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_EQ(second.cache["items"].size(), 1u);
    EXPECT_EQ(second.result["total"], 2);
}

TEST_F(CardCacheTest, SameFolderNameAndFilesShareEntries)
{
    // Two source folders, one track folder name each, equal file names and sizes.
    const QString a = clip("one/shots/x.mp4", 300);
    const QString b = clip("two/shots/x.mp4", 300);
    const QString c = clip("two/other/x.mp4", 300);
    const CardAnalysisRun r = run(Json::array({track("A", {a}), track("B", {b}), track("C", {c})}), Json::object());
    // Three clips, two entries: only the last folder name goes into the key, so the files under
    // one/shots and two/shots both become shots/x.mp4|300.
    EXPECT_EQ(r.cache["items"].size(), 2u);
    EXPECT_TRUE(r.cache["items"].contains("shots/x.mp4|300"));
    EXPECT_TRUE(r.cache["items"].contains("other/x.mp4|300"));
}

TEST_F(CardCacheTest, TrackNameStandsInForAFolderlessClip)
{
    clip("loose.mp4", 123);
    // A clip given without folder part: the track's name names it.
    const QString cwd = QDir::currentPath();
    // The bare name is looked up from the working directory, and the file must be found there for
    // its size, 123, to reach the key.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const CardAnalysisRun r = run(Json::array({track("Named", {"loose.mp4"})}), Json::object());
    // The working directory belongs to the whole process, so it is put back before anything else
    // runs.
    QDir::setCurrent(cwd);
    EXPECT_TRUE(r.cache["items"].contains("Named/loose.mp4|123")) << r.cache["items"].dump();
    EXPECT_EQ(r.result["per_track"][0]["dir"], "");
}

TEST_F(CardCacheTest, ProgressEveryTwentyAndAtTheEnd)
{
    const QStringList c = clips("many", 45);
    std::vector<std::pair<int, int>> reports;
    AnalyzeOptions o;
    o.on_progress = [&](int d, int t) {
        // Recorded before the throw, so the list shows that reports go on after a callback has
        // failed.
        reports.emplace_back(d, t);
        throw std::runtime_error("a callback that fails is ignored");
    };
    const CardAnalysisRun first = run(Json::array({track("A", c)}), Json::object(), o);
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{20, 45}, {40, 45}, {45, 45}}));

    // 10 cached, 5 new.
    const QStringList more = clips("more", 5, 900);
    reports.clear();
    later();
    run(Json::array({track("A", c.mid(0, 10)), track("B", more)}), first.cache, o);
    // The 10 cached clips are reported at once as 10 of 15. The 5 new ones never reach a multiple
    // of 20, so only the final report follows.
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{10, 15}, {15, 15}}));
}

TEST_F(CardCacheTest, DisabledTrackIsStoredButNotCounted)
{
    const QStringList on = clips("on", 2), off = clips("off", 3, 400);
    std::vector<std::pair<int, int>> reports;
    AnalyzeOptions o;
    o.on_progress = [&](int d, int t) { reports.emplace_back(d, t); };
    const CardAnalysisRun r = run(Json::array({track("on", on), track("off", off, false)}), Json::object(), o);
    EXPECT_EQ(probe.calls(), 5);
    EXPECT_EQ(r.result["total"], 2);
    EXPECT_EQ(r.cache["items"].size(), 5u);
    // Verdicts and cache entries cover all 5 clips, the disabled ones too; the total and the
    // progress count only the 2 enabled ones.
    EXPECT_EQ(r.result["ok_clips"].size(), 5u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(2, 2));
    for (const auto& [d, t] : reports)
        EXPECT_GT(d, 0);  // no report below zero while disabled clips are probed
}

TEST_F(CardCacheTest, NoCacheProbesEverythingAndStoresNothing)
{
    const QStringList c = clips("shots", 3);
    const CardAnalysisRun with_cache = run(Json::array({track("A", c)}), Json::object());
    probe.reset_counts();
    const CardAnalysisRun without = run(Json::array({track("A", c)}), nullptr);
    EXPECT_EQ(probe.calls(), 3);
    // A null cache stays null, which differs from an empty object: that one is filled and handed
    // back.
    EXPECT_TRUE(without.cache.is_null());
    EXPECT_EQ(without.result, with_cache.result);
}

TEST_F(CardCacheTest, PathInTwoTracksIsProbedTwiceWhenNew)
{
    const QStringList c = clips("shots", 2);
    const CardAnalysisRun r = run(Json::array({track("A", c), track("B", {c[0]})}), Json::object());
    EXPECT_EQ(probe.calls_for(c[0]), 2);
    // The total counts each listing, 2 + 1 = 3, while ok_clips is keyed by path and holds the
    // shared clip once.
    EXPECT_EQ(r.result["total"], 3);
    EXPECT_EQ(r.result["ok_clips"].size(), 2u);
}

TEST_F(CardCacheTest, FailedProbeStoresStampButNoSignature)
{
    const QStringList c = clips("shots", 2);
    probe.fail(c[1]);
    const CardAnalysisRun first = run(Json::array({track("A", c)}), Json::object());
    const std::string k = key_of(c[1], "shots/c001.mp4");
    EXPECT_FALSE(first.cache["items"].contains(k));
    const Json& e = first.cache["extra"][k];
    // A failed probe leaves six parts where a good one leaves nine. The stamp is the file's real
    // one, so it is the absent signature that makes the next run probe again.
    EXPECT_EQ(e, Json::array({0, true, core::fast_stat(c[1])->mtime_s, 101, 0.0, 0.0}));
    EXPECT_EQ(first.result["ok_clips"][c[1].toStdString()], false);

    probe.reset_counts();
    later();
    run(Json::array({track("A", c)}), first.cache);
    EXPECT_EQ(probe.calls_for(c[1]), 1);  // probed again
    EXPECT_EQ(probe.calls(), 1);
}

TEST_F(CardCacheTest, ChangedClipWhoseProbeFailsLosesItsOldSignature)
{
    const QStringList c = clips("shots", 2);
    const Json tracks = Json::array({track("A", c)});
    ASSERT_TRUE(test::set_mtime(c[0], 1600000000));
    const CardAnalysisRun first = run(tracks, Json::object());
    const std::string k = key_of(c[0], "shots/c000.mp4");
    ASSERT_TRUE(first.cache["items"].contains(k));

    ASSERT_TRUE(test::set_mtime(c[0], 1600000500));  // rewritten, same size
    later();
    probe.fail(c[0]);
    const CardAnalysisRun second = run(tracks, first.cache);
    // The failed probe may store the new stamp under the same key, as the size did not change.
    // Were the old signature left beside it, the next run would find a matching stamp and accept a
    // signature from the earlier content.
    EXPECT_FALSE(second.cache["items"].contains(k));
    EXPECT_EQ(second.result["ok_clips"][c[0].toStdString()], false);

    // The old signature is never trusted again: the clip is probed once more.
    later();
    probe.fail(c[0], false);
    probe.reset_counts();
    const CardAnalysisRun third = run(tracks, second.cache);
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_EQ(probe.calls_for(c[0]), 1);
    EXPECT_TRUE(third.cache["items"].contains(k));
}

TEST_F(CardCacheTest, DamagedEntriesAreMissesNotFailures)
{
    const QStringList c = clips("shots", 3);
    const Json tracks = Json::array({track("A", c)});
    const CardAnalysisRun good = run(tracks, Json::object());
    const std::string k = key_of(c[1], "shots/c001.mp4");

    const Json damaged_extra[] = {
        Json(5),
        Json("x"),
        Json::array({1}),
        Json::array({"fast", true, 1, 2}),
        Json::array({0, true, "noon", 101}),
        Json::array({0, true, nullptr, 101}),
        Json{{"a", 1}},
    };
    // Each round damages one entry in a new copy of the good cache, so exactly one probe is
    // expected: the damage must neither throw nor cost the other two clips their hits.
    for (const Json& bad : damaged_extra) {
        Json cache = good.cache;
        cache["extra"][k] = bad;
        later();
        probe.reset_counts();
        CardAnalysisRun r;
        ASSERT_NO_THROW(r = run(tracks, cache)) << bad.dump();
        EXPECT_EQ(probe.calls(), 1) << bad.dump();
        EXPECT_EQ(probe.calls_for(c[1]), 1) << bad.dump();
        EXPECT_EQ(unordered(r.result), unordered(good.result)) << bad.dump();
        // The damaged entry is not just passed over but written again, equal to the one a clean
        // run stored.
        EXPECT_EQ(r.cache["extra"][k], good.cache["extra"][k]) << bad.dump();
    }

    // A stored signature that is not of the shape we write is not trusted.
    const Json damaged_items[] = {Json::array({1, 2}), Json(7), Json::array()};
    // The stamp in extra is intact here, so the shape of the signature itself has to be checked:
    // two parts, a number or an empty array are not the 16 parts expected.
    for (const Json& bad : damaged_items) {
        Json cache = good.cache;
        cache["items"][k] = bad;
        later();
        probe.reset_counts();
        const CardAnalysisRun r = run(tracks, cache);
        EXPECT_EQ(probe.calls_for(c[1]), 1) << bad.dump();
        EXPECT_EQ(r.cache["items"][k], good.cache["items"][k]) << bad.dump();
    }

    // A duration-only entry (stamp 0, 0) never vouches for a signature.
    Json cache = good.cache;
    // The stamp of zeros matches neither the file's time nor its 101 bytes, so the intact
    // signature beside it may not be used.
    cache["extra"][k] = Json::array({0, true, 0, 0, 0.0, 12.5});
    later();
    probe.reset_counts();
    run(tracks, cache);
    EXPECT_EQ(probe.calls_for(c[1]), 1);
}

// A copy whose record says it holds less than it states is named with its
// file, on a fresh probe and from the cache alike (no second probe); it
// keeps its verdict (a run finds it and leaves it out) and only the counts
// leave it out, until a copy made again replaces it.
TEST_F(CardCacheTest, CutCopiesAreNamedWithTheirFilesAndLeftOutOfCounts)
{
    const QStringList c = clips("shots", 3);
    probe.set(c[1], test::with(test::good_probe(), {{"cut_short", true}}));
    const Json tracks = Json::array({track("A", c)});
    const CardAnalysisRun first = run(tracks, Json::object());
    // Each cut clip is named with the size and time it had when it was judged. That pair lets
    // drop_cut_clips tell the cut file from one written later under the same path.
    const Json want{{c[1].toStdString(), Json::array({101, core::fast_stat(c[1])->mtime_s})}};
    EXPECT_EQ(first.result["cut_clips"], want);
    EXPECT_EQ(first.result["ok_clips"][c[1].toStdString()], true);
    EXPECT_EQ(first.cache["extra"][key_of(c[1], "shots/c001.mp4")][8], true);

    later();
    probe.reset_counts();
    const CardAnalysisRun again = run(tracks, first.cache);
    EXPECT_EQ(probe.calls(), 0);
    EXPECT_EQ(again.result["cut_clips"], want);

    // An entry stored by the rules before, which knew nothing of cuts, is read again.
    Json old = first.cache;
    for (auto& [k, e] : old["extra"].items()) {
        // Lowering the rules number and taking away the last part turns all three entries into
        // older ones, so all three clips are probed again though their stamps still match.
        e[7] = detail::COPY_BAR_RULES - 1;
        e.erase(8);
    }
    probe.reset_counts();
    EXPECT_EQ(run(tracks, old).result["cut_clips"], want);
    EXPECT_EQ(probe.calls(), 3);

    const Json kept = drop_cut_clips(tracks, again.result);
    EXPECT_EQ(kept[0]["clips"], (Json{c[0].toStdString(), c[2].toStdString()}));
    // The count must follow the shortened list, or the two would disagree.
    EXPECT_EQ(kept[0]["count"], 2);
    EXPECT_EQ(drop_cut_clips(tracks, Json{{"cut_clips", Json::object()}}), tracks);
    // Copied again whole (another size): counted again.
    ASSERT_TRUE(dir.write("shots/c001.mp4", QByteArray(300, 'w')) == c[1]);
    // The file now has 300 bytes where the cut was recorded at 101, so the record no longer
    // applies. The clock was not moved, so the new size must be seen even while the stat memo is
    // fresh.
    EXPECT_EQ(drop_cut_clips(tracks, again.result)[0]["clips"].size(), 3u);
}

TEST(AnalysisPoolTest, Size)
{
    struct Case {
        int workers, cpus, want;
    };
    // A positive worker count is held between 2 and 8 whatever the processors: 1 gives 2, 5 stays
    // 5, 20 gives 8. Zero or less leaves the choice to the processor count, and these rows fit
    // half of it held between 2 and 6: 8 gives 4, 16 gives 6, and 2 or an unknown 0 gives 2.
    const Case cases[] = {{1, 16, 2}, {12, 16, 8}, {20, 2, 8}, {0, 16, 6}, {0, 2, 2},
                          {-3, 16, 6}, {0, 0, 2}, {0, 8, 4}, {5, 2, 5}};
    for (const Case& c : cases)
        EXPECT_EQ(detail::analysis_pool_size(c.workers, c.cpus), c.want) << c.workers << " " << c.cpus;
}
