// Clip probing throughput on a folder of generated clips: cold (cache cleared,
// every clip read by the MP4 reader or ffprobe), cold from a pool of threads
// (bounded by the probe slots), and warm (answered from the cache).
#include "engine/dedup_engine/probe.h"
#include "support/clip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ovx;
using namespace ovx::dedup;

namespace {

constexpr int kMp4Clips = 30;
constexpr int kMkvClips = 10;

// Copies of two small generated clips, so that every path is its own cache
// entry: mostly MP4 (the usual source), some Matroska (always ffprobe).
const QStringList& clip_folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ovx-bench-probe-XXXXXX"));
    static QStringList clips;
    if (!clips.isEmpty())
        return clips;
    test::ClipSpec mp4;
    mp4.width = 640;
    mp4.height = 360;
    mp4.duration = 3.0;
    test::ClipSpec mkv = mp4;
    mkv.container = "mkv";
    const QString src_mp4 = test::make_clip(mp4);
    const QString src_mkv = test::make_clip(mkv);
    for (int i = 0; i < kMp4Clips; ++i) {
        const QString p = dir.filePath(QStringLiteral("clip_%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
        QFile::copy(src_mp4, p);
        clips << p;
    }
    for (int i = 0; i < kMkvClips; ++i) {
        const QString p = dir.filePath(QStringLiteral("clip_%1.mkv").arg(i, 3, 10, QLatin1Char('0')));
        QFile::copy(src_mkv, p);
        clips << p;
    }
    return clips;
}

void set_rate(benchmark::State& state, size_t clips)
{
    state.counters["clips_per_s"] =
        benchmark::Counter(double(clips) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["clips"] = double(clips);
}

void BM_ProbeCold(benchmark::State& state)
{
    const QStringList& clips = clip_folder();
    for (auto _ : state) {
        state.PauseTiming();
        probe_cache_clear();
        state.ResumeTiming();
        for (const QString& c : clips)
            benchmark::DoNotOptimize(probe_video(c));
    }
    set_rate(state, clips.size());
}

void BM_ProbeColdPool(benchmark::State& state)
{
    const QStringList& clips = clip_folder();
    const int threads = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        probe_cache_clear();
        state.ResumeTiming();
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (int i = next++; i < clips.size(); i = next++)
                    benchmark::DoNotOptimize(probe_video(clips[i]));
            });
        for (auto& th : pool)
            th.join();
    }
    set_rate(state, clips.size());
}

void BM_ProbeWarm(benchmark::State& state)
{
    const QStringList& clips = clip_folder();
    probe_cache_clear();
    for (const QString& c : clips)
        probe_video(c);
    for (auto _ : state)
        for (const QString& c : clips)
            benchmark::DoNotOptimize(probe_video(c));
    set_rate(state, clips.size());
}

}  // namespace

BENCHMARK(BM_ProbeCold)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeColdPool)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();
