// Card analysis of a card of 300 generated clips, as the batch preflight runs
// it (target inferred, strict copy verdict): cold (empty signature cache, every
// clip probed) and warm (full cache: no probe at all). Five clips in six meet
// the inferred standard, so the verdicts and the copy group are worked out at
// the count a real card has. A card of 200 FLV recordings of 4 to 20 s (the
// same codings) is analysed cold too: its clips' ends are read as well.
#include "engine/core/stat_memo.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/probe/probe.h"

#include "config/run_tool.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <memory>

using namespace ovx;
using namespace ovx::dedup;

namespace {

constexpr int kClips = 300;
constexpr int kFlvClips = 200;
constexpr int kRecordingClips = 40;
constexpr int kTracks = 3;

// 300 files in three track folders: copies of six generated clips of different
// lengths, so every file is probed on its own path. Five of them are coded to
// the standard the analysis infers for the card (Main profile, no B-frames,
// 30 fps on a 1/30 time base, 2 Mbit/s, AAC 44.1 kHz stereo); the sixth is
// High profile with B-frames and fails it. The FLV card: 200 files, the six
// codings 4 to 20 s long in FLV (its clock in milliseconds).
struct Card {
    test::TempDir dir;
    Json tracks = Json::array();
    QStringList files;
    int count;
    // Whether five clips in six meet the standard inferred for the card
    // (an FLV's clock is in milliseconds, not on the standard's 1/30).
    bool meets_standard;

    // `count` 0: the card's usual count for `ext`; `late`: a clock from 2901 s.
    explicit Card(const QString& ext = QStringLiteral("mp4"), int n = 0, bool late = false)
        : count(n > 0 ? n : ext == u"flv" ? kFlvClips : kClips), meets_standard(ext == u"mp4")
    {
        const bool flv = ext != u"mp4";  // recordings of 4 to 20 s
        QStringList sources;
        for (int i = 0; i < 6; ++i) {
            const bool standard = i != 5;
            test::ClipSpec s;
            s.width = 320;
            s.height = 240;
            s.fps = "30";
            s.profile = standard ? "main" : "high";
            s.bframes = standard ? 0 : -1;
            s.duration = flv ? 4.0 + 3.2 * i : 1.0 + 0.25 * i;
            s.container = ext;
            s.extra_args = {"-b:v", "2M", "-minrate", "2M", "-maxrate", "2M", "-bufsize", "1M", "-x264-params",
                            "nal-hrd=cbr"};
            if (!flv)
                s.extra_args << "-video_track_timescale" << "30";
            if (ext == u"wmv") {
                s.vcodec = "wmv2";
                s.acodec = "wmav2";
                s.profile.clear();
                s.bframes = -1;
                s.extra_args = {"-b:v", "2M"};
            }
            if (late)
                s.extra_args << "-output_ts_offset" << "2901";
            sources << test::make_clip(s);
        }
        for (int t = 0; t < kTracks; ++t) {
            Json clips = Json::array();
            for (int i = t; i < count; i += kTracks) {
                const QString rel =
                    QStringLiteral("track%1/clip%2.%3").arg(t).arg(i, 3, 10, QLatin1Char('0')).arg(ext);
                const QString path = dir.file(rel);
                QDir().mkpath(dir.file(QStringLiteral("track%1").arg(t)));
                QFile::copy(sources[i % sources.size()], path);
                files << path;
                clips.push_back(path.toStdString());
            }
            tracks.push_back(Json{{"name", QStringLiteral("track%1").arg(t).toStdString()}, {"clips", clips},
                                  {"enabled", true}});
        }
    }

