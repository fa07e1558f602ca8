// The effect preview grid on the UI thread: keying one 720 x 1280 sticker,
// compositing two stickers onto a 720 x 1280 frame (the zoom window's work),
// and a refresh of a card whose six clips have cached thumbnails and whose
// mode has three sticker folders, until all six cells are composed.
#include "gui_bench.h"
#include "common/formatting.h"
#include "support/temp_dirs.h"
#include "ui/panels/result_grid_panel.h"

#include "ui/panels/grid_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace ovx;
using namespace ovx::test;

namespace {

// A sticker on a flat white ground (keyed by its corners), 720 x 1280.
QImage sticker_image(int w, int h, const QColor& c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(w / 6, h / 6, 2 * w / 3, 2 * h / 3));
    return img;
}

struct Material {
    QTemporaryDir dir;
    QStringList clips;
    QStringList folders;
    QString frame;

    Material()
    {
        const QColor colours[] = {Qt::red, Qt::blue, Qt::darkGreen};
        for (int f = 0; f < 3; ++f) {
            const QString folder = dir.filePath(QString("stickers%1").arg(f));
            QDir().mkpath(folder);
            for (int i = 0; i < 8; ++i)
                sticker_image(512, 512, colours[f]).save(folder + QString("/s%1.jpg").arg(i), "JPG");
            folders << folder;
        }
        for (int i = 0; i < 6; ++i) {
            const QString clip = dir.filePath(QString("clip%1.mp4").arg(i));
            QFile f(clip);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray::number(i));
            f.close();
            QImage thumb(180, 320, QImage::Format_RGB32);
            thumb.fill(QColor::fromHsv(i * 50, 120, 200));
            thumb.save(thumb_cache_path(clip), "JPG");
            clips << clip;
        }
        frame = dir.filePath("frame.jpg");
        QImage big(720, 1280, QImage::Format_RGB32);
        big.fill(Qt::gray);
        big.save(frame, "JPG");
    }
};

Material& material()
{
    static Material m;
    return m;
}

void BM_ChromaKey720x1280(benchmark::State& state)
{
    const QPixmap pm = QPixmap::fromImage(sticker_image(720, 1280, Qt::red));
    for (auto _ : state)
        benchmark::DoNotOptimize(ResultGridPanel::_chromakey_approx(pm));
}
BENCHMARK(BM_ChromaKey720x1280)->Unit(benchmark::kMillisecond);

// Two stickers of 512 x 512 onto the zoom window's 720 x 1280 frame; "cold"
// keys them afresh every time, "warm" takes them from the keyed-picture cache.
void BM_CompositeTwoOn720x1280(benchmark::State& state)
{
    Material& m = material();
    ResultGridPanel panel(nullptr, {}, GridWorkers{});
    const Json ovs = Json::array({Json{{"picked", u8(m.folders[0] + "/s0.jpg")}, {"alpha_min", 0.8}},
                                  Json{{"picked", u8(m.folders[1] + "/s1.jpg")}, {"alpha_min", 0.6}}});
    const QPixmap frame(m.frame);
    const bool cold = state.range(0) == 1;
    for (auto _ : state) {
        if (cold)
            ResultGridPanelPeer::ck_cache().clear();
        QPixmap pm = frame.copy();
        panel._composite_on(pm, ovs, pm.width(), pm.height());
        benchmark::DoNotOptimize(pm);
    }
    state.SetLabel(cold ? "cold" : "warm");
}
BENCHMARK(BM_CompositeTwoOn720x1280)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// What the UI thread spends on events: every top-level event delivery is timed
// (timers, posted calls, paints), so the waits between them do not count.
struct EventTiming {
    bool on = false;
    int depth = 0;
    double sum_ms = 0;
    double max_ms = 0;
    void add(double ms)
    {
        sum_ms += ms;
        max_ms = std::max(max_ms, ms);
    }
};
EventTiming g_timing;

class TimedApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* e) override
    {
        if (!g_timing.on || g_timing.depth > 0)
            return QApplication::notify(receiver, e);
        ++g_timing.depth;
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, e);
        g_timing.add(double(t.nsecsElapsed()) / 1e6);
        --g_timing.depth;
        return r;
    }
};

// One refresh until the six cells are composed: the UI thread's time (the
// refresh call plus every event handled meanwhile) and its longest single
// piece of work. Class-wide caches are emptied each time (a first preview).
void BM_RefreshSixCachedCells(benchmark::State& state)
{
    Material& m = material();
    double worst = 0;
    double total = 0;
    for (auto _ : state) {
        ResultGridPanelPeer::ck_cache().clear();
        ResultGridPanelPeer::fa_cache().clear();
        FakeWorkers workers;
        ResultGridPanel panel(nullptr, {}, workers.make());
        panel.resize(260, 640);
        panel.show();
        QCoreApplication::processEvents();
        FakeCard card;
        card.record = card_record("bench", {m.clips});
        Json ovs = Json::array();
        for (const QString& f : m.folders)
            ovs.push_back(Json{{"type", "auto"}, {"dir", u8(f)}, {"enable", true}, {"alpha_min", 0.7}});
        card.params = Json{{"overlays", ovs}};
        auto composed = [&] {
            const auto& cells = ResultGridPanelPeer::labels(panel);
            return ResultGridPanelPeer::synth_queue(panel).has_value() &&
                   ResultGridPanelPeer::synth_queue(panel)->isEmpty() &&
                   !ResultGridPanelPeer::pending_synth(panel) &&
                   std::all_of(cells.begin(), cells.end(),
                               [](const auto& c) { return c.pic->pixmap().size() == QSize(110, 110); });
        };

        g_timing = EventTiming{};
        g_timing.on = true;
        QElapsedTimer call;
        call.start();
        panel.refresh(&card);
        g_timing.add(double(call.nsecsElapsed()) / 1e6);
        QElapsedTimer wall;
        wall.start();
        while (!composed() && wall.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        g_timing.on = false;
        if (!composed()) {
            state.SkipWithError("the cells were not composed");
            break;
        }
        state.SetIterationTime(g_timing.sum_ms / 1000.0);
        total += g_timing.sum_ms;
        worst = std::max(worst, g_timing.max_ms);
    }
    state.counters["ui_ms_per_refresh"] = total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["longest_event_ms"] = worst;
}
BENCHMARK(BM_RefreshSixCachedCells)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

const bool g_steps = bench::set_gui_bench_steps({
    // Thumbnails of the generated material stay out of the user's cache folder.
    .before_app = [] { test::own_temp_folder(); },
    .make_app = [](int& argc, char** argv) -> std::unique_ptr<QApplication> {
        return std::make_unique<TimedApp>(argc, argv);
    },
});
