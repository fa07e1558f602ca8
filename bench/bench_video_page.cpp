// The generation page on the UI thread (offscreen), on a temporary data
// folder with no login (nothing goes to the network).
//
// BM_BuildPage: constructing the page (target: 250 ms or less).
// BM_TextStat: the statistics line of a 2,000-character prompt (target: 5 ms).
// BM_UpdateEstimate: one estimate (target: 2 ms).
// BM_ModelSwitch: one switch between the video and an image model (target: 30 ms).
// BM_ShrunkImgs: preparing five 4000x3000 JPEGs for upload; `ratio` against a
//   bare scaled QImageReader decode and save of the same files (target: 1.2).
#include "modules/video_engine/video_engine.h"
#include "modules/video_gen/page/video_gen_page.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <memory>

using namespace ovx;

namespace {

struct Folder {
    test::TempDir tmp;
    Folder()
    {
        GenContext ctx = GenContext::system();
        ctx.home = tmp.file(QStringLiteral("home"));
        QDir().mkpath(ctx.home);
        init_paths(ctx, app());
        set_gen_context(ctx);
    }
    QString app() const { return tmp.file(QStringLiteral("app")); }
};

Folder& folder()
{
    static Folder f;
    return f;
}

void drain()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void BM_BuildPage(benchmark::State& state)
{
    for (auto _ : state) {
        auto p = std::make_unique<VideoGenPage>(QMap<QString, QString>{}, folder().app());
        benchmark::DoNotOptimize(p.get());
        state.PauseTiming();
        p.reset();
        drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildPage)->Unit(benchmark::kMillisecond);

void BM_TextStat(benchmark::State& state)
{
    VideoGenPage p({}, folder().app());
    QString prompt = QStringLiteral(u"无字幕，语速快。\n");
    while (prompt.size() < 2000)
        prompt += QStringLiteral(u"她说：“这个杯子我用了三年了一直都没有坏过真的很耐用”，配上轻快的bgm。\n");
    p.ed_prompt->setPlainText(prompt.left(2000));
    for (auto _ : state)
        p._on_text_stat();
}
BENCHMARK(BM_TextStat)->Unit(benchmark::kMillisecond);

void BM_UpdateEstimate(benchmark::State& state)
{
    VideoGenPage p({}, folder().app());
    for (auto _ : state)
        p._update_estimate();
}
BENCHMARK(BM_UpdateEstimate)->Unit(benchmark::kMillisecond);

void BM_ModelSwitch(benchmark::State& state)
{
    VideoGenPage p({}, folder().app());
    bool image = false;
    for (auto _ : state) {
        image = !image;
        p._select_model(image ? QStringLiteral("tt-image-2.5") : QStringLiteral("h3"));
        state.PauseTiming();
        drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ModelSwitch)->Unit(benchmark::kMillisecond);

void BM_ShrunkImgs(benchmark::State& state)
{
    const QString dir = folder().tmp.file(QStringLiteral("big"));
    QDir().mkpath(dir);
    QStringList files;
    for (int i = 0; i < 5; ++i) {
        QImage img(4000, 3000, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                line[x] = qRgb((x * 7 + i) & 255, (y * 3) & 255, ((x ^ y) + i * 40) & 255);
        }
        files << QDir(dir).filePath(QStringLiteral("p%1.jpg").arg(i));
        img.save(files.back(), "JPG", 92);
    }
    VideoGenPage p({}, folder().app());
    const QString out = folder().tmp.file(QStringLiteral("bare"));
    QDir().mkpath(out);
    double shrink_ms = 0;
    double bare_ms = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QStringList r = p._shrunk_imgs(files, QStringLiteral("image"));
        benchmark::DoNotOptimize(r);
        shrink_ms += t.nsecsElapsed() / 1e6;
        state.PauseTiming();
        t.restart();
        for (int i = 0; i < files.size(); ++i) {
            QImageReader rd(files[i]);
            rd.setScaledSize(rd.size().scaled(1600, 1600, Qt::KeepAspectRatio));
            rd.read().save(QDir(out).filePath(QStringLiteral("b%1.jpg").arg(i)), "JPG", 90);
        }
        bare_ms += t.nsecsElapsed() / 1e6;
        state.ResumeTiming();
    }
    state.counters["ratio"] = bare_ms > 0 ? shrink_ms / bare_ms : 0;
}
BENCHMARK(BM_ShrunkImgs)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