    // A new modification time on every file: the probe's own memory cache and
    // the card cache both see changed files.
    void touch_all(long long base)
    {
        struct timeval tv[2] = {{static_cast<time_t>(base), 0}, {static_cast<time_t>(base), 0}};
        for (const QString& f : files)
            ::utimes(f.toUtf8().constData(), tv);
        core::detail::clear_stat_memo();
    }
};

Card& card()
{
    static Card c;
    return c;
}

Card& flv_card()
{
    static Card c(QStringLiteral("flv"));
    return c;
}

Card& recording_card(int which)
{
    static Card ts(QStringLiteral("ts"), kRecordingClips);
    static Card avi(QStringLiteral("avi"), kRecordingClips);
    static Card wmv(QStringLiteral("wmv"), kRecordingClips);
    static Card late(QStringLiteral("ts"), kRecordingClips, true);
    Card* cards[] = {&ts, &avi, &wmv, &late};
    return *cards[which];
}

AnalyzeOptions counting(std::atomic<int>& probes)
{
    AnalyzeOptions o;
    o.copy_strict = true;
    o.infer_target = true;
    o.probe = [&probes](const QString& p) {
        ++probes;
        return probe_video(p);
    };
    return o;
}

void report(benchmark::State& state, const Json& result, int probes, const Card& c)
{
    state.counters["clips"] = c.count;
    state.counters["same"] = result["same"].get<int>();
    state.counters["copy"] = c.count - result["copy_dropped"].get<int>();
    state.counters["probes/run"] = double(probes) / double(state.iterations());
    state.counters["clips/s"] = benchmark::Counter(double(c.count) * double(state.iterations()), benchmark::Counter::kIsRate);
    if (c.meets_standard && result["same"] != c.count * 5 / 6)
        state.SkipWithError("the card's clips no longer meet its inferred standard as built");
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void analyse_cold(benchmark::State& state, Card& c, bool against_bare = false)
{
    std::atomic<int> probes{0};
    long long stamp = 1600000000;
    Json last;
    double own = 0.0, bare = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        c.touch_all(stamp += 10);
        if (against_bare) {
            RunSpec rs;
            rs.timeout_ms = 120000;
            rs.low_priority = false;
            const auto t0 = std::chrono::steady_clock::now();
            for (const QString& f : c.files)
                benchmark::DoNotOptimize(
                    run_tool("ffprobe", {"-v", "error", "-show_streams", "-show_format", "-of", "json", f}, rs));
            bare += seconds_since(t0);
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        CardAnalysisRun r = analyze_card_params(c.tracks, Json::object(), counting(probes));
        own += seconds_since(t0);
        benchmark::DoNotOptimize(r);
        last = std::move(r.result);
    }
    report(state, last, probes.load(), c);
    if (against_bare)
        state.counters["x_bare"] = bare > 0 ? own / bare : 0.0;
}

// Argument: 0 MPEG-TS, 1 AVI, 2 WMV, 3 MPEG-TS on a clock from 2901 s.
void BM_AnalysisColdRecordings(benchmark::State& state)
{
    analyse_cold(state, recording_card(int(state.range(0))), true);
}

void BM_AnalysisCold(benchmark::State& state)
{
    analyse_cold(state, card());
}

void BM_AnalysisColdFlv(benchmark::State& state)
{
    analyse_cold(state, flv_card());
}

void BM_AnalysisWarm(benchmark::State& state)
{
    Card& c = card();
    std::atomic<int> probes{0};
    c.touch_all(1700000000);
    const Json cache = analyze_card_params(c.tracks, Json::object(), counting(probes)).cache;
    probes = 0;
    Json last;
    for (auto _ : state) {
        state.PauseTiming();
        core::detail::clear_stat_memo();  // every clip is stamped anew, as on a later run
        state.ResumeTiming();
        CardAnalysisRun r = analyze_card_params(c.tracks, cache, counting(probes));
        benchmark::DoNotOptimize(r);
        last = std::move(r.result);
    }
    report(state, last, probes.load(), c);
    if (probes.load() != 0)
        state.SkipWithError("the warm analysis probed clips");
}

}  // namespace

BENCHMARK(BM_AnalysisCold)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AnalysisColdFlv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AnalysisColdRecordings)->ArgName("folder")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AnalysisWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
