// Card analyses that run at the same time, one that is asked to stop, and a
// process that ends while probes still run. The probe threads share the probe
// caches and the probe's own constant values; every case here once met a freed
// or half-written one (run them under ThreadSanitizer: -DOVX_SANITIZE=thread).
#include "analysis_support.h"

#include "common/threads.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/probe/probe.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace ovx;
using namespace ovx::dedup;
using namespace ovx::test;

namespace {

using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& ok, int ms = 120000)
{
    return poll_until(ok, std::chrono::milliseconds(ms));
}

// One card's folder: a real clip and a file that only looks like one
// (ffprobe finds no video stream in it, the road that reads the probe's shared
// empty stream map).
struct CardFolder {
    TempDir dir;
    Json tracks = Json::array();

    CardFolder()
    {
        const QString clip = make_clip(clip_spec(0.5, [](ClipSpec& s) { s.width = 160, s.height = 120; }));
        if (clip.isEmpty())
            return;
        QDir().mkpath(dir.file("P/A"));
        Json clips = Json::array();
        const QString p = dir.file(QStringLiteral("P/A/real.mp4"));
        QFile::copy(clip, p);
        clips.push_back(u8(p));
        clips.push_back(u8(dir.write(QStringLiteral("P/A/junk.mp4"), "x")));
        tracks.push_back(Json{{"name", "A"}, {"enabled", true}, {"clips", clips}});
    }
};

}  // namespace

// Many scans of one card's folder at once, each on its own copy of the card's
// cache, while the UI side clears and reads the probe cache: every scan ends
// with the verdict a scan alone gives.
TEST(AnalysisConcurrency, ManyScansOfOneFolderAtOnce)
{
    CardFolder card;
    ASSERT_FALSE(card.tracks.empty());
    probe_cache_clear();
    const Json alone = analyze_card_params(card.tracks, Json::object()).result;
    ASSERT_EQ(alone["total"], 2);

    constexpr int scans = 4;
    const Json shared_cache = Json::object();  // each scan copies it, as the editor hands it over
    std::vector<Json> results(scans);
    std::atomic<int> ended{0};
    for (int i = 0; i < scans; ++i)
        ASSERT_TRUE(start_thread(QStringLiteral("test-scan"), true, [&, i] {
            AnalyzeOptions opt;
            opt.on_progress = [](int, int) {};
            results[std::size_t(i)] = analyze_card_params(card.tracks, shared_cache, opt).result;
            ended.fetch_add(1);
        }));
    while (ended.load() < scans) {
        probe_cache_clear();
        (void)probe_cache_stat();
        std::this_thread::sleep_for(1ms);
    }
    for (const Json& r : results)
        EXPECT_EQ(r, alone);
}

// A scan asked to stop probes no further clip and says so; a scan never asked
// is not affected by the question.
TEST(AnalysisConcurrency, AStoppedScanProbesNoFurtherClip)
{
    Json clips = Json::array();
    for (int i = 0; i < 200; ++i)
        clips.push_back(QStringLiteral("/m/P/A/c%1.mp4").arg(i).toStdString());
    const Json tracks = Json::array({Json{{"name", "A"}, {"clips", clips}}});

    std::atomic<bool> stop{false};
    std::atomic<int> probes{0};
    AnalyzeOptions opt;
    opt.workers = 4;
    opt.should_stop = [&] { return stop.load(); };
    opt.probe = [&](const QString&) {
        probes.fetch_add(1);
        stop = true;  // the owner goes while the first clips are probed
        std::this_thread::sleep_for(2ms);
        return good_probe();
    };
    opt.first_frame_is_key = [](const QString&) { return true; };
    EXPECT_THROW(analyze_card_params(tracks, Json::object(), opt), AnalysisStopped);
    // Only the clips already claimed when the stop came were probed.
    EXPECT_GE(probes.load(), 1);
    EXPECT_LE(probes.load(), 4);

    stop = false;
    probes = 0;
    opt.probe = [&](const QString&) {
        probes.fetch_add(1);
        return good_probe();
    };
    EXPECT_EQ(analyze_card_params(tracks, Json::object(), opt).result["total"], 200);
    EXPECT_EQ(probes.load(), 200);
}

// The process ends (exit from main's side) while probe threads still read the
// probe's constant empty stream map and still use the probe caches: nothing
// they use may be freed under them. Before those values were made to last,
// this child died on a freed map (SIGSEGV, "double free or corruption", or a
// sanitizer's report) instead of ending with 0.
TEST(AnalysisConcurrencyDeathTest, ProcessEndsWhileProbesRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Json no_video = Json{{"streams", Json::array({Json{{"codec_type", "audio"}}})}, {"format", Json::object()}};
    EXPECT_EXIT(
        {
            std::atomic<int> rounds{0};
            for (int t = 0; t < 8; ++t)
                start_thread(QStringLiteral("test-probe"), true, [&rounds, no_video, t] {
                    for (int i = 0;; ++i) {
                        quietly([&] { (void)_probe_from_report(no_video, QStringLiteral("/m/a.mp4"), false, false); });
                        const FileKey key{QStringLiteral("/m/%1-%2.mp4").arg(t).arg(i % 64), false, 1, 1};
                        _probe_remember(key, good_probe());
                        (void)_probe_cached(key);
                        rounds.fetch_add(1);
                    }
                });
            wait_for([&] { return rounds.load() > 2000; });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
