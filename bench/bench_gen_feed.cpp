// The generation page's results feed on the UI thread (offscreen), in wall
// time and in the UI thread's processor time (`_cpu`):
//  - one rebuild of 50 cards whose covers exist, against the bare load and
//    scale of the same 50 cover files (`ratio`, `ratio_cpu`; target ≤ 1.5 and
//    ≤ 150 ms);
//  - an immediate refresh over a queue of 5,000 lines whose newest 50 are
//    still being generated (target ≤ 60 ms of processor time), one load_queue
//    alone, and (BM_RefreshAfterAppend) an immediate refresh after a task was
//    appended to that queue, which reads it again.
#include "modules/video_engine/context.h"
#include "modules/video_engine/paths.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_gen/page/gen_feed.h"
#include "modules/video_gen/page/gen_feed_host.h"
#include "support/temp_dirs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

using namespace ovx;

namespace {

struct BenchHost : GenFeedHost {
    QString _c(const QString&, const QString& fallback) const override { return fallback; }
    QString _queue_kind() const override { return QStringLiteral("video"); }
    void _refresh_acct_card() override {}
    void set_status(const QString&) override {}
    void _watch_now() override {}
    void set_prompt(const QString&) override {}
    void set_sel_model(const QString&) override {}
    void set_count(int) override {}
    void set_dur_index(int) override {}
    void set_ratio_index(int) override {}
    void set_imgs(const QStringList&) override {}
    void _render_slots() override {}
    void _apply_model_selection() override {}
    void _on_submit() override {}
};

// Processor time of the calling thread, in ms.
double thread_cpu_ms()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

Json record(int i, bool done)
{
    Json r = Json::object();
    r["task_id"] = QStringLiteral("task%1").arg(i, 5, 10, QLatin1Char('0')).toStdString();
    r["out"] = QStringLiteral("出片_0307_%1.mp4").arg(i, 5, 10, QLatin1Char('0')).toStdString();
    r["kind"] = "video";
    r["model"] = "h3";
    r["dur"] = 8;
    r["ratio"] = "9:16";
    r["status"] = done ? "done" : "pending";
    r["submitted"] = "2025-03-07 10:00:00";
    r["prompt"] = "一只橘猫在海边的礁石上晒太阳，镜头缓慢推近，阳光洒在毛发上，浪花拍岸";
    r["images"] = Json::array();
    return r;
}

// A data folder with `n` finished tasks, each with its result and a
// 360 × 640 JPEG cover as the watch pass makes them.
struct Folder {
    test::TempDir tmp;
    GenContext ctx;
    QStringList covers;

