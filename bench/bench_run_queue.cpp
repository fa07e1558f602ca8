// The run side's hot paths (offscreen).
//
// BM_CountTree: counting the videos of a 20,000-file output tree with stage
//   folders (target: 100,000 names/s or more; counter names_per_s).
// BM_CountCached: a second request for the same folder within 60 s (target:
//   no walk: microseconds, not the tree's milliseconds).
// BM_PrecheckShared / BM_BareScans: the pre-check of 100 cards over 10 source
//   folders of 4 tracks x 100 clips against the 10 bare scans (target: exactly
//   10 scans, counter scans; cost 1.3 x the bare scans or less).
// BM_RunAll200: run_all for 200 cards up to the start of its pre-check
//   (target: under 20 ms).
#include "gui_bench.h"
#include "engine/mix_engine/tracks/scan.h"
#include "ui/app/app_access.h"
#include "session/cards/out_count.h"
#include "session/run/batch_precheck.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/cards/card_widget.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <atomic>

namespace ovx {
namespace {

void touch(const QString& path)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("v");
}

// 20,000 names: 38 dated folders of 450 videos and 50 other files each, and
// one stage folder of 1,000 videos (not counted).
const test::TempDir& count_tree()
{
    static test::TempDir dir;
    static bool made = false;
    if (!made) {
        made = true;
        for (int d = 0; d < 38; ++d) {
            const QString sub = dir.file(QStringLiteral("2025-01-%1").arg(d, 2, 10, QLatin1Char('0')));
            QDir().mkpath(sub);
            for (int i = 0; i < 450; ++i)
                touch(sub + QStringLiteral("/v%1.mp4").arg(i));
            for (int i = 0; i < 50; ++i)
                touch(sub + QStringLiteral("/n%1.txt").arg(i));
        }
        for (int s = 0; s < 1; ++s) {
            const QString stage = dir.file(QStringLiteral(".ovx-stage-%1").arg(s));
            QDir().mkpath(stage);
            for (int i = 0; i < 1000; ++i)
                touch(stage + QStringLiteral("/s%1.mp4").arg(i));
        }
    }
    return dir;
}

void BM_CountTree(benchmark::State& state)
{
    const QString root = count_tree().path();
    long long n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(n = _count_out_videos(root));
    state.counters["videos"] = double(n);
    state.counters["names_per_s"] = benchmark::Counter(20000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CountTree)->Unit(benchmark::kMillisecond);

void BM_CountCached(benchmark::State& state)
{
    const QString root = count_tree().path();
    OutCountJob first(nullptr, root, true);
    first.run();  // fills the cache
    for (auto _ : state) {
        OutCountJob again(nullptr, root, false);
        again.run();
    }
}
BENCHMARK(BM_CountCached)->Unit(benchmark::kMicrosecond);

// 10 product folders of 4 track folders x 100 clips.
const test::TempDir& source_tree()
{
    static test::TempDir dir;
    static bool made = false;
    if (!made) {
        made = true;
        for (int p = 0; p < 10; ++p)
            for (int t = 0; t < 4; ++t) {
                const QString sub = dir.file(QStringLiteral("P%1/T%2").arg(p).arg(t));
                QDir().mkpath(sub);
                for (int i = 0; i < 100; ++i)
                    touch(sub + QStringLiteral("/c%1.mp4").arg(i));
            }
    }
    return dir;
}

void BM_BareScans(benchmark::State& state)
{
    const test::TempDir& src = source_tree();
    for (auto _ : state)
        for (int p = 0; p < 10; ++p)
            benchmark::DoNotOptimize(mix::scan_product_tracks(src.file(QStringLiteral("P%1").arg(p))));
}
BENCHMARK(BM_BareScans)->Unit(benchmark::kMillisecond);

void BM_PrecheckShared(benchmark::State& state)
{
    const test::TempDir& src = source_tree();
    static test::TempDir out;
    std::vector<PrecheckInput> inputs;
    for (int c = 0; c < 100; ++c) {
        Json d{{"product", u8(QStringLiteral("card%1").arg(c))}, {"dedup_mode", "direct"}, {"count", 10},
               {"src_dir", u8(src.file(QStringLiteral("P%1").arg(c % 10)))}, {"tracks", Json::array()}};
        inputs.push_back({std::move(d), out.path()});
    }
    std::atomic<long long> scans{0};
    PrecheckServices services;
    services.scan = [&](const QString& root, const QSet<QString>& excl) {
        ++scans;
        return mix::scan_product_tracks(root, excl);
    };
    services.used_by_track = [](const Json&, const QString&) { return Json::object(); };
    long long per_run = 0;
    for (auto _ : state) {
        const long long before = scans;
        benchmark::DoNotOptimize(prepare_batch_cards(inputs, services));
        per_run = scans - before;
    }
    state.counters["scans"] = double(per_run);
}
BENCHMARK(BM_PrecheckShared)->Unit(benchmark::kMillisecond);

void BM_RunAll200(benchmark::State& state)
{
    test::ScopedBaseDir base;
    HalvaneApp::seams = {};
    HalvaneApp::seams.encoder_status = [] {
        EncoderStatus st;
        st.enc = QStringLiteral("libx264");
        return st;
    };
    HalvaneApp::seams.precheck = [](const std::vector<PrecheckInput>&) { return PrecheckResult{}; };
    HalvaneApp win;
    static test::TempDir out;
    std::vector<std::unique_ptr<CardWidget>> editors;
    for (int c = 0; c < 200; ++c) {
        auto rec = std::make_shared<Json>(Json{{"product", u8(QStringLiteral("card%1").arg(c))},
                                               {"dedup_mode", "direct"},
                                               {"out_dir", u8(out.path())},
                                               {"tracks", Json::array({Json{{"name", "A"}, {"clips", Json::array({"/a.mp4"})}}})}});
        editors.push_back(std::make_unique<CardWidget>(rec, win.card_host(), &win));
        AppAccess::state(win).cards.card_widgets.append(editors.back().get());
    }
    for (auto _ : state) {
        win.run_all();
        state.PauseTiming();
        win.stop_all();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    editors.clear();
    HalvaneApp::seams = {};
}
BENCHMARK(BM_RunAll200)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace ovx
