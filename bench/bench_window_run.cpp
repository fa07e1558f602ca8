// The window's own costs around runs, offscreen.
//
// BM_MaterializePending: building the editor of one pending card entry of a
//   program folder of 200 cards (four tracks of fifty clips); target < 150 ms.
// BM_ScopedEnabled: the list of enabled cards in scope over 500 entries
//   (pending ones included); target < 5 ms.
// BM_PollSourceFolders: one pass of the source-folder watch over 100 built
//   editors whose folders exist, from its start on the UI thread until its
//   result is applied there; the figure is the UI thread's CPU time (the
//   folder reads run on a worker thread); target < 2 ms.
// BM_RunWindowShare: one card's run from the launch until its thread end is
//   handled, with a worker that reports 8 outputs at once; the figure is the
//   UI thread's CPU time (status, counters, history, exclusions, release),
//   the worker's own thread excluded; target < 300 ms.
#include "gui_bench.h"
#include "common/app_files.h"
#include "ui/app/app_access.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "support/card_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/run/batch_card.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

using namespace ovx;

namespace {

EncoderStatus cpu_status()
{
    EncoderStatus st;
    st.enc = QStringLiteral("libx264");
    return st;
}

double thread_cpu_s()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void settle(int ms)
{
    QDeadlineTimer until(ms);
    while (!until.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

using bench::wait_until;

struct Window {
    test::TempDir folder;
    std::unique_ptr<HalvaneApp> win;
    explicit Window(int cards)
    {
        set_base_dir(folder.path());
        if (cards > 0)
            test::write_card_folder(folder.path(), cards);
        HalvaneApp::seams = {};
        HalvaneApp::seams.encoder_status = cpu_status;
        win = std::make_unique<HalvaneApp>();
        win->resize(1400, 900);
        win->show();
        settle(300);
    }
    ~Window()
    {
        win.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        HalvaneApp::seams = {};
    }
};

void BM_MaterializePending(benchmark::State& state)
{
    Window w(200);
    QList<CardListItem*> pending;
    for (CardListItem* it : AppAccess::state(*w.win).list.items)
        if (!it->editor() && it->pending_data())
            pending << it;
    int k = 0;
    for (auto _ : state) {
        if (k >= pending.size()) {
            state.SkipWithError("no pending card left");
            break;
        }
        benchmark::DoNotOptimize(w.win->_materialize(pending[k++]));
    }
    state.counters["pending_at_start"] = double(pending.size());
}
BENCHMARK(BM_MaterializePending)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_ScopedEnabled(benchmark::State& state)
{
    Window w(500);
    size_t n = 0;
    for (auto _ : state)
        n = w.win->_scoped_enabled(true).size();
    state.counters["entries"] = double(AppAccess::state(*w.win).list.items.size());
    state.counters["in_scope"] = double(n);
}
BENCHMARK(BM_ScopedEnabled)->Unit(benchmark::kMillisecond);

void BM_PollSourceFolders(benchmark::State& state)
{
    Window w(0);
    test::TempDir src;
    for (int i = 0; i < 100; ++i) {
        Json c = test::fixture_card(i, src.path());
        const QString dir = src.file(QStringLiteral("p%1").arg(i));
        for (int t = 1; t <= 4; ++t)
            QDir().mkpath(dir + QStringLiteral("/t%1").arg(t));
        c["src_dir"] = u8(dir);
        w.win->_append_card(std::make_shared<Json>(c));
    }
    // Selecting each new card trimmed the built editors; build them all again.
    for (CardListItem* it : AppAccess::state(*w.win).list.items)
        w.win->_materialize(it);
    settle(500);
    auto& scan = AppAccess::state(*w.win).scan;
    // The first pass only learns the folders.
    wait_until([&] { return !scan.shared->polling.load(); }, 10000);
    w.win->_poll_src_dirs();
    wait_until([&] { return !scan.shared->polling.load(); }, 10000);
    settle(200);
    for (auto _ : state) {
        const int before = scan.polls_applied;
        const double t0 = thread_cpu_s();
        w.win->_poll_src_dirs();
        if (!wait_until([&] { return scan.polls_applied != before; }, 10000)) {
            state.SkipWithError("a poll did not come back within 10 s");
            break;
        }
        state.SetIterationTime(thread_cpu_s() - t0);
    }
    state.counters["editors"] = double(AppAccess::state(*w.win).cards.card_widgets.size());
}
BENCHMARK(BM_PollSourceFolders)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// A worker that reports its outputs at once.
class InstantWorker : public mix::MixWorker {
public:
    InstantWorker(Json tracks, long long count, QString out, mix::MixWorkerOptions opt, QStringList outs)
        : MixWorker(std::move(tracks), count, std::move(out), std::move(opt)), outs_(std::move(outs))
    {
    }

protected:
    void run() override
    {
        Q_EMIT progress(int(outs_.size()), int(outs_.size()));
        Q_EMIT batch_finished(outs_);
    }

private:
    QStringList outs_;
};

void BM_RunWindowShare(benchmark::State& state)
{
    Window w(0);
    test::TempDir media;
    const QString out = media.file(QStringLiteral("out"));
    QStringList outs;
    for (int i = 0; i < 8; ++i) {
        const QString f = media.file(QStringLiteral("made/%1.mp4").arg(i));
        QDir().mkpath(QFileInfo(f).absolutePath());
        QFile file(f);
        if (file.open(QIODevice::WriteOnly))
            file.write("x");
        outs << f;
    }
    HalvaneApp::seams.make_worker = [outs](Json t, long long n, QString o, mix::MixWorkerOptions opt) {
        return new InstantWorker(std::move(t), n, std::move(o), std::move(opt), outs);
    };
    HalvaneApp::seams.disk_free = [](const QString&) { return std::optional<quint64>(quint64(50) << 30); };
    Json c = test::fixture_card(1, media.file(QStringLiteral("clips")));
    c["count"] = 8;
    c["dedup_mode"] = "direct";
    c["out_dir"] = u8(out);
    CardListItem* item = w.win->_append_card(std::make_shared<Json>(c));
    auto* editor = qobject_cast<CardWidget*>(item->editor());
    settle(300);
    for (auto _ : state) {
        const double t0 = thread_cpu_s();
        if (!editor || !w.win->_launch_card(w.win->_single_card(editor))) {
            state.SkipWithError("the launch failed");
            break;
        }
        if (!wait_until([&] { return !AppAccess::state(*w.win).run.queue.has_workers(); }, 20000)) {
            state.SkipWithError("the run did not end within 20 s");
            break;
        }
        state.SetIterationTime(thread_cpu_s() - t0);
    }
}
BENCHMARK(BM_RunWindowShare)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

const bool g_steps = bench::set_gui_bench_steps({.before_app = [] { qputenv("OVX_NO_CLOSE_PROMPT", "1"); }});
