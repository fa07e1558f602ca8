// The MP4 reader against ffprobe on a folder of 200 generated clips: clips
// per second for each (one ffprobe run per clip) and how many times faster the
// reader is. The folder is generated once and kept in the build tree.
#include "config/run_tool.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "support/clip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// Both the list of files and the generating loop run up to this count. The "clips" counter shows
// how many were really there, because clips that could not be made are dropped.
constexpr int kClips = 200;

// Each property follows its own remainder of i, so the traits mix across the folder. For i = 7:
// 30000/1001 fps, faststart on (7 / 6 = 1, odd), one audio track at 44100, 320x240, 1.35 s.
ovx::test::ClipSpec spec_for(int i)
{
    static const char* rates[] = {"25", "30000/1001", "30", "24000/1001", "50", "60000/1001"};
    ovx::test::ClipSpec s;
    s.fps = rates[i % 6];
    s.faststart = (i / 6) % 2 == 1;
    s.audio_tracks = i % 5 == 0 ? 0 : 1;
    s.audio_rate = i % 3 == 0 ? 48000 : 44100;
    s.width = i % 4 == 0 ? 480 : 320;
    s.height = i % 4 == 0 ? 270 : 240;
    s.duration = 1.0 + 0.05 * (i % 40);  // 1 to 3 s, all 200 specs distinct
    return s;
}

// The folder of clips, made on first use (in parallel, cached per build).
const QStringList& clip_folder()
{
    static QStringList files;
    static std::once_flag once;
    std::call_once(once, [] {
        const QString dir = ovx::test::fixture_cache_dir() + "/bench_mp4_probe";
        QDir().mkpath(dir);
        for (int i = 0; i < kClips; ++i)
            files << QStringLiteral("%1/clip_%2.mp4").arg(dir).arg(i, 3, 10, QChar('0'));
        // Shared by the workers: each next++ hands an index to exactly one thread, so no two
        // threads make or copy the same clip.
        std::atomic<int> next{0};
        auto work = [&] {
            for (int i = next++; i < kClips; i = next++) {
                // A missing file has size 0 and is made; one with content from an earlier run is
                // kept.
                if (QFileInfo(files[i]).size() > 0)
                    continue;
                const QString made = ovx::test::make_clip(spec_for(i));
                if (!made.isEmpty())
                    QFile::copy(made, files[i]);
            }
        };
        std::vector<std::thread> pool;
        const int n = std::max(2, QThread::idealThreadCount() / 2);
        for (int t = 0; t < n; ++t)
            pool.emplace_back(work);
        // The workers use files and next by reference, so all must have ended before the list is
        // shortened below and next goes out of scope.
        for (auto& t : pool)
            t.join();
        // A clip whose generation failed has no file. Dropping it here keeps both readers on the
        // same list of existing clips.
        files.erase(std::remove_if(files.begin(), files.end(), [](const QString& f) { return !QFileInfo::exists(f); }),
                    files.end());
    });
    return files;
}

double g_ffprobe_rate = 0.0;
double g_reader_rate = 0.0;

// Needs both rates, so the counter is absent when only one of the benchmarks has run. With 20 and
// 2000 clips per second it shows 100.
void report_ratio(benchmark::State& state)
{
    if (g_ffprobe_rate > 0.0 && g_reader_rate > 0.0)
        state.counters["x_vs_ffprobe"] = g_reader_rate / g_ffprobe_rate;
}

void BM_Ffprobe(benchmark::State& state)
{
    const QStringList& clips = clip_folder();
    ovx::RunSpec rs;
    rs.timeout_ms = 60000;
    rs.low_priority = false;
    std::int64_t done = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const QString& c : clips) {
            const auto r = ovx::run_tool("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", c},
                                         rs);
            benchmark::DoNotOptimize(r.out.size());
            // Only successful runs count towards the rate, while the time of failed ones stays in
            // seconds, so failures lower the figure.
            done += r.ok() ? 1 : 0;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    g_ffprobe_rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    state.counters["clips"] = static_cast<double>(clips.size());
    state.counters["clips_per_s"] = g_ffprobe_rate;
    report_ratio(state);
}

void BM_Mp4Reader(benchmark::State& state)
{
    const QStringList& clips = clip_folder();
    std::int64_t done = 0;
    std::int64_t answered = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const QString& c : clips) {
            const auto r = ovx::mp4::to_dedup_dict(c);
            // done counts every call and answered only those with a result, so 190 answers in 200
            // calls give "answered" = 0.95.
            answered += r ? 1 : 0;
            benchmark::DoNotOptimize(r);
            ++done;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    g_reader_rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    state.counters["clips"] = static_cast<double>(clips.size());
    state.counters["clips_per_s"] = g_reader_rate;
    state.counters["answered"] = done ? static_cast<double>(answered) / static_cast<double>(done) : 0.0;
    report_ratio(state);
}

}  // namespace

// ffprobe first, so that the reader's line can carry the ratio.
BENCHMARK(BM_Ffprobe)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The iteration count is left to the library, which may call the function several times;
// g_reader_rate then holds the last call's rate.
BENCHMARK(BM_Mp4Reader)->Unit(benchmark::kMillisecond)->UseRealTime();
