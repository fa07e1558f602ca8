// Clip probing throughput on a folder of generated clips: cold (cache cleared,
// every clip read by the MP4 reader or ffprobe), cold from a pool of threads
// (bounded by the probe slots), and warm (answered from the cache). The FLV
// and Matroska folders hold recordings of 4 to 20 s, whose tracks' ends are
// read too.
#include "engine/dedup_engine/probe/probe.h"
#include "support/clip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace ovx;
using namespace ovx::dedup;

namespace {

constexpr int kMp4Clips = 30;
constexpr int kMkvClips = 10;

enum Folder { Mixed = 0, Mp4Only = 1, MkvOnly = 2, FlvRecordings = 3, MkvRecordings = 4 };

constexpr int kRecordings = 40;

void fill_folder(const QTemporaryDir& dir, QStringList& clips, QStringList& mp4s, QStringList& mkvs);

// Copies of two small generated clips, so that every path is its own cache
// entry: MP4 (the usual source, read by the MP4 reader) and Matroska (always
// ffprobe); the mixed folder holds both.
const QStringList& recordings(const QString& ext);

const QStringList& clip_folder(int which = Mixed)
{
    if (which == FlvRecordings || which == MkvRecordings)
        return recordings(which == FlvRecordings ? QStringLiteral("flv") : QStringLiteral("mkv"));
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ovx-bench-probe-XXXXXX"));
    static QStringList clips, mp4s, mkvs;
    if (clips.isEmpty())
        fill_folder(dir, clips, mp4s, mkvs);
    return which == Mp4Only ? mp4s : which == MkvOnly ? mkvs : clips;
}

// 40 recordings of 4, 8, 12, 16 and 20 s at 2 Mbit/s in the container of
// `ext`, each file its own path.
const QStringList& recordings(const QString& ext)
{
    static std::map<QString, std::pair<std::unique_ptr<QTemporaryDir>, QStringList>> folders;
    auto& [dir, clips] = folders[ext];
    if (dir)
        return clips;
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ovx-bench-probe-XXXXXX"));
    QStringList sources;
    for (int i = 1; i <= 5; ++i) {
        test::ClipSpec s;
        s.width = 640;
        s.height = 360;
        s.duration = 4.0 * i;
        s.gop = 50;
        s.container = ext;
        s.extra_args = {"-b:v", "2M", "-maxrate", "2M", "-bufsize", "2M"};
        sources << test::make_clip(s);
    }
    for (int i = 0; i < kRecordings; ++i) {
        const QString p = dir->filePath(QStringLiteral("rec_%1.%2").arg(i, 3, 10, QLatin1Char('0')).arg(ext));
        QFile::copy(sources[i % sources.size()], p);
        clips << p;
    }
    return clips;
}
void fill_folder(const QTemporaryDir& dir, QStringList& clips, QStringList& mp4s, QStringList& mkvs)
{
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
        mp4s << p;
    }
    for (int i = 0; i < kMkvClips; ++i) {
        const QString p = dir.filePath(QStringLiteral("clip_%1.mkv").arg(i, 3, 10, QLatin1Char('0')));
        QFile::copy(src_mkv, p);
        mkvs << p;
    }
    clips << mp4s << mkvs;
}

void set_rate(benchmark::State& state, size_t clips)
{
    state.counters["clips_per_s"] =
        benchmark::Counter(double(clips) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["clips"] = double(clips);
}

void BM_ProbeCold(benchmark::State& state)
{
    const QStringList& clips = clip_folder(int(state.range(0)));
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
    const QStringList& clips = clip_folder(int(state.range(0)));
    const int threads = int(state.range(1));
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
    const QStringList& clips = clip_folder(int(state.range(0)));
    probe_cache_clear();
    for (const QString& c : clips)
        probe_video(c);
    for (auto _ : state)
        for (const QString& c : clips)
            benchmark::DoNotOptimize(probe_video(c));
    set_rate(state, clips.size());
}

}  // namespace

// Argument: 0 mixed folder (30 MP4 + 10 Matroska), 1 MP4 only, 2 Matroska only,
// 3 FLV recordings of 4-20 s, 4 Matroska recordings of 4-20 s; the pool's
// second argument is its thread count.
BENCHMARK(BM_ProbeCold)->ArgName("folder")->DenseRange(0, 4)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeColdPool)
    ->ArgNames({"folder", "threads"})
    ->Args({0, 8})
    ->Args({1, 8})
    ->Args({2, 8})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ProbeWarm)->ArgName("folder")->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
