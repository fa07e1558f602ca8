// Joining ten 4-s 720x1280 clips whose probe and key-frame answers are cached
// (as the card analysis leaves them), each measured against the bare ffmpeg
// run it is built on:
//   copy   the stream-copy join end to end (attempt, list, join, output probe,
//          checks, scratch removal) against "ffmpeg -f concat -safe 0 -i list
//          -c copy" of the same list;
//   encode the normalising re-encode join end to end against its own final
//          ffmpeg command run bare.
// "ratio" is join time over bare time, summed over the iterations.
#include "config/encoder.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/join/join_plan.h"
#include "engine/normalize/fps_target.h"
#include "platform/process.h"
#include "support/clip_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

using namespace ovx;

namespace {

constexpr int kClips = 10;

struct Fixture {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/ovx-bench-join-XXXXXX")};
    QStringList clips;
    QString list;
    QString ffmpeg;
    QStringList encode_args;  // the re-encode join's own final command, without the program
};

QStringList capture_encode_args(const Fixture& f);

const Fixture& fixture()
{
    static Fixture f = [] {
        Fixture x;
        test::ClipSpec s;
        s.width = 720;
        s.height = 1280;
        s.fps = "30";
        s.duration = 4.0;
        s.extra_args = {"-vf", "noise=alls=30:allf=t+u", "-b:v", "1500k", "-minrate", "1500k", "-maxrate", "1500k",
                        "-bufsize", "750k", "-x264-params", "nal-hrd=cbr"};
        const QString src = test::make_clip(s);
        for (int i = 0; i < kClips; ++i) {
            const QString p = x.dir.filePath(QStringLiteral("clip_%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
            QFile::copy(src, p);
            x.clips << p;
        }
        Json probes = Json::array();
        for (const QString& c : x.clips) {
            probes.push_back(dedup::probe_video(c));
            dedup::first_frame_is_key(c);
        }
        x.list = x.dir.filePath(QStringLiteral("list.txt"));
        QFile lf(x.list);
        lf.open(QIODevice::WriteOnly);
        lf.write(mix::_concat_list_text(x.clips, probes, normalize::target_output_fps(probes)));
        lf.close();
        x.ffmpeg = platform::find_program(QStringLiteral("ffmpeg"));
        set_force_encoder(QStringLiteral("libx264"));  // the encoder choice is cached in a batch too
        x.encode_args = capture_encode_args(x);
        return x;
    }();
    return f;
}

// One re-encode join through a logging stand-in for ffmpeg; its last run is
// the final encode (no bit-rate pass follows at this rate).
QStringList capture_encode_args(const Fixture& f)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ovx-bench-home-XXXXXX"));
    QDir().mkpath(home.filePath("ffmpeg"));
    const QString script = home.filePath("ffmpeg/ffmpeg");
    const QString log = home.filePath("calls.log");
    QFile sf(script);
    sf.open(QIODevice::WriteOnly);
    sf.write(QStringLiteral("#!/bin/sh\n: > '%1'\nfor a in \"$@\"; do printf '%s\\037' \"$a\" >> '%1'; done\nexec '%2' \"$@\"\n")
                 .arg(log, f.ffmpeg)
                 .toUtf8());
    sf.close();
    sf.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("VELMOR_HOME", home.path().toUtf8());
    reset_tool_location_for_tests();
    const bool ok = mix::_concat_videos(f.clips, f.dir.filePath("capture.mp4"), Json(), Json(), {}, true);
    qunsetenv("VELMOR_HOME");
    reset_tool_location_for_tests();
    QFile lf(log);
    lf.open(QIODevice::ReadOnly);
    QStringList args = QString::fromUtf8(lf.readAll()).split(QChar(0x1f));
    args.removeLast();
    if (!ok || args.isEmpty())
        throw std::runtime_error("the re-encode join did not run");
    return args;
}

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void bare_run(const QString& ffmpeg, const QStringList& args, benchmark::State& state)
{
    RunSpec rs;
    rs.timeout_ms = 900000;
    if (!run_tool(ffmpeg, args, rs).ok())
        state.SkipWithError("the bare ffmpeg run failed");
}

void report(benchmark::State& state, double join_ms, double bare_ms)
{
    const double n = double(state.iterations());
    state.counters["join_ms"] = join_ms / n;
    state.counters["bare_ms"] = bare_ms / n;
    state.counters["ratio"] = bare_ms > 0 ? join_ms / bare_ms : 0.0;
}

void BM_CopyJoin(benchmark::State& state)
{
    const Fixture& f = fixture();
    const QString out = f.dir.filePath("copy_join.mp4");
    const QString bare_out = f.dir.filePath("copy_bare.mp4");
    double join_ms = 0, bare_ms = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!mix::_concat_videos(f.clips, out))
            state.SkipWithError("the copy join failed");
        join_ms += ms_since(t0);
        t0 = std::chrono::steady_clock::now();
        bare_run(f.ffmpeg, {"-y", "-f", "concat", "-safe", "0", "-i", f.list, "-c", "copy", bare_out}, state);
        bare_ms += ms_since(t0);
    }
    report(state, join_ms, bare_ms);
}

void BM_EncodeJoin(benchmark::State& state)
{
    const Fixture& f = fixture();
    const QString out = f.dir.filePath("encode_join.mp4");
    double join_ms = 0, bare_ms = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!mix::_concat_videos(f.clips, out, Json(), Json(), {}, true))
            state.SkipWithError("the re-encode join failed");
        join_ms += ms_since(t0);
        t0 = std::chrono::steady_clock::now();
        bare_run(f.ffmpeg, f.encode_args, state);
        bare_ms += ms_since(t0);
    }
    report(state, join_ms, bare_ms);
}

}  // namespace

BENCHMARK(BM_CopyJoin)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_EncodeJoin)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
