// A card's whole batch through the mix worker: 3 tracks of 8 clips (4-s
// 720x1280, one parameter set), 20 outputs, against the same joins run as
// bare ffmpeg commands.
//   reencode  "final" mode with the default variation, 3 jobs: the batch end
//             to end against the final ffmpeg command of every output (as the
//             joins ran it, taken down by a logging stand-in for ffmpeg) run
//             bare, 3 at a time. "ratio" is the worker's outputs per minute
//             over the bare ones (goal >= 0.9).
//   copy      stream-copy mode, 1 job: one output end to end (join, check,
//             publish, record) against "ffmpeg -f concat -safe 0 -i list -c
//             copy" of its clips. "ratio" is worker time over bare time per
//             output (goal <= 2).
#include "config/encoder.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "platform/process.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using namespace ovx;
using namespace std::chrono;

namespace {

constexpr int kOutputs = 20;
constexpr int kJobs = 3;

double ms_since(steady_clock::time_point t0)
{
    return duration<double, std::milli>(steady_clock::now() - t0).count();
}

struct Fixture {
    test::ScopedBaseDir base;  // the stores write into a folder of the bench's own
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/ovx-bench-run-XXXXXX")};
    Json tracks = Json::array();
    QString ffmpeg;
    QString home;  // tool folder holding the logging stand-in
    QString log_dir;
};

const Fixture& fixture()
{
    static Fixture& f = *[] {
        auto* px = new Fixture;  // kept to the end of the program
        Fixture& x = *px;
        for (int t = 0; t < 3; ++t) {
            test::ClipSpec s;
            s.width = 720;
            s.height = 1280;
            s.fps = "30";
            s.duration = 4.0;
            s.profile = "main";
            s.bframes = 0;
            s.extra_args = {"-vf", QStringLiteral("noise=alls=30:allf=t+u,hue=h=%1").arg(t * 120), "-b:v", "1500k",
                            "-minrate", "1500k", "-maxrate", "1500k", "-bufsize", "750k", "-x264-params",
                            "nal-hrd=cbr", "-video_track_timescale", "30"};
            const QString src = test::make_clip(s);
            const QString letter(QChar('a' + t));
            QDir().mkpath(x.dir.filePath(letter));
            Json clips = Json::array();
            for (int n = 1; n <= 8; ++n) {
                const QString p = x.dir.filePath(QStringLiteral("%1/%1%2.mp4").arg(letter).arg(n));
                QFile::copy(src, p);
                clips.push_back(u8(p));
            }
            x.tracks.push_back(Json{{"name", u8(letter.toUpper())},
                                    {"path", u8(x.dir.filePath(letter))},
                                    {"clips", clips},
                                    {"count", 8},
                                    {"tid", u8(QUuid::createUuid().toString(QUuid::Id128))}});
        }
        x.ffmpeg = platform::find_program(QStringLiteral("ffmpeg"));
        // The stand-in writes every call's arguments to a file of its own.
        x.home = x.dir.filePath("home");
        x.log_dir = x.dir.filePath("calls");
        QDir().mkpath(x.home + "/ffmpeg");
        QDir().mkpath(x.log_dir);
        const QString script = x.home + "/ffmpeg/ffmpeg";
        QFile sf(script);
        sf.open(QIODevice::WriteOnly);
        sf.write(QStringLiteral("#!/bin/sh\nlog='%1'/call.$$\nfor a in \"$@\"; do printf '%s\\037' \"$a\" >> \"$log\"; done\n"
                                "exec '%2' \"$@\"\n")
                     .arg(x.log_dir, x.ffmpeg)
                     .toUtf8());
        sf.close();
        sf.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::link(platform::find_program(QStringLiteral("ffprobe")), x.home + "/ffmpeg/ffprobe");
        set_force_encoder(QStringLiteral("libx264"));  // the same encoder for the worker and the bare runs
        return px;
    }();
    return f;
}

struct BatchRun {
    QStringList results;
    double total_ms = 0;  // start to end of the thread
    double pass_ms = 0;   // first pass status to the last booked output
    long long parallel_end = 0;
    std::vector<QStringList> joins;  // each output's clips
};

BatchRun run_batch(const Fixture& f, const QString& mode, long long jobs, const QString& out)
{
    mix::MixWorkerOptions o;
    o.card_uid = u8(QUuid::createUuid().toString(QUuid::Id128));
    o.dedup_mode = mode;
    o.record_use = true;
    o.batch_tag = "bench";
    o.round_key = u8(QUuid::createUuid().toString(QUuid::Id128));
    o.parallel = jobs;
    o.dedup_params = mode == "final" ? Json{{"final", dedup::DEFAULT_PARAMS()}} : Json();
    mix::MixWorker w(f.tracks, kOutputs, out, std::move(o));

    BatchRun r;
    std::mutex mu;
    mix::RunSeams seams;
    seams.media.join = [&](const mix::JoinCall& c) {
        {
            std::lock_guard lk(mu);
            r.joins.push_back(c.clips);
        }
        return mix::concat_videos(c.clips, c.output_path, c.dedup_params, c.bgm, c.on_bad_file, false, c.allow_prep,
                                  c.out_bitrate, c.ov_used);
    };
    w.set_seams(seams);
    steady_clock::time_point pass_start{}, last_booked{};
    QObject::connect(
        &w, &mix::MixWorker::status, &w,
        [&](const QString& s) {
            if (s.startsWith(QStringLiteral("并行 ")) && pass_start == steady_clock::time_point{})
                pass_start = steady_clock::now();
        },
        Qt::DirectConnection);
    QObject::connect(
        &w, &mix::MixWorker::progress, &w, [&](int, int) { last_booked = steady_clock::now(); },
        Qt::DirectConnection);
    QObject::connect(
        &w, &mix::MixWorker::batch_finished, &w, [&](const QStringList& l) { r.results = l; }, Qt::DirectConnection);

    const auto t0 = steady_clock::now();
    w.start();
    w.wait();
    r.total_ms = ms_since(t0);
    r.pass_ms = duration<double, std::milli>(last_booked - pass_start).count();
    r.parallel_end = w.cur_parallel();
    return r;
}

// Runs every command, `jobs` at a time; false when one failed.
bool run_parallel(const QString& program, const std::vector<QStringList>& commands, int jobs)
{
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t)
        threads.emplace_back([&] {
            for (std::size_t i; (i = next++) < commands.size();) {
                RunSpec rs;
                rs.timeout_ms = 900000;
                if (!run_tool(program, commands[i], rs).ok())
                    ok = false;
            }
        });
    for (std::thread& t : threads)
        t.join();
    return ok;
}

