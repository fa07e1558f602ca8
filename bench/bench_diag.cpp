// The diagnostics package's two hot paths.
//
// BM_ScrubPackage: the package's scrubbing of seven 400 KiB extracts (secrets,
//   300 product and track names, 500 folder pieces, then the pattern
//   scrubber), against the bare QString::replace passes of the same names and
//   pieces over the same texts (counter bare_ms). Targets: ratio <= 1.5 and
//   the whole package <= 2 s. /1: the same with 10,000 clip names gathered,
//   which the extracts name in their paths and in output names.
// BM_UiSnapshot: the window's snapshot on the UI thread with 500 cards in the
//   side list and 6 built editors (get_params() of each, a deep copy of every
//   record). Target: <= 30 ms.
#include "gui_bench.h"
#include "modules/diag/names.h"
#include "ui/app/app_access.h"
#include "modules/diag/scrub.h"
#include "support/card_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/app/app_diag.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

using namespace ovx;

namespace {

struct Package {
    QStringList prods;
    QStringList dirs;
    QSet<QString> clips;
    std::vector<QString> texts;
};

// 300 names and 500 folder pieces as an operator's cards hold them, and seven
// log extracts of 400 KiB that mention some of them among paths and addresses.
const Package& package()
{
    static const Package p = [] {
        Package k;
        std::mt19937 rng(7);
        const QString han = QStringLiteral("春夏秋冬旗舰店主图视频口播素材客户资料拍摄交付新品大促直播间短视频清仓款式");
        auto word = [&](int len) {
            QString s;
            for (int i = 0; i < len; ++i)
                s += han[int(rng() % han.size())];
            return s;
        };
        for (int i = 0; i < 300; ++i)
            k.prods << word(4 + int(rng() % 5)) + QString::number(i);
        for (int i = 0; i < 500; ++i)
            k.dirs << (i % 2 ? word(5) : QStringLiteral("folder_%1_拍摄").arg(i));
        std::sort(k.prods.begin(), k.prods.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        std::sort(k.dirs.begin(), k.dirs.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (int t = 0; t < 7; ++t) {
            QString s;
            int n = 0;
            while (s.toUtf8().size() < 409600) {
                ++n;
                s += QStringLiteral("[2024-05-06 10:%1:%2] [FAIL] 合成 | 模式=direct | 卡=%3 | 轨=%4 | 源=/mnt/素材/%5/%6/clip_%7.mp4 "
                                    "来自 192.168.%8.%9 用户 op%7@example.com 耗时 %7 ms\n")
                         .arg(n % 60, 2, 10, QChar('0'))
                         .arg(n % 59, 2, 10, QChar('0'))
                         .arg(k.prods[int(rng() % 300)], k.prods[int(rng() % 300)], k.dirs[int(rng() % 500)],
                              k.dirs[int(rng() % 500)])
                         .arg(n)
                         .arg(n % 256)
                         .arg((n * 7) % 256);
                if (n % 5 == 0)
                    s += QStringLiteral("[2024-05-06 10:00:00] run_one: %1 点击\n").arg(k.prods[int(rng() % 300)]);
                if (n % 7 == 0)
                    s += QStringLiteral("[2024-05-06 10:00:00] 出片 早班-24年5月6日-拼小王-%1-clip_%2+clip_%3.mp4\n")
                             .arg(k.prods[int(rng() % 300)])
                             .arg(n % 10000)
                             .arg((n * 13) % 10000);
            }
            k.texts.push_back(s);
        }
        for (int i = 0; i < 10000; ++i)
            k.clips.insert(QStringLiteral("clip_%1.mp4").arg(i));
        return k;
    }();
    return p;
}

double bare_replace_ms(const Package& p)
{
    QElapsedTimer t;
    t.start();
    for (const QString& text : p.texts) {
        QString s = text;
        for (int i = 0; i < p.prods.size(); ++i)
            s.replace(p.prods[i], QStringLiteral("<产品%1>").arg(i + 1));
        for (const QString& d : p.dirs)
            s.replace(d, QStringLiteral("<目录>"));
        benchmark::DoNotOptimize(s);
    }
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_ScrubPackage(benchmark::State& state)
{
    const Package& p = package();
    const diag::NameScrubber names(p.prods, p.dirs, state.range(0) ? p.clips : QSet<QString>{});
    const diag::ScrubEnv env = diag::ScrubEnv::current();
    double bare_total = 0, ours_total = 0;
    for (auto _ : state) {
        const double bare = bare_replace_ms(p);
        QElapsedTimer t;
        t.start();
        for (const QString& text : p.texts) {
            QString s = diag::scrub_with(names(diag::mask_login(text, env)), env);
            benchmark::DoNotOptimize(s);
        }
        const double ours = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ours / 1000.0);
        bare_total += bare;
        ours_total += ours;
    }
    state.counters["bare_ms"] = bare_total / double(state.iterations());
    state.counters["ratio"] = ours_total / bare_total;
}
BENCHMARK(BM_ScrubPackage)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void settle(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

std::unique_ptr<HalvaneApp> g_window;

void BM_UiSnapshot(benchmark::State& state)
{
    if (!g_window) {
        HalvaneApp::seams.encoder_status = [] { return EncoderStatus{}; };
        g_window = std::make_unique<HalvaneApp>();
        for (int i = 0; i < 500; ++i)
            g_window->_pend_card(std::make_shared<Json>(test::fixture_card(i, QStringLiteral("/素材库"))));
        for (int i = 0; i < 6; ++i)
            g_window->_ensure_card(AppAccess::state(*g_window).list.items[i * 50]);
        settle(300);
    }
    std::size_t editors = 0, entries = 0;
    for (auto _ : state) {
        const diag::DiagSnapshot s = diag_snapshot(*g_window);
        editors = s.editors.size();
        entries = s.list_entries.size();
        benchmark::DoNotOptimize(s);
    }
    state.counters["editors"] = double(editors);
    state.counters["cards"] = double(entries);
}
BENCHMARK(BM_UiSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

// The window goes before the application.
const bool g_steps = bench::set_gui_bench_steps({.after_run = [] { g_window.reset(); }});
