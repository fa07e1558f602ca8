// A normalisation batch against bare ffmpeg: 12 clips of 4 s at 1280x720,
// converted in place by RunTh (probes, warm-up, self-checks, publishing), and
// the same ffmpeg argument lists run bare, one and then the other eleven with
// the batch's number of workers. And the folder scan of 300 clips (engine
// probe cache cold) against bare ffprobe with the normalisation's arguments
// at the scan's parallelism. Every figure carries the 1-minute load (load1).
#include "config/run_tool.h"
#include "engine/core/completion_pool.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/normalize/clip_info.h"
#include "engine/normalize/ref_fps.h"
#include "engine/normalize/tools.h"
#include "modules/asset_normalize/batch_rules.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/convert.h"
#include "modules/asset_normalize/run_thread.h"
#include "modules/asset_normalize/scan_thread.h"
#include "platform/sysinfo.h"
#include "support/clip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

using namespace ovx;
using namespace ovx::asset_normalize;

namespace {

// Reads the first field of /proc/loadavg, so "1.75 1.20 0.98 ..." gives 1.75. It returns 0.0 when
// the file cannot be opened.
double load1()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    return f.readAll().split(' ').value(0).toDouble();
}

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Fills the subfolder with n copies named c000.mp4, c001.mp4 and so on, and returns their paths in
// that order. Copies of an earlier round are removed first because QFile::copy does not overwrite.
QStringList copies(const QTemporaryDir& dir, const QString& sub, const QString& src, int n)
{
    QStringList out;
    QDir().mkpath(dir.filePath(sub));
    for (int i = 0; i < n; ++i) {
        const QString p = dir.filePath(QStringLiteral("%1/c%2.mp4").arg(sub).arg(i, 3, 10, QLatin1Char('0')));
        QFile::remove(p);
        QFile::copy(src, p);
        // QFile::copy carries the source's permissions over, so a read-only source would give
        // read-only copies. The batch converts in place and needs to write.
        QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
        out << p;
    }
    return out;
}