// The final command of every output, as the joins ran it (the last call that
// wrote into an output's stage folder), now writing into `into`.
std::vector<QStringList> final_commands(const Fixture& f, const QString& into)
{
    std::map<QString, QStringList> last_by_output;  // stage output -> its last call
    QDir logs(f.log_dir);
    QFileInfoList calls = logs.entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& fi : calls) {
        QFile lf(fi.filePath());
        lf.open(QIODevice::ReadOnly);
        QStringList args = QString::fromUtf8(lf.readAll()).split(QChar(0x1f));
        args.removeLast();
        if (!args.isEmpty() && args.last().contains(QStringLiteral("/.ovx-stage-")))
            last_by_output[args.last()] = args;
    }
    std::vector<QStringList> out;
    int n = 0;
    for (auto& [stage_out, args] : last_by_output) {
        args.last() = QDir(into).filePath(QStringLiteral("bare_%1.mp4").arg(n++));
        args.prepend(QStringLiteral("-y"));
        out.push_back(args);
    }
    return out;
}

void BM_RunReencode(benchmark::State& state)
{
    const Fixture& f = fixture();
    double worker_ms = 0, bare_ms = 0;
    long long worker_outputs = 0, bare_outputs = 0, parallel_end = 0;
    int it = 0;
    for (auto _ : state) {
        QDir(f.log_dir).removeRecursively();
        QDir().mkpath(f.log_dir);
        qputenv("VELMOR_HOME", f.home.toUtf8());
        reset_tool_location_for_tests();
        const QString out = f.dir.filePath(QStringLiteral("final_%1").arg(it));
        const BatchRun r = run_batch(f, QStringLiteral("final"), kJobs, out);
        qunsetenv("VELMOR_HOME");
        reset_tool_location_for_tests();
        worker_ms += r.total_ms;
        worker_outputs += r.results.size();
        parallel_end = r.parallel_end;

        const QString bare = f.dir.filePath(QStringLiteral("bare_%1").arg(it++));
        QDir().mkpath(bare);
        const std::vector<QStringList> cmds = final_commands(f, bare);
        const auto t0 = steady_clock::now();
        if (cmds.empty() || !run_parallel(f.ffmpeg, cmds, kJobs))
            state.SkipWithError("the bare ffmpeg runs failed");
        bare_ms += ms_since(t0);
        bare_outputs += static_cast<long long>(cmds.size());
    }
    const double worker_per_min = worker_ms > 0 ? double(worker_outputs) * 60000.0 / worker_ms : 0;
    const double bare_per_min = bare_ms > 0 ? double(bare_outputs) * 60000.0 / bare_ms : 0;
    state.counters["outputs"] = double(worker_outputs) / double(state.iterations());
    state.counters["worker_per_min"] = worker_per_min;
    state.counters["bare_per_min"] = bare_per_min;
    state.counters["ratio"] = bare_per_min > 0 ? worker_per_min / bare_per_min : 0;
    state.counters["jobs_at_end"] = double(parallel_end);
}

