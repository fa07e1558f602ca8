// Media workers and the clip picker on generated 720 x 1280 H.264 clips.
//
// BM_ThumbsWorkerVsBare: 200 thumbnails from a cold cache, by the picker media
//   worker and by the same ffmpeg commands run bare with as many parallel
//   processes as the worker's pool; times to the first picture and to the last,
//   and bare/worker for both (the worker should keep at least 0.8 of bare).
// BM_ThumbsWarm: the same 200 clips with every picture cached: time to `done`
//   and how many child processes that took (should be none).
// BM_PickerOpen: the picker on a 500-clip track whose parameter cache holds
//   every clip: time until the dialog runs, until its first picture shows, and
//   the longest lateness of a 10 ms UI timer while 200 pictures load and the
//   table scrolls; children started on the UI thread (should be none).
#include "gui_bench.h"
#include "common/formatting.h"
#include "common/stores.h"
#include "config/tools.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "ui/cards/picker/clip_picker.h"
#include "ui/cards/picker/picker_dialog.h"
#include "ui/workers/media_children.h"
#include "ui/workers/media_keeper.h"
#include "ui/workers/media_pool.h"
#include "ui/workers/pick_media_worker.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using namespace ovx;

namespace {

constexpr int kClips = 200;
constexpr int kTrack = 500;

// Copies of one generated clip: every path is its own thumbnail.
const QStringList& clip_folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ovx-bench-media-XXXXXX"));
    static QStringList clips;
    if (clips.isEmpty()) {
        test::ClipSpec spec;
        spec.width = 720;
        spec.height = 1280;
        spec.duration = 2.0;
        const QString src = test::make_clip(spec);
        QDir().mkpath(dir.filePath(QStringLiteral("shots")));
        for (int i = 0; i < kTrack; ++i) {
            const QString p = dir.filePath(QStringLiteral("shots/clip_%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
            QFile::copy(src, p);
            clips << p;
        }
    }
    return clips;
}

void clear_thumbs(const QStringList& clips)
{
    for (const QString& c : clips)
        QFile::remove(thumb_cache_path(c));
}

// Runs the event loop, idle between events as the program's own loop is, until
// `done` answers true (checked every 5 ms) or `ms` pass.
void spin_until(const std::function<bool()>& done, int ms = 600000)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer check;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > ms)
            loop.quit();
    });
    check.start(5);
    loop.exec();
}

struct Times {
    double first_ms = 0;
    double done_ms = 0;
};

Times run_worker(const QStringList& clips)
{
    Times t;
    QElapsedTimer clock;
    QObject ctx;
    bool first = false, done = false;
    auto* w = new _PickMediaWorker({}, clips);
    QObject::connect(w, &_PickMediaWorker::thumb_ok, &ctx, [&] {
        if (!first) {
            first = true;
            t.first_ms = double(clock.nsecsElapsed()) / 1e6;
        }
    });
    QObject::connect(w, &_PickMediaWorker::done, &ctx, [&] {
        done = true;
        t.done_ms = double(clock.nsecsElapsed()) / 1e6;
    });
    clock.start();
    keep_started(w);
    spin_until([&] { return done; });
    wait_kept_workers(60000);
    return t;
}

// The worker's commands, run bare: the first attempt of every clip, on as
// many threads as the worker's pool.
Times run_bare(const QStringList& clips)
{
    Times t;
    QElapsedTimer clock;
    std::atomic<int> next{0};
    std::once_flag first;
    clock.start();
    std::vector<std::thread> pool;
    for (int i = 0; i < media_pool_size(); ++i)
        pool.emplace_back([&] {
            for (int k = next++; k < clips.size(); k = next++) {
                const QString out = thumb_cache_path(clips[k]) + QStringLiteral(".bare.jpg");
                run_tool(FFMPEG(),
                         {"-y", "-ss", "1", "-i", media_arg(clips[k]), "-vf", "scale=180:-1", "-frames:v", "1", out},
                         RunSpec{15000, true, false, false});
                std::call_once(first, [&] { t.first_ms = double(clock.nsecsElapsed()) / 1e6; });
                QFile::remove(out);
            }
        });
    for (auto& th : pool)
        th.join();
    t.done_ms = double(clock.nsecsElapsed()) / 1e6;
    return t;
}

void BM_ThumbsWorkerVsBare(benchmark::State& state)
{
    const QStringList clips = clip_folder().mid(0, kClips);
    Times w_sum, b_sum;
    bool bare_first = true;
    for (auto _ : state) {
        // Alternate the order, so a change of the machine's load hits both.
        Times b, w;
        for (int k = 0; k < 2; ++k) {
            clear_thumbs(clips);
            if ((k == 0) == bare_first)
                b = run_bare(clips);
            else
                w = run_worker(clips);
        }
        bare_first = !bare_first;
        state.SetIterationTime(w.done_ms / 1000.0);
        w_sum.first_ms += w.first_ms;
        w_sum.done_ms += w.done_ms;
        b_sum.first_ms += b.first_ms;
        b_sum.done_ms += b.done_ms;
    }
    const double n = double(state.iterations());
    state.counters["pool"] = media_pool_size();
    state.counters["worker_first_ms"] = w_sum.first_ms / n;
    state.counters["worker_done_ms"] = w_sum.done_ms / n;
    state.counters["bare_first_ms"] = b_sum.first_ms / n;
    state.counters["bare_done_ms"] = b_sum.done_ms / n;
    state.counters["bare/worker_first"] = b_sum.first_ms / w_sum.first_ms;
    state.counters["bare/worker_done"] = b_sum.done_ms / w_sum.done_ms;
}

