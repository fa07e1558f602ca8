// The normalisation page on the UI thread (offscreen), with 300 folder rows.
//
// BM_Reflow: one rebuild of the row grid with 300 rows in three sections
//   (target: 16 ms).
// BM_SaveState: writing normalize_state.json with 300 rows (a third with a
//   card's label and target) and 100 rotation tiles (target: 10 ms).
// BM_Restore: the saved 300 rows, labels and targets coming back into a new
//   page, grid included (target: 250 ms).
// BM_BatchSignals: the page's handling of a batch's 5,000 progress and 500
//   file_done reports (failures, matched against the 300 rows) (target: 1 ms
//   each on average; counter per_signal, seconds).
#include "common/app_files.h"
#include "modules/asset_normalize/home.h"
#include "modules/asset_normalize/page/norm_page.h"
#include "support/temp_dirs.h"
#include "ui/common/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <memory>

using namespace ovx;
using asset_normalize::AssetNormalizePage;

namespace {

constexpr int kRows = 300;
constexpr int kTiles = 100;

test::TempDir& folders()
{
    static test::TempDir d;
    return d;
}

QString row_dir(int i)
{
    const QString p = folders().file(QStringLiteral("素材/第%1批").arg(i, 3, 10, QLatin1Char('0')));
    QDir().mkpath(p);
    return p;
}

QString tile_dir(int i)
{
    const QString p = folders().file(QStringLiteral("旋转/t%1").arg(i));
    QDir().mkpath(p);
    return p;
}

QString home()
{
    return folders().file(QStringLiteral("home"));
}

// A page with every row added (no scans), restored from an empty state.
std::unique_ptr<AssetNormalizePage> page_with_rows(bool tiles)
{
    QFile::remove(QDir(home()).filePath(QStringLiteral("normalize_state.json")));
    auto p = std::make_unique<AssetNormalizePage>(TH(), home());
    p->resize(1400, 900);
    p->_load_state();
    for (int i = 0; i < kRows; ++i) {
        if (i % 3 == 0)
            p->add_path(row_dir(i), QStringLiteral("卡%1 · 轨1").arg(i), Json{{"w", 720}, {"h", 1280}}, false);
        else
            p->add_path(row_dir(i), QString(), nullptr, false);
    }
    if (tiles)
        for (int i = 0; i < kTiles; ++i)
            p->_rot_add_path(tile_dir(i), true);
    p->_stop_scans();
    QApplication::processEvents();
    return p;
}

void BM_Reflow(benchmark::State& state)
{
    auto p = page_with_rows(false);
    for (auto _ : state) {
        p->_reflow();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Reflow)->Unit(benchmark::kMillisecond);

void BM_SaveState(benchmark::State& state)
{
    auto p = page_with_rows(true);
    for (auto _ : state)
        p->_save_state();
}
BENCHMARK(BM_SaveState)->Unit(benchmark::kMillisecond);

void BM_Restore(benchmark::State& state)
{
    {
        auto p = page_with_rows(false);
        p->_save_state();
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto p = std::make_unique<AssetNormalizePage>(TH(), home());
        p->resize(1400, 900);
        state.ResumeTiming();
        p->_load_state();
        state.PauseTiming();
        if (p->rows().size() != std::size_t(kRows))
            state.SkipWithError("the rows did not come back");
        p.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond);

void BM_BatchSignals(benchmark::State& state)
{
    auto p = page_with_rows(false);
    const QString name = QStringLiteral("一个很长的素材文件名_2024_final_v3.mp4");
    for (auto _ : state) {
        for (int i = 0; i < 5000; ++i)
            p->_on_progress(i, 5000, name);
        for (int i = 0; i < 500; ++i)
            p->_on_file_done(row_dir(kRows - 1 - i % kRows) + QStringLiteral("/c%1.mp4").arg(i),
                             QStringLiteral("failed"), QStringLiteral("校验没过：时长对不上"));
    }
    // Seconds per signal (printed as e.g. "3.2u").
    state.counters["per_signal"] = benchmark::Counter(double(state.iterations()) * 5500.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BatchSignals)->Unit(benchmark::kMillisecond);

}  // namespace