void BM_RunCopyJoin(benchmark::State& state)
{
    const Fixture& f = fixture();
    // A first batch probes the clips; the measured ones find them cached, as
    // a card's later batches do.
    run_batch(f, QStringLiteral("direct"), 1, f.dir.filePath("copy_warm"));
    double worker_ms = 0, bare_ms = 0;
    long long worker_outputs = 0, bare_outputs = 0;
    int it = 0;
    for (auto _ : state) {
        const QString out = f.dir.filePath(QStringLiteral("copy_%1").arg(it));
        const BatchRun r = run_batch(f, QStringLiteral("direct"), 1, out);
        worker_ms += r.pass_ms;
        worker_outputs += r.results.size();
        if (r.results.size() != kOutputs)
            state.SkipWithError("the copy-join batch fell short");

        const QString bare = f.dir.filePath(QStringLiteral("copy_bare_%1").arg(it++));
        QDir().mkpath(bare);
        std::vector<QStringList> cmds;
        for (const QStringList& clips : r.joins) {
            const QString list = QDir(bare).filePath(QStringLiteral("list_%1.txt").arg(cmds.size()));
            QFile lf(list);
            lf.open(QIODevice::WriteOnly);
            for (const QString& c : clips)
                lf.write(QStringLiteral("file '%1'\n").arg(c).toUtf8());
            lf.close();
            cmds.push_back({"-y", "-f", "concat", "-safe", "0", "-i", list, "-c", "copy",
                            QDir(bare).filePath(QStringLiteral("out_%1.mp4").arg(cmds.size()))});
        }
        const auto t0 = steady_clock::now();
        if (!run_parallel(f.ffmpeg, cmds, 1))
            state.SkipWithError("the bare ffmpeg runs failed");
        bare_ms += ms_since(t0);
        bare_outputs += static_cast<long long>(cmds.size());
    }
    const double worker_per = worker_outputs > 0 ? worker_ms / double(worker_outputs) : 0;
    const double bare_per = bare_outputs > 0 ? bare_ms / double(bare_outputs) : 0;
    state.counters["worker_ms_per_output"] = worker_per;
    state.counters["bare_ms_per_output"] = bare_per;
    state.counters["ratio"] = bare_per > 0 ? worker_per / bare_per : 0;
}

}  // namespace

BENCHMARK(BM_RunReencode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RunCopyJoin)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
