// A card's whole batch through the mix worker against the same work done by
// bare ffmpeg commands, side by side in one run: 3 tracks of 8 clips (4-s
// 540x960, one parameter set), 20 outputs, 3 jobs on both sides, the load
// guard live (it counts the processor time of everything but this program).
//   copy      stream-copy batch end to end (the worker thread's start to its
//             end: preflight, joins, checks, publication, records, the
//             batch's end) against "ffmpeg -f concat -safe 0 -i list -c copy"
//             of the same combinations. ratio = worker time / bare time
//             (goal <= 1.5).
//   compress  "direct" with compress (a plain re-encode to one format): the
//             batch's outputs per minute over those of the final ffmpeg
//             command of every output (as the joins ran it, taken down by a
//             logging stand-in for ffmpeg) run bare. ratio (goal >= 0.9).
//   final     "final" with the default variation, the same way (goal >= 0.8).
//   records   a copy batch watched from outside: the longest time from an
//             output's appearance under its final name to its record in the
//             day file, and to its clips' uses in mix_used.json.
// Every batch prints jobs_at_end: the job count the load guard held at its end,
// and where its time went (Phases::put): the set-up before the first join, the
// mean output's steps (its join, its check, its publication and records), how
// many joins ran at once, the batch's end; beside them the bare side's mean
// command and how many ran at once (bare_cmd_ms, bare_jobs).
#include "batch_bench.h"
#include "common/app_files.h"
#include "config/encoder.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/verify.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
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
    std::unique_ptr<bench::LoggingFfmpeg> tool;  // the logging stand-in
};

