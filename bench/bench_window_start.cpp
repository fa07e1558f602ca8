// The main window's start and its block switch, offscreen.
//
// BM_WindowStart/<cards>: from the start of the window's construction until
//   it is shown and its first paint has run, on program folders of 0, 200 and
//   1000 cards (four tracks of fifty clips each, Chinese names, both blocks,
//   some cards in groups), the cards loaded (one editor built, the others
//   pending entries). Targets: 200 cards under 1 s on a
//   two-core machine, 1000 cards at most five times the 200 figure.
// BM_SwitchBlock: one switch between the mix and the final block, with the
//   layout and paint it causes; target 30 ms with six built editors and 500
//   entries (without the effect area that the final block builds).
#include "gui_bench.h"
#include "common/app_files.h"
#include "support/card_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QMap>

#include <benchmark/benchmark.h>

#include <memory>

using namespace ovx;

namespace {

// One program folder per card count, made once.
QString card_folder(int cards)
{
    static QMap<int, std::shared_ptr<test::TempDir>> folders;
    auto& d = folders[cards];
    if (!d) {
        d = std::make_shared<test::TempDir>();
        test::write_card_folder(d->path(), cards);
    }
    return d->path();
}

// Notes the first paint of a window's widgets.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override
    {
        if (!painted && ev->type() == QEvent::Paint && obj->isWidgetType() &&
            static_cast<QWidget*>(obj)->window() == window_)
            painted = true;
        return false;
    }

private:
    QWidget* window_;
};

void settle_until(const bool& flag, int ms)
{
    QDeadlineTimer until(ms);
    while (!flag && !until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

EncoderStatus no_detection()
{
    return EncoderStatus{};
}

void BM_WindowStart(benchmark::State& state)
{
    const int cards = int(state.range(0));
    set_base_dir(card_folder(cards));
    HalvaneApp::seams.encoder_status = no_detection;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto* w = new HalvaneApp();
        PaintWatch watch(w);
        w->show();
        settle_until(watch.painted, 5000);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (!watch.painted)
            state.SkipWithError("the window was not painted within 5 s");
        delete w;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["cards"] = cards;
}
BENCHMARK(BM_WindowStart)->Arg(0)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SwitchBlock(benchmark::State& state)
{
    set_base_dir(card_folder(200));
    HalvaneApp::seams.encoder_status = no_detection;
    HalvaneApp w;
    w.show();
    bool never = false;
    settle_until(never, 300);
    bool final = false;
    for (auto _ : state) {
        final = !final;
        w._switch_block(final ? QStringLiteral("final") : QStringLiteral("mix"));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_SwitchBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