// Each round times the bare runs first and the batch second, on separate copies. Copying and
// planning are not paused, so the benchmark's own time includes them; the counters hold the
// figures to compare.
void BM_BatchVsBareFfmpeg(benchmark::State& state)
{
    const QString src = test::make_clip(test::clip_spec(4.0, [](test::ClipSpec& s) {
        s.width = 1280;
        s.height = 720;
        s.fps = "25";
    }));
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ovx-bench-batch-XXXXXX"));
    const int par = par_for(platform::cpu_counts().logical);
    double bare = 0, batch = 0;
    for (auto _ : state) {
        // Bare: the same argument lists, one, then eleven on `par` workers.
        const QStringList a = copies(dir, "bare", src, 12);
        std::vector<QStringList> lists;
        for (const QString& p : a) {
            const auto info = probe(p, false, false);
            if (!info) {
                state.SkipWithError("a clip cannot be probed");
                return;
            }
            // The output goes beside its input, as c000.mp4.out.mp4, so parallel runs never write
            // to the same file.
            lists.push_back(plan_encode(p, *info, p + ".out.mp4", {}).args(false, {}));
        }
        const QString ffmpeg = normalize::_resolve_tool(QStringLiteral("ffmpeg"));
        auto run = [&](const QStringList& args) {
            RunSpec spec = normalize::norm_run_spec(ENCODE_TIMEOUT_MS);
            spec.capture_out = false;
            return run_tool(ffmpeg, args, spec).ok();
        };
        auto t0 = std::chrono::steady_clock::now();
        // One run alone, then eleven in the pool. With 4 workers and equal encode times this takes
        // 1 + 3 = 4 clip lengths of time, against 3 for twelve at once.
        bool all = run(lists[0]);
        {
            core::CompletionPool<bool> pool(par, QStringLiteral("bench-bare"));
            // i is captured by value because the loop moves on before a job runs. lists and run
            // are captured by reference and outlive the pool, which ends with this block.
            for (std::size_t i = 1; i < lists.size(); ++i)
                pool.submit([&, i] { return run(lists[i]); });
            // Takes results until none are left, so every run has finished before the clock is
            // read. A job without a value counts as failed.
            while (auto d = pool.next())
                all = all && d->value && *d->value;
        }
        bare += since(t0);
        if (!all) {
            state.SkipWithError("a bare run failed");
            return;
        }

        // The batch, in place, on fresh copies.
        copies(dir, "batch", src, 12);
        // Handed to the thread object by pointer, so it is declared before th and destroyed after
        // it.
        normalize::FingerprintStore store({QString(), QString()});
        RunSeams seams;
        seams.fp_store = &store;
        RunTh th({dir.filePath(QStringLiteral("batch"))}, false, dir.filePath(QStringLiteral("home")), true, 0, {}, false,
                 nullptr, seams);
        // Atomic because the handler writes it on the thread that emits the signal while this
        // thread reads it.
        std::atomic<int> ok{0};
        // The connection must be direct. th belongs to this thread, which sits in wait() and runs
        // no event loop, so a queued call would not arrive before ok is checked.
        QObject::connect(&th, &RunTh::finished_all, &th, [&ok](int n, int, int, bool, double) { ok = n; },
                         Qt::DirectConnection);
        t0 = std::chrono::steady_clock::now();
        th.start();
        th.wait();
        batch += since(t0);
        if (ok.load() != 12) {
            state.SkipWithError("the batch did not convert every clip");
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["bare_s"] = bare / n;
    state.counters["batch_s"] = batch / n;
    // Time ratio turned round to compare throughput: 10 s bare and 12.5 s for the batch give 0.8,
    // and 1.0 means no overhead.
    state.counters["throughput_ratio"] = batch > 0 ? bare / batch : 0.0;  // batch throughput / bare throughput
    state.counters["workers"] = par;
    state.counters["load1"] = load1();
}
BENCHMARK(BM_BatchVsBareFfmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ScanVsBareFfprobe(benchmark::State& state)
{
    const QString src = test::make_clip(test::clip_spec(2.0, [](test::ClipSpec& s) {
        s.width = 720;
        s.height = 1280;
    }));
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ovx-bench-scan-XXXXXX"));
    // The copies are made once, before the loop, since both sides only read them.
    const QStringList clips = copies(dir, "scan", src, 300);
    const int workers = normalize::_scan_workers();
    double bare = 0, scan = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        {
            core::CompletionPool<bool> pool(workers, QStringLiteral("bench-ffprobe"));
            for (const QString& p : clips)
                pool.submit([p] { return normalize::run_norm_ffprobe(p).has_value(); });
            // The empty loop waits for all 300 results; without it the clock would be read too
            // early.
            while (pool.next()) {
            }
        }
        bare += since(t0);

        // Without clearing, the second iteration would find the probes of the first in the cache
        // and the scan would look faster than a cold one.
        dedup::probe_cache_clear();
        ScanTh th(dir.filePath(QStringLiteral("scan")));
        std::atomic<int> total{0};
        // Direct for the same reason as in the batch: this thread is blocked in wait() and could
        // not take a queued call.
        QObject::connect(&th, &ScanTh::done, &th, [&total](const QString&, int n, int, const QString&) { total = n; },
                         Qt::DirectConnection);
        t0 = std::chrono::steady_clock::now();
        th.start();
        th.wait();
        scan += since(t0);
        if (total.load() != 300) {
            state.SkipWithError("the scan did not list every clip");
            return;
        }
    }
    const double n = double(state.iterations());
    state.counters["bare_s"] = bare / n;
    state.counters["scan_s"] = scan / n;
    // Scan time over bare time, so lower is better and below 1.0 the scan is the faster one. This
    // is the opposite direction to throughput_ratio above.
    state.counters["ratio"] = bare > 0 ? scan / bare : 0.0;
    state.counters["workers"] = workers;
    state.counters["load1"] = load1();
}
BENCHMARK(BM_ScanVsBareFfprobe)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
