// The normalisation's hot paths: converting one 10-s 1280x720 clip against a
// bare ffmpeg run with the same arguments (the probe, self-check and publish
// are the overhead), a clip probe answered from a card cache of 100,000
// entries, and building the card cache from 500 cards of 200 clips.
// Every figure carries the machine's 1-minute load (load1) at its end.
#include "config/run_tool.h"
#include "engine/normalize/card_cache.h"
#include "engine/normalize/tools.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/convert.h"
#include "support/clip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace ovx;
using namespace ovx::asset_normalize;

namespace {

// Takes the first field of /proc/loadavg: "0.52 0.40 0.33 ..." gives 0.52. A result of 0.0 can
// also mean that the file could not be opened or the field is no number.
double load1()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    return f.readAll().split(' ').value(0).toDouble();
}

// Made on the first call and kept for the whole process, so later calls cost nothing. The first
// call comes while timing is paused.
const QString& source_clip()
{
    static const QString p = test::make_clip(test::clip_spec(10.0, [](test::ClipSpec& s) {
        s.width = 1280;
        s.height = 720;
        s.fps = "25";
    }));
    return p;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One bare run and one convert_one per iteration, on fresh copies.
void BM_ConvertOneVsBareFfmpeg(benchmark::State& state)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ovx-bench-norm-XXXXXX"));
    double bare = 0, conv = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString a = dir.filePath(QStringLiteral("a.mp4"));
        const QString b = dir.filePath(QStringLiteral("b.mp4"));
        // QFile::copy does not overwrite, so without these removals every round after the first
        // would work on the files left by the round before.
        QFile::remove(a);
        QFile::remove(b);
        QFile::copy(source_clip(), a);
        QFile::copy(source_clip(), b);
        const auto info = probe(a, false, false);
        if (!info) {
            state.SkipWithError("the source cannot be probed");
            return;
        }
        const QString dst = dir.filePath(QStringLiteral("bare_out.mp4"));
        // Probing and planning for the bare run happen while timing is paused, so bare_s holds
        // little more than the ffmpeg process itself.
        const QStringList args = plan_encode(a, *info, dst, {}).args(false, {});
        state.ResumeTiming();

        auto t0 = std::chrono::steady_clock::now();
        RunSpec spec = normalize::norm_run_spec(ENCODE_TIMEOUT_MS);
        spec.capture_out = false;
        const RunResult r = run_tool(normalize::_resolve_tool(QStringLiteral("ffmpeg")), args, spec);
        bare += seconds_since(t0);
        if (!r.ok()) {
            state.SkipWithError("bare ffmpeg failed");
            return;
        }

        // The probe of b is inside this measurement on purpose: it is part of the overhead that
        // the ratio shows.
        t0 = std::chrono::steady_clock::now();
        const auto binfo = probe(b, false, false);
        const ConvertResult c = convert_one(b, *binfo, false);
        conv += seconds_since(t0);
        if (c.status != u"converted") {
            state.SkipWithError(c.text.toStdString().c_str());
            return;
        }
    }
    // Means per iteration. Totals of 6 s bare and 7.5 s converted over 3 rounds give 2.0, 2.5 and
    // a ratio of 1.25, that is 25% overhead. An early return above leaves these counters unset.
    const double n = double(state.iterations());
    state.counters["bare_s"] = bare / n;
    state.counters["convert_s"] = conv / n;
    state.counters["ratio"] = bare > 0 ? conv / bare : 0.0;
    state.counters["load1"] = load1();
}
// Real time is used because the encoding runs in child processes, which the benchmark thread's CPU
// time does not include.
BENCHMARK(BM_ConvertOneVsBareFfmpeg)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// Only the last element depends on i, so a cache holds just four different signatures however many
// clips it has.
Json full_sig(int i)
{
    return Json::array({"h264", "High", "yuv420p", "bt709", "1/15360", "30.00", "1:1", Json::array({"aac", 44100, 2}),
                        Json::array({"dur", "OK"}), Json::array({1080, 1920}), "abcdef0123456789", "progressive", "LC", 0,
                        i % 4});
}

// Caches of `cards` cards with `clips` clips each (keys "t<card>/c<clip>.mp4|<size>").
Json caches(int cards, int clips)
{
    // Clip 42 of card 7 gets the key "t7/c42.mp4|1042". The same size stands in the fourth element
    // of its extra entry, so the two must change together.
    Json all = Json::array();
    for (int c = 0; c < cards; ++c) {
        Json items = Json::object(), extra = Json::object();
        for (int k = 0; k < clips; ++k) {
            const std::string key = "t" + std::to_string(c) + "/c" + std::to_string(k) + ".mp4|" + std::to_string(1000 + k);
            items[key] = full_sig(k);
            extra[key] = Json::array({5000000, true, 1700000000, 1000 + k, 30.0, 10.0});
        }
        all.push_back(Json{{"_v", 6}, {"items", std::move(items)}, {"extra", std::move(extra)}});
    }
    return all;
}

// The file is built to match one key of caches(): folder t7, name c42.mp4 and a size of 1042
// bytes. Its content is no video, so an answer has to come from the cache and not from reading the
// file. Changing the key format or the sizes in caches() means changing this file too.
void BM_CardCacheProbe(benchmark::State& state)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ovx-bench-norm-XXXXXX"));
    QDir().mkpath(dir.filePath(QStringLiteral("t7")));
    const QString clip = dir.filePath(QStringLiteral("t7/c42.mp4"));
    QFile f(clip);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(1042, 'x'));
    // Closing writes out the buffered bytes; until then the size on disk could differ from the
    // 1042 in the key.
    f.close();
    normalize::set_card_caches(caches(500, 200));  // 100,000 entries
    state.counters["entries"] = double(normalize::card_caches()->size());
    for (auto _ : state) {
        auto info = probe(clip);
        benchmark::DoNotOptimize(info);
        if (!info) {
            // Leaves the loop with break and not return, so that the call after the loop still
            // runs.
            state.SkipWithError("the card cache did not answer");
            break;
        }
    }
    // The card caches are shared by the whole process, so the 100,000 entries are not left in
    // place for the next benchmark.
    normalize::set_card_caches(nullptr);
    state.counters["load1"] = load1();
}
BENCHMARK(BM_CardCacheProbe)->Unit(benchmark::kMicrosecond);

void BM_SetCardCaches(benchmark::State& state)
{
    // The JSON is built once before the loop, so only taking it in is timed.
    const Json all = caches(500, 200);
    for (auto _ : state) {
        const long long n = normalize::set_card_caches(all);
        benchmark::DoNotOptimize(n);
    }
    normalize::set_card_caches(nullptr);
    state.counters["load1"] = load1();
}
BENCHMARK(BM_SetCardCaches)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