const Fixture& fixture()
{
    static Fixture& f = *[] {
        auto* px = new Fixture;  // kept to the end of the program
        Fixture& x = *px;
        for (int t = 0; t < 3; ++t) {
            const QString src = test::make_clip(bench::batch_clip(540, 960, 1500, t * 120));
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
        // The stand-in writes every call's arguments to a file of its own, and
        // the call's start and end to another (the batch's own encode times,
        // beside the bare commands').
        x.tool = std::make_unique<bench::LoggingFfmpeg>(x.dir.filePath("tool"));
        set_force_encoder(QStringLiteral("libx264"));  // the same encoder for the worker and the bare runs
        return px;
    }();
    return f;
}

struct BatchRun {
    QStringList results;
    double total_ms = 0;  // start to end of the thread
    double pre_ms = 0;    // start to the first pass (preflight, set-up)
    double end_ms = 0;    // the last booked output to the end of the thread (the batch's end)
    double join_ms = 0;   // the joins' own times, summed over the outputs
    double verify_ms = 0; // the outputs' checks, summed
    double first_join_ms = 0;  // start to the first join's start
    long long readings = 0, high_readings = 0;  // the guard's processor readings, those above 90 %
    // Per output, summed ms since the start: its job's start (its naming),
    // its join's start and end, its check's start and end, its booking. The
    // sums' differences over the outputs are the mean times of the steps
    // between, whatever order the outputs ended in.
    double job_at = 0, join_at = 0, joined_at = 0, verify_at = 0, verified_at = 0, booked_at = 0;
    long long parallel_end = 0;
    std::vector<QStringList> joins;  // each output's clips
    QString card_uid;
};

struct Mode {
    QString dedup;
    bool compress = false;
    int outputs = kOutputs;
};

BatchRun run_batch(const Fixture& f, const Mode& mode, const QString& out)
{
    mix::MixWorkerOptions o;
    o.card_uid = u8(QUuid::createUuid().toString(QUuid::Id128));
    o.dedup_mode = mode.dedup;
    o.compress = mode.compress;
    o.record_use = true;
    o.batch_tag = "bench";
    o.round_key = u8(QUuid::createUuid().toString(QUuid::Id128));
    o.parallel = kJobs;
    o.dedup_params = mode.dedup == "final" ? Json{{"final", dedup::DEFAULT_PARAMS()}} : Json();
    BatchRun r;
    std::mutex mu;
    const auto t0 = steady_clock::now();
    // The generator names combinations too: before the first pass, and in a
    // refill round (these batches have none).
    std::atomic<bool> passing{false};
    o.name_fn = [&](const mix::Combo&) {
        if (passing.load()) {
            std::lock_guard lk(mu);
            r.job_at += ms_since(t0);
        }
        return QString();  // the batch's own name
    };
    r.card_uid = QString::fromStdString(o.card_uid.get<std::string>());
    mix::MixWorker w(f.tracks, mode.outputs, out, std::move(o));

    mix::RunSeams seams;
    // The real tools, timed: where a batch's time goes besides the encodes.
    seams.media.join = [&](const mix::JoinCall& c) {
        const auto j0 = steady_clock::now();
        {
            std::lock_guard lk(mu);
            r.joins.push_back(c.clips);
            if (r.first_join_ms == 0)
                r.first_join_ms = duration<double, std::milli>(j0 - t0).count();
            r.join_at += duration<double, std::milli>(j0 - t0).count();
        }
        const bool ok = mix::concat_videos(c.clips, c.output_path, c.dedup_params, c.bgm, c.on_bad_file, false,
                                           c.allow_prep, c.out_bitrate, c.ov_used);
        std::lock_guard lk(mu);
        r.join_ms += ms_since(j0);
        r.joined_at += ms_since(t0);
        return ok;
    };
    seams.media.verify_output = [&](const QString& path, const QString& head_clip) {
        const auto v0 = steady_clock::now();
        const bool ok = dedup::verify_video(path, 5000, 0.1, 0.3, head_clip);
        std::lock_guard lk(mu);
        r.verify_ms += ms_since(v0);
        r.verify_at += duration<double, std::milli>(v0 - t0).count();
        r.verified_at += ms_since(t0);
        return ok;
    };
    seams.readings.cpu_percent = [&, load = std::make_shared<platform::OthersLoad>()] {
        const std::optional<double> v = load->read();
        std::lock_guard lk(mu);
        ++r.readings;
        if (v && *v > 90.0)
            ++r.high_readings;
        return v;
    };
    w.set_seams(seams);
    QObject::connect(
        &w, &mix::MixWorker::batch_finished, &w, [&](const QStringList& l) { r.results = l; }, Qt::DirectConnection);
    steady_clock::time_point first_pass{}, last_booked{};
    QObject::connect(
        &w, &mix::MixWorker::status, &w,
        [&](const QString& s) {
            if (s.startsWith(QStringLiteral("并行 ")) && first_pass == steady_clock::time_point{}) {
                first_pass = steady_clock::now();
                passing = true;
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        &w, &mix::MixWorker::progress, &w,
        [&](int, int) {
            last_booked = steady_clock::now();
            std::lock_guard lk(mu);
            r.booked_at += ms_since(t0);
        },
        Qt::DirectConnection);

    w.start();
    w.wait();
    const auto t1 = steady_clock::now();
    r.total_ms = duration<double, std::milli>(t1 - t0).count();
    r.pre_ms = duration<double, std::milli>(first_pass - t0).count();
    r.end_ms = duration<double, std::milli>(t1 - last_booked).count();
    r.parallel_end = w.cur_parallel();
    return r;
}

// The batches' steps summed over a benchmark's iterations.
struct Phases {
    BatchRun sum;
    long long outputs = 0;
    int batches = 0;

    void add(const BatchRun& r)
    {
        BatchRun& s = sum;
        s.total_ms += r.total_ms;
        s.pre_ms += r.pre_ms;
        s.end_ms += r.end_ms;
        s.join_ms += r.join_ms;
        s.verify_ms += r.verify_ms;
        s.first_join_ms += r.first_join_ms;
        s.readings += r.readings;
        s.high_readings += r.high_readings;
        s.job_at += r.job_at;
        s.join_at += r.join_at;
        s.joined_at += r.joined_at;
        s.verify_at += r.verify_at;
        s.verified_at += r.verified_at;
        s.booked_at += r.booked_at;
        s.parallel_end = r.parallel_end;
        outputs += r.results.size();
        ++batches;
    }

    // Per batch: the set-up before the first pass and before the first join,
    // the end after the last booking, the guard's readings (all, above 90 %),
    // its jobs at the end. Per output (ms): the job's start to its join
    // (naming, stage folder, music), the join, the wait before the check,
    // the check, the check's end to the booking (publication, records); and
    // how many joins ran at once on the average.
    void put(benchmark::State& state) const
    {
        const double b = std::max(1, batches), o = double(std::max(1LL, outputs));
        state.counters["pre_ms"] = sum.pre_ms / b;
        state.counters["first_join_ms"] = sum.first_join_ms / b;
        state.counters["end_ms"] = sum.end_ms / b;
        state.counters["reads"] = double(sum.readings) / b;
        state.counters["high_reads"] = double(sum.high_readings) / b;
        state.counters["jobs_at_end"] = double(sum.parallel_end);
        state.counters["o_stage_ms"] = (sum.join_at - sum.job_at) / o;
        state.counters["o_join_ms"] = sum.join_ms / o;
        state.counters["o_wait_ms"] = (sum.verify_at - sum.joined_at) / o;
        state.counters["o_check_ms"] = sum.verify_ms / o;
        state.counters["o_book_ms"] = (sum.booked_at - sum.verified_at) / o;
        state.counters["worker_jobs"] = sum.total_ms > 0 ? sum.join_ms / sum.total_ms : 0;
    }
};

// The worker's outputs per minute against the bare final commands', 3 at a time.
void encode_side_by_side(benchmark::State& state, const Mode& mode)
{
    const Fixture& f = fixture();
    double bare_ms = 0, bare_busy_ms = 0, encode_ms = 0;
    long long bare_outputs = 0, encodes = 0;
    Phases ph;
    int it = 0;
    for (auto _ : state) {
        f.tool->clear();
        qputenv("VELMOR_HOME", f.tool->home.toUtf8());
        reset_tool_location_for_tests();
        const QString out = f.dir.filePath(QStringLiteral("%1_%2").arg(mode.dedup).arg(it));
        const BatchRun r = run_batch(f, mode, out);
        qunsetenv("VELMOR_HOME");
        reset_tool_location_for_tests();
        ph.add(r);

        const QString bare = f.dir.filePath(QStringLiteral("%1_bare_%2").arg(mode.dedup).arg(it++));
        QDir().mkpath(bare);
        const std::vector<QStringList> cmds = f.tool->final_commands(bare, &encode_ms, &encodes);
        const auto t0 = steady_clock::now();
        if (cmds.empty() || !bench::run_parallel(f.ffmpeg, cmds, kJobs, &bare_busy_ms))
            state.SkipWithError("the bare ffmpeg runs failed");
        bare_ms += ms_since(t0);
        bare_outputs += static_cast<long long>(cmds.size());
    }
    ph.put(state);
    // The bare side's mean command and how many ran at once, beside the
    // worker's mean join and its joins at once.
    state.counters["bare_cmd_ms"] = bare_outputs > 0 ? bare_busy_ms / double(bare_outputs) : 0;
    state.counters["o_encode_ms"] = encodes > 0 ? encode_ms / double(encodes) : 0;  // the join's ffmpeg runs
    state.counters["bare_jobs"] = bare_ms > 0 ? bare_busy_ms / bare_ms : 0;
    const double worker_ms = ph.sum.total_ms;
    const double worker_per_min = worker_ms > 0 ? double(ph.outputs) * 60000.0 / worker_ms : 0;
    const double bare_per_min = bare_ms > 0 ? double(bare_outputs) * 60000.0 / bare_ms : 0;
    state.counters["outputs"] = double(ph.outputs) / double(state.iterations());
    state.counters["worker_per_min"] = worker_per_min;
    state.counters["bare_per_min"] = bare_per_min;
    state.counters["ratio"] = bare_per_min > 0 ? worker_per_min / bare_per_min : 0;
}

void BM_RunCompress(benchmark::State& state)
{
    encode_side_by_side(state, {QStringLiteral("direct"), true});
}

void BM_RunFinal(benchmark::State& state)
{
    encode_side_by_side(state, {QStringLiteral("final"), false});
}

void BM_RunCopyJoin(benchmark::State& state)
{
    const Fixture& f = fixture();
    // A first batch probes the clips; the measured ones find them cached, as
    // a card's later batches do.
    run_batch(f, {QStringLiteral("direct")}, f.dir.filePath("copy_warm"));
    double bare_ms = 0, bare_busy_ms = 0;
    Phases ph;
    int it = 0;
    for (auto _ : state) {
        const QString out = f.dir.filePath(QStringLiteral("copy_%1").arg(it));
        const BatchRun r = run_batch(f, {QStringLiteral("direct")}, out);
        ph.add(r);
        if (r.results.size() != kOutputs)
            state.SkipWithError("the copy-join batch fell short");

        const QString bare = f.dir.filePath(QStringLiteral("copy_bare_%1").arg(it++));
        const double ms = bench::bare_concat_copy(f.ffmpeg, r.joins, bare, kJobs, &bare_busy_ms);
        if (ms < 0)
            state.SkipWithError("the bare ffmpeg runs failed");
        bare_ms += std::max(0.0, ms);
    }
    const double n = double(state.iterations());
    ph.put(state);
    state.counters["bare_cmd_ms"] = bare_busy_ms / (n * kOutputs);
    state.counters["bare_jobs"] = bare_ms > 0 ? bare_busy_ms / bare_ms : 0;
    state.counters["worker_ms"] = ph.sum.total_ms / n;
    state.counters["bare_ms"] = bare_ms / n;
    state.counters["ratio"] = bare_ms > 0 ? ph.sum.total_ms / bare_ms : 0;
}

// Watches an output folder, the day file and mix_used.json from outside while
// a copy batch runs: when each output appeared, when its record did, and when
// the file's use total reached the uses of that many outputs.
void BM_RunRecordsWait(benchmark::State& state)
{
    const Fixture& f = fixture();
    double worst_record = 0, worst_uses = 0;
    int it = 0;
    for (auto _ : state) {
        const QString out = f.dir.filePath(QStringLiteral("watched_%1").arg(it++));
        const QString day = mix::combo_history().day_path();
        const QString used = base_dir() + QStringLiteral("/mix_used.json");
        std::atomic<bool> done{false};
        std::map<QString, double> seen, recorded;  // output name -> ms since start
        std::vector<double> uses_at;                // when the total reached 3, 6, 9, … uses
        QString uid;
        std::mutex uid_mu;
        const auto t0 = steady_clock::now();
        std::thread watcher([&] {
            qint64 day_read = QFileInfo(day).size();
            QByteArray partial;
            QDateTime used_stamp;
            while (!done.load()) {
                const double now = ms_since(t0);
                for (const QString& name : QDir(out).entryList({"*.mp4"}, QDir::Files))
                    seen.try_emplace(name, now);
                QFile d(day);
                if (d.open(QIODevice::ReadOnly) && d.size() > day_read) {
                    d.seek(day_read);
                    partial += d.readAll();
                    day_read = d.pos();
                    qsizetype nl;
                    while ((nl = partial.indexOf('\n')) >= 0) {
                        const Json rec = Json::parse(partial.left(nl).toStdString(), nullptr, false);
                        partial.remove(0, nl + 1);
                        if (rec.is_object() && rec.value("d", std::string()) == u8(out))
                            recorded.try_emplace(QString::fromStdString(rec.value("f", std::string())), now);
                    }
                }
                const QFileInfo ui(used);
                if (ui.exists() && ui.lastModified() != used_stamp) {
                    used_stamp = ui.lastModified();
                    QString card;
                    {
                        std::lock_guard lk(uid_mu);
                        card = uid;
                    }
                    QFile uf(used);
                    if (!card.isEmpty() && uf.open(QIODevice::ReadOnly)) {
                        const Json j = Json::parse(uf.readAll().toStdString(), nullptr, false);
                        long long total = 0;
                        // Named, not chained: items() of a temporary would outlive it.
                        const Json scopes = j.is_object() ? j.value("scopes", Json::object()) : Json::object();
                        const Json tracks =
                            scopes.is_object() ? scopes.value(u8(card), Json::object()) : Json::object();
                        for (const auto& [tid, clips] : tracks.items())
                            if (clips.is_object())
                                for (const auto& [clip, rec] : clips.items())
                                    if (rec.is_object())
                                        total += rec.value("n", 0LL);
                        while (static_cast<long long>(uses_at.size() + 1) * 3 <= total)
                            uses_at.push_back(now);
                    }
                }
                std::this_thread::sleep_for(milliseconds(2));
            }
        });
        {
            mix::MixWorkerOptions o;
            o.card_uid = u8(QUuid::createUuid().toString(QUuid::Id128));
            {
                std::lock_guard lk(uid_mu);
                uid = QString::fromStdString(o.card_uid.get<std::string>());
            }
            o.dedup_mode = "direct";
            o.record_use = true;
            o.batch_tag = "watched";
            o.round_key = u8(QUuid::createUuid().toString(QUuid::Id128));
            o.parallel = kJobs;
            mix::MixWorker w(f.tracks, kOutputs, out, std::move(o));
            w.start();
            w.wait();
        }
        std::this_thread::sleep_for(milliseconds(1500));  // the last uses reach the file
        done = true;
        watcher.join();
        std::vector<double> appeared;
        for (const auto& [name, at] : seen) {
            appeared.push_back(at);
            const auto rec = recorded.find(name);
            worst_record = std::max(worst_record, rec == recorded.end() ? 1e9 : rec->second - at);
        }
        std::sort(appeared.begin(), appeared.end());
        for (std::size_t k = 0; k < appeared.size(); ++k)
            worst_uses = std::max(worst_uses, k < uses_at.size() ? uses_at[k] - appeared[k] : 1e9);
        if (appeared.size() != std::size_t(kOutputs))
            state.SkipWithError("the watched batch fell short");
    }
    state.counters["worst_record_ms"] = worst_record;
    state.counters["worst_uses_ms"] = worst_uses;
}

}  // namespace

BENCHMARK(BM_RunCopyJoin)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_RunCompress)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RunFinal)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RunRecordsWait)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