void BM_ThumbsWarm(benchmark::State& state)
{
    const QStringList clips = clip_folder().mid(0, kClips);
    run_worker(clips);  // every picture in the cache
    const long long before = media_children_started();
    for (auto _ : state) {
        const Times w = run_worker(clips);
        state.SetIterationTime(w.done_ms / 1000.0);
    }
    state.counters["children"] = double(media_children_started() - before);
}

// A parameter cache holding every clip of the track (size, rate, duration).
Json full_cache(const QStringList& clips)
{
    Json pc{{"_v", 6}, {"items", Json::object()}, {"extra", Json::object()}};
    Json sig = Json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, Json::array({720, 1280})});
    for (const QString& c : clips) {
        const std::string k = u8(*picker::_key_of(c, QStringLiteral("shots/")));
        pc["items"][k] = sig;
        pc["extra"][k] = Json::array({2500000, true, 0, 0, 25.0, 2.0});
    }
    return pc;
}

void BM_PickerOpen(benchmark::State& state)
{
    const QStringList& clips = clip_folder();
    test::ScopedBaseDir base;
    save_settings(Json{{"pick_thumb", true}});
    Json card{{"uid", "bench"}, {"tracks", Json::array({Json{{"name", "shots"}, {"clips", Json::array()}}})}};
    for (const QString& c : clips)
        card["tracks"][0]["clips"].push_back(u8(c));
    card["param_cache"] = full_cache(clips);
    QWidget editor;
    WorkerRefs workers;
    picker::PickerHost host;
    host.editor = &editor;
    host.card = [&] { return &card; };
    host.pick_workers = &workers;

    double shown_sum = 0, icon_sum = 0, stall_max = 0, loaded_sum = 0;
    long long ui_starts = 0;
    for (auto _ : state) {
        clear_thumbs(clips);
        const long long ui_before = media_children_started_on_ui_thread();
        QElapsedTimer clock;
        double shown = 0, icon = 0, stall = 0, loaded = 0;
        picker::detail::before_modal_hook = [&](picker::ClipPickerDialog& d) {
            QTimer::singleShot(0, &d, [&] {
                shown = double(clock.nsecsElapsed()) / 1e6;
                // A 10 ms timer: how late does it fire while pictures load?
                QElapsedTimer beat;
                beat.start();
                QTimer t;
                t.setInterval(10);
                QObject::connect(&t, &QTimer::timeout, [&] {
                    const double late = double(beat.nsecsElapsed()) / 1e6 - 10.0;
                    stall = std::max(stall, late);
                    if (late > 50 && qEnvironmentVariableIsSet("OVX_BENCH_STALLS"))
                        std::fprintf(stderr, "stall %.0f ms at %.0f ms, %lld pictures\n", late,
                                     double(clock.nsecsElapsed()) / 1e6, (long long)d._thumb_pm.size());
                    beat.restart();
                });
                t.start();
                spin_until([&] { return !d._thumb_pm.isEmpty(); }, 60000);
                icon = double(clock.nsecsElapsed()) / 1e6;
                // Scroll on by a few rows whenever the rows in view have their
                // pictures, until 200 have loaded.
                QTimer scroll;
                QObject::connect(&scroll, &QTimer::timeout, [&] {
                    if (!(d._tw_ref && d._tw_ref->isRunning())) {
                        QScrollBar* bar = d.tbl->verticalScrollBar();
                        bar->setValue(bar->value() + 5);
                    }
                });
                scroll.start(250);
                spin_until([&] { return d._thumb_pm.size() >= kClips; });
                scroll.stop();
                loaded = double(clock.nsecsElapsed()) / 1e6;
                t.stop();
                d.reject();
            });
        };
        clock.start();
        picker::pick_track_clips(host, QStringLiteral("shots"));
        picker::detail::before_modal_hook = nullptr;
        wait_kept_workers(120000);
        state.SetIterationTime(shown / 1000.0);
        shown_sum += shown;
        icon_sum += icon;
        loaded_sum += loaded;
        stall_max = std::max(stall_max, stall);
        ui_starts += media_children_started_on_ui_thread() - ui_before;
    }
    const double n = double(state.iterations());
    state.counters["shown_ms"] = shown_sum / n;
    state.counters["first_icon_ms"] = icon_sum / n;
    state.counters["200_loaded_ms"] = loaded_sum / n;
    state.counters["max_stall_ms"] = stall_max;
    state.counters["ui_thread_children"] = double(ui_starts);
}

}  // namespace

BENCHMARK(BM_ThumbsWorkerVsBare)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThumbsWarm)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickerOpen)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