    // The newest `with_files` tasks have their result and cover; with
    // `pending_last`, the newest `with_files` are still being generated instead.
    Folder(int n, int with_files, bool pending_last = false)
    {
        ctx = GenContext::system();
        ctx.release = false;
        ctx.home = tmp.file("home");
        init_paths(ctx, tmp.file("app"));
        const QString results = tmp.file("results");
        QDir().mkpath(results);
        QFile cfg(ctx.paths.config);
        if (cfg.open(QIODevice::WriteOnly | QIODevice::Truncate))
            cfg.write(QByteArray("{\"out_dir\": \"") + results.toUtf8() + "\"}");
        cfg.close();
        QDir().mkpath(ctx.paths.covers_dir());
        QImage img(360, 640, QImage::Format_RGB32);
        QPainter painter(&img);
        QLinearGradient g(0, 0, 360, 640);
        g.setColorAt(0, Qt::darkBlue);
        g.setColorAt(1, Qt::yellow);
        painter.fillRect(img.rect(), g);
        painter.end();
        std::vector<Json> recs;
        for (int i = 0; i < n; ++i) {
            const bool newest = i >= n - with_files;
            const Json r = record(i, !(newest && pending_last));
            recs.push_back(r);
            if (newest && !pending_last) {
                const QString id = QString::fromStdString(r["task_id"].get<std::string>());
                img.save(cover_path(ctx, id), "JPG");
                covers << cover_path(ctx, id);
                QFile f(QDir(results).filePath(QString::fromStdString(r["out"].get<std::string>())));
                if (f.open(QIODevice::WriteOnly))
                    f.write("x");
            }
        }
        save_queue(ctx, recs);
        set_gen_context(ctx);
    }
};

void BM_Rebuild50WithCovers(benchmark::State& state)
{
    Folder folder(50, 50);
    BenchHost host;
    GenFeed feed(&host);
    feed.resize(1000, 800);
    feed.show();
    feed.refresh_table(true);
    settle(200);
    const auto [cw, ch] = feed._cover_size();
    double rebuild = 0, bare = 0, rebuild_cpu = 0, bare_cpu = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        double c0 = thread_cpu_ms();
        feed.refresh_feed();
        rebuild += double(t.nsecsElapsed()) / 1e6;
        rebuild_cpu += thread_cpu_ms() - c0;
        t.restart();
        c0 = thread_cpu_ms();
        int made = 0;
        for (const QString& c : folder.covers) {
            QPixmap pm = QPixmap(c).scaled(cw, ch, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            pm = pm.copy((pm.width() - cw) / 2, (pm.height() - ch) / 2, cw, ch);
            made += pm.isNull() ? 0 : 1;
        }
        benchmark::DoNotOptimize(made);
        bare += double(t.nsecsElapsed()) / 1e6;
        bare_cpu += thread_cpu_ms() - c0;
        state.PauseTiming();
        QApplication::processEvents();  // the old cards go
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["rebuild_ms"] = rebuild / n;
    state.counters["bare_ms"] = bare / n;
    state.counters["ratio"] = rebuild / bare;
    state.counters["rebuild_cpu_ms"] = rebuild_cpu / n;
    state.counters["bare_cpu_ms"] = bare_cpu / n;
    state.counters["ratio_cpu"] = rebuild_cpu / bare_cpu;
    state.counters["cards"] = feed.feed_lay()->count();
}
BENCHMARK(BM_Rebuild50WithCovers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Immediate refreshes of a feed, their wall and processor time added up.
struct TimedRefresh {
    double total = 0, cpu = 0;

    void once(benchmark::State& state, GenFeed& feed)
    {
        QElapsedTimer t;
        t.start();
        const double c0 = thread_cpu_ms();
        feed.refresh_table(true);
        total += double(t.nsecsElapsed()) / 1e6;
        cpu += thread_cpu_ms() - c0;
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }

    void report(benchmark::State& state) const
    {
        state.counters["refresh_ms"] = total / double(state.iterations());
        state.counters["refresh_cpu_ms"] = cpu / double(state.iterations());
    }
};

// A shown feed over a queue of 5,000 lines.
struct Feed5000 {
    Folder folder{5000, 50, true};
    BenchHost host;
    GenFeed feed{&host};

    Feed5000()
    {
        feed.resize(1000, 800);
        feed.show();
        settle(200);
    }
};

void BM_RefreshForce5000(benchmark::State& state)
{
    Feed5000 f;
    GenFeed& feed = f.feed;
    TimedRefresh refresh;
    for (auto _ : state) {
        refresh.once(state, feed);
    }
    refresh.report(state);
    QElapsedTimer t;
    t.start();
    const size_t n = load_queue().size();
    state.counters["load_queue_ms"] = double(t.nsecsElapsed()) / 1e6;
    benchmark::DoNotOptimize(n);
    state.counters["records"] = double(feed.recs_display().size());
}
BENCHMARK(BM_RefreshForce5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RefreshAfterAppend(benchmark::State& state)
{
    Feed5000 f;
    GenFeed& feed = f.feed;
    feed.refresh_table(true);
    TimedRefresh refresh;
    int k = 5000;
    for (auto _ : state) {
        state.PauseTiming();
        _queue_append(record(k++, false));
        state.ResumeTiming();
        refresh.once(state, feed);
    }
    refresh.report(state);
}
BENCHMARK(BM_RefreshAfterAppend)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
