// What a card editor can still make, on the UI thread (offscreen), for a card
// of 4 tracks x 300 clips (copies of one small generated clip) whose signature
// cache already covers every clip.
//
// BM_ParamsChanged: one change hook (name preview, limit badge, chip with its
//   re-analysis from the cache, usage panel, the window's estimate twice),
//   with the zero-delay work it queues (target: 30 ms or less; probes must
//   be 0).
// BM_HookPart/N: the hook's parts alone (0 chip, 1 usage, 2 estimate, 3 limit;
//   4 the card analysis from the cache that the chip runs, 5 the cache
//   coverage test, 6 the standard and the reference fingerprints).
// BM_NoChangeScan: a compatibility scan of the unchanged card, request to
//   result (the poll runs every 150 ms; analyses and probes must be 0).
// BM_TenEditorsAsk: ten editors asking for a scan at once; max_at_once is the
//   most analyses that ran together (must be 2 or less).
#include "gui_bench.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "ui/app/app_access.h"
#include "engine/dedup_engine/probe/probe.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/cards/card_widget.h"
#include "session/card_decisions.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

using namespace ovx;

namespace {

std::atomic<int> g_probes{0};
std::atomic<int> g_scan_analyses{0};
std::atomic<int> g_running{0};
std::atomic<int> g_max_running{0};
std::atomic<int> g_hold_ms{0};  // a scan's analysis lasts at least this long

// Every analysis of the editors goes through here: probes are counted, scans
// (they report progress) are counted and may be held to overlap.
dedup::CardAnalysisRun counted_analysis(const Json& tracks, Json cache, const dedup::AnalyzeOptions& o)
{
    dedup::AnalyzeOptions opt = o;
    const dedup::ProbeFn inner = o.probe ? o.probe : dedup::ProbeFn([](const QString& p) { return dedup::probe_video(p); });
    opt.probe = [inner](const QString& p) {
        ++g_probes;
        return inner(p);
    };
    const bool scan = bool(o.on_progress);
    if (!scan)
        return dedup::analyze_card_params(tracks, std::move(cache), opt);
    ++g_scan_analyses;
    const int now = ++g_running;
    int seen = g_max_running.load();
    while (now > seen && !g_max_running.compare_exchange_weak(seen, now)) {
    }
    if (g_hold_ms > 0)
        QThread::msleep(g_hold_ms);
    dedup::CardAnalysisRun run = dedup::analyze_card_params(tracks, std::move(cache), opt);
    --g_running;
    return run;
}

void settle(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

template <class F>
bool wait_until(F ok, int ms = 30000)
{
    QDeadlineTimer until(ms);
    while (!ok()) {
        if (until.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The card and its warm cache, made once: 4 folders of 300 copies of one
// clip; the cache is filled by one analysis that probes the original once.
struct Fixture {
    test::TempDir dir;
    Json card;

    Fixture()
    {
        const QString clip = test::make_clip(test::clip_spec(0.5, [](test::ClipSpec&) {}));
        const QString root = dir.file(QStringLiteral("产品"));
        card = Json{{"uid", "bench"}, {"product", "产品"}, {"src_dir", u8(root)}, {"dedup_mode", "final"},
                    {"tracks", Json::array()}};
        for (int t = 0; t < 4; ++t) {
            const QString folder = QStringLiteral("%1/轨%2").arg(root).arg(t);
            QDir().mkpath(folder);
            Json tr{{"name", u8(QStringLiteral("轨%1").arg(t))}, {"path", u8(folder)}, {"clips", Json::array()},
                    {"count", 300}, {"take", 1}, {"tid", u8(QStringLiteral("t%1").arg(t))}};
            for (int c = 0; c < 300; ++c) {
                const QString p = QStringLiteral("%1/clip_%2.mp4").arg(folder).arg(c, 4, 10, QLatin1Char('0'));
                if (!QFileInfo::exists(p))
                    QFile::copy(clip, p);
                tr["clips"].push_back(u8(p));
            }
            card["tracks"].push_back(std::move(tr));
        }
        const dedup::ProbeInfo info = dedup::probe_video(clip);
        dedup::AnalyzeOptions opt;
        opt.probe = [info](const QString&) { return info; };
        opt.first_frame_is_key = [](const QString&) { return true; };
        card["param_cache"] = dedup::analyze_card_params(card["tracks"], Json::object(), opt).cache;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

HalvaneApp& window()
{
    static HalvaneApp* w = [] {
        auto* app = new HalvaneApp();
        app->show();
        settle(300);
        return app;
    }();
    return *w;
}

// `stale`: one clip's signature is missing, so a scan must analyse (and probe
// that one clip) instead of finding nothing changed.
CardWidget* editor_in_window(bool stale = false)
{
    Json card = fixture().card;
    if (stale)
        card["param_cache"]["items"].erase(card["param_cache"]["items"].begin());
    auto* w = new CardWidget(std::make_shared<Json>(std::move(card)), window().card_host(), &window());
    return w;
}

void BM_ParamsChanged(benchmark::State& state)
{
    CardWidget* w = editor_in_window();
    w->_on_params_changed();  // the first recount takes the cache's verdicts
    QApplication::processEvents();
    g_probes = 0;
    for (auto _ : state) {
        w->_on_params_changed();
        QApplication::processEvents();
    }
    state.counters["probes"] = g_probes.load();
    state.counters["clips"] = double(w->same_result().value("total", 0));
    delete w;
}
BENCHMARK(BM_ParamsChanged)->Unit(benchmark::kMillisecond);

// The hook's parts, one by one.
void BM_HookPart(benchmark::State& state)
{
    CardWidget* w = editor_in_window();
    w->_on_params_changed();
    QApplication::processEvents();
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: w->_recount_same_chip(); break;
        case 1: w->_refresh_used_now(); break;
        case 2: window()._refresh_estimate(w); break;
        case 4: {
            dedup::AnalyzeOptions o;
            o.target = w->_std_target();
            o.probe = [](const QString&) -> dedup::ProbeInfo { throw std::runtime_error("no"); };
            o.first_frame_is_key = [](const QString&) { return true; };
            benchmark::DoNotOptimize(dedup::analyze_card_params(w->data()["tracks"], w->data()["param_cache"], o));
            break;
        }
        case 5: benchmark::DoNotOptimize(cache_covered(w->data()["tracks"], w->data()["param_cache"])); break;
        case 6: benchmark::DoNotOptimize(w->_std_target()); benchmark::DoNotOptimize(_load_ref_fps()); break;
        default: w->_update_limit(); break;
        }
        QApplication::processEvents();
    }
    delete w;
}
BENCHMARK(BM_HookPart)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_NoChangeScan(benchmark::State& state)
{
    CardWidget* w = editor_in_window();
    w->_on_params_changed();  // counts the clips: the scan can tell nothing changed
    QApplication::processEvents();
    g_probes = 0;
    g_scan_analyses = 0;
    for (auto _ : state) {
        w->_start_param_scan();
        if (!wait_until([w] { return !w->param_scanning(); }))
            state.SkipWithError("the scan did not end within 30 s");
    }
    state.counters["analyses"] = g_scan_analyses.load();
    state.counters["probes"] = g_probes.load();
    delete w;
}
BENCHMARK(BM_NoChangeScan)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_TenEditorsAsk(benchmark::State& state)
{
    g_hold_ms = 50;
    g_max_running = 0;
    for (auto _ : state) {
        std::vector<CardWidget*> eds;
        for (int i = 0; i < 10; ++i)
            eds.push_back(editor_in_window(true));
        for (CardWidget* e : eds)
            e->_start_param_scan();
        if (!wait_until([&] {
                return std::none_of(eds.begin(), eds.end(), [](CardWidget* e) { return e->param_scanning(); }) &&
                       AppAccess::state(window()).cards.slots.running() == 0 && AppAccess::state(window()).cards.slots.queue().isEmpty();
            }))
            state.SkipWithError("the scans did not end within 30 s");
        state.PauseTiming();
        for (CardWidget* e : eds)
            delete e;
        state.ResumeTiming();
    }
    g_hold_ms = 0;
    state.counters["max_at_once"] = g_max_running.load();
}
BENCHMARK(BM_TenEditorsAsk)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// The counted analysis stands in for the real one; the clips are made before
// the first benchmark.
const bool g_steps = bench::set_gui_bench_steps({.before_run = [] {
    CardWidget::seams.analyze = counted_analysis;
    fixture();
}});
