// The card editor on the UI thread (offscreen).
//
// BM_BuildEditor: building an editor for a card of 8 tracks x 300 clips
//   (target: 60 ms or less).
// BM_RebuildRows/30: rebuilding the rows of 30 tracks (target: 25 ms or less;
//   the old rows' deferred deletion runs outside the timing).
// BM_ModeSwitch/30: one mode switch with 30 rows (target: 10 ms or less), and
//   the change-hook runs per switch (must be 1).
// BM_SyncHeightUnchanged/30: a list-height fit whose inputs did not change
//   (target: 0.1 ms or less).
// BM_RescanAuto: the quiet rescan of a product folder of 2,000 clips in 10
//   track folders, which runs on the UI thread by design.
#include "gui_bench.h"
#include "support/temp_dirs.h"
#include "ui/cards/card_widget.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace ovx {
class CardWidgetProbe {
public:
    static int hook_runs(CardWidget& w) { return w.settings_.hook_runs; }
};
}  // namespace ovx

using namespace ovx;

namespace {

Json card_of_tracks(int tracks, int clips)
{
    Json card{{"uid", "bench"}, {"product", "牙膏"}, {"src_dir", "/media/牙膏"}, {"tracks", Json::array()}};
    for (int t = 0; t < tracks; ++t) {
        const QString name = QStringLiteral("轨%1").arg(t);
        Json tr{{"name", u8(name)}, {"path", u8("/media/牙膏/" + name)}, {"clips", Json::array()}, {"count", clips},
                {"take", 1 + t % 3}, {"use", t % 2}, {"group", t % 4 == 0 ? 0 : 1 + t % 3}, {"tid", u8(name)}};
        for (int c = 0; c < clips; ++c)
            tr["clips"].push_back(u8(QStringLiteral("/media/牙膏/%1/clip_%2.mp4").arg(name).arg(c, 4, 10, QLatin1Char('0'))));
        card["tracks"].push_back(std::move(tr));
    }
    return card;
}

void drain()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void BM_BuildEditor(benchmark::State& state)
{
    const Json card = card_of_tracks(8, 300);
    for (auto _ : state) {
        auto data = std::make_shared<Json>(card);
        auto* w = new CardWidget(data, nullptr);
        benchmark::DoNotOptimize(w);
        state.PauseTiming();
        delete w;
        drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildEditor)->Unit(benchmark::kMillisecond);

void BM_RebuildRows(benchmark::State& state)
{
    CardWidget w(std::make_shared<Json>(card_of_tracks(int(state.range(0)), 50)), nullptr);
    for (auto _ : state) {
        w._rebuild_track_rows();
        state.PauseTiming();
        drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RebuildRows)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_ModeSwitch(benchmark::State& state)
{
    CardWidget w(std::make_shared<Json>(card_of_tracks(int(state.range(0)), 50)), nullptr);
    QComboBox* mode = w.mode_combo();
    const int qing = mode->findData(QStringLiteral("qing"));
    const int direct = mode->findData(QStringLiteral("direct"));
    long long switches = 0;
    const int hooks_before = CardWidgetProbe::hook_runs(w);
    for (auto _ : state) {
        mode->setCurrentIndex(mode->currentIndex() == qing ? direct : qing);
        ++switches;
    }
    state.counters["hooks_per_switch"] = double(CardWidgetProbe::hook_runs(w) - hooks_before) / double(switches);
}
BENCHMARK(BM_ModeSwitch)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_SyncHeightUnchanged(benchmark::State& state)
{
    CardWidget w(std::make_shared<Json>(card_of_tracks(int(state.range(0)), 50)), nullptr);
    w._sync_track_height();
    for (auto _ : state)
        w._sync_track_height();
}
BENCHMARK(BM_SyncHeightUnchanged)->Arg(30)->Unit(benchmark::kMicrosecond);

void BM_RescanAuto(benchmark::State& state)
{
    static test::TempDir dir;
    const QString root = dir.file(QStringLiteral("产品"));
    for (int t = 0; t < 10; ++t) {
        QDir().mkpath(QStringLiteral("%1/轨%2").arg(root).arg(t));
        for (int c = 0; c < 200; ++c) {
            QFile f(QStringLiteral("%1/轨%2/clip_%3.mp4").arg(root).arg(t).arg(c, 4, 10, QLatin1Char('0')));
            if (!f.exists() && f.open(QIODevice::WriteOnly))
                f.write("x");
        }
    }
    Json card{{"src_dir", u8(root)}, {"tracks", Json::array()}};
    CardWidget w(std::make_shared<Json>(card), nullptr);
    for (auto _ : state) {
        const bool ok = w.rescan_auto();
        benchmark::DoNotOptimize(ok);
        state.PauseTiming();
        drain();
        state.ResumeTiming();
    }
    state.counters["tracks"] = double(w.track_rows().size());
}
BENCHMARK(BM_RescanAuto)->Unit(benchmark::kMillisecond);

}  // namespace
