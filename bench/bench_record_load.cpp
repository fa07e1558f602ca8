// The day's combination records and what they cost a batch and an estimate:
// with 0, 10,000 and 100,000 records of the card in today's day file, a
// 20-output batch (stand-in joins, so only the program's own work counts) the
// first time after the file was written (the day file is parsed then) and
// the next times (only new lines are read), its cost over the batch without
// records, the estimate's today_combo_count cold (a program that has not read
// the file yet) and warm, and the memory the records take.
#include "common/app_files.h"
#include "common/atomic_file.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/worker/mix_worker.h"

#include "support/temp_dirs.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace ovx;
using namespace ovx::mix;

namespace {

constexpr int kTracks = 4;
constexpr int kClipsPerTrack = 200;

double rss_kib()
{
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    return 0;
}

struct World {
    test::TempDir home, footage, outs;
    Json tracks = Json::array();
    QSet<QString> card_clips;
    QString uid = QStringLiteral("bench0000000000000000000000000001");
    QString key = QStringLiteral("0123456789abcdef");
    std::vector<QStringList> clips;

    World()
    {
        set_base_dir(home.path());
        for (int t = 0; t < kTracks; ++t) {
            QStringList list;
            Json jl = Json::array();
            for (int i = 0; i < kClipsPerTrack; ++i) {
                const QString p = footage.write(QStringLiteral("track%1/素材%2.mp4").arg(t).arg(i, 3, 10, QLatin1Char('0')), "x");
                test::set_mtime(p, 1700000000.0);
                list << p;
                jl.push_back(u8(p));
                card_clips.insert(p);
            }
            clips.push_back(list);
            tracks.push_back(Json{{"name", u8(QStringLiteral("T%1").arg(t))},
                                  {"path", u8(footage.file(QStringLiteral("track%1").arg(t)))},
                                  {"clips", jl},
                                  {"count", kClipsPerTrack},
                                  {"tid", u8(QStringLiteral("%1").arg(t + 1, 32, 10, QLatin1Char('0')))}});
        }
    }

    // Today's day file holding n records of the card in `out`, written as
    // the writer writes them (one replacement: a new file to read).
    void write_records(long long n, const QString& out)
    {
        std::string text;
        text.reserve(std::size_t(n) * 420);
        const std::string d = u8(out), k = u8(key);
        for (long long r = 0; r < n; ++r) {
            const int pick[kTracks] = {int(r % 200), int(r / 200 % 200), int(r * 7 % 200), int(r / 40000 % 200)};
            text += "{\"c\": [";
            for (int t = 0; t < kTracks; ++t) {
                if (t)
                    text += ", ";
                text += "[\"" + u8(clips[t][pick[t]]) + "\", 1, 1700000000]";
            }
            text += "], \"d\": \"" + d + "\", \"f\": \"成片_" + std::to_string(r) + ".mp4\", \"k\": \"" + k +
                    "\", \"r\": 1}\n";
        }
        atomic_write(combo_history().day_path(), QByteArray::fromStdString(text));
    }

    RunSeams seams() const
    {
        RunSeams s;
        s.media.join = [](const JoinCall& c) {
            QFile f(c.output_path);
            return f.open(QIODevice::WriteOnly) && f.write("made") == 4;
        };
        s.media.verify = [](const QString& p) { return QFileInfo(p).size() > 0; };
        s.media.learn_heads = [](const QStringList&) {};
        s.media.duration = [](const QString&) { return 0.0; };
        s.media.smoke_test = [](const QString&, double) { return true; };
        s.media.clip_sound = [](const QString&) { return true; };
        s.media.spec_report = [](const QStringList&) { return Json::object(); };
        s.readings.parallel_hint = [] { return std::optional<int>(); };
        s.readings.memory_available = [] { return std::optional<std::uint64_t>(16ULL << 30); };
        s.readings.cpu_percent = [] { return std::optional<double>(5.0); };
        s.readings.disk_free = [](const QString&) { return std::optional<std::uint64_t>(100ULL << 30); };
        return s;
    }

    // One 20-output batch into `out`; its seconds, or a negative number when
    // it made fewer outputs.
    double batch(const QString& out)
    {
        MixWorkerOptions o;
        o.parallel = 3;
        o.batch_tag = QStringLiteral("bench");
        o.dedup_mode = QStringLiteral("final");
        o.card_uid = u8(uid);
        o.round_key = u8(key);
        o.record_use = true;
        // Names of their own, as the card's names are, so that no output
        // meets the name of an earlier batch's.
        o.name_fn = [](const Combo&) -> QString { return QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".mp4"); };
        MixWorker w(tracks, 20, out, o);
        w.set_seams(seams());
        int made = 0;
        QObject::connect(
            &w, &MixWorker::batch_finished, &w, [&](const QStringList& l) { made = int(l.size()); },
            Qt::DirectConnection);
        QElapsedTimer t;
        t.start();
        w.start();
        w.wait();
        const double s = double(t.nsecsElapsed()) / 1e9;
        return made == 20 ? s : -1.0;
    }
};

World& world()
{
    static World w;
    return w;
}

double g_next_batch_at_zero = -1.0;

void BM_BatchAndEstimateWithRecords(benchmark::State& state)
{
    World& w = world();
    const long long n = state.range(0);
    const QString out = w.outs.file(QStringLiteral("records_%1").arg(n));
    const double rss_before = rss_kib();
    w.write_records(n, out);

    // The first batch after the file was written reads it whole.
    const double first = w.batch(out);
    const double rss_after = rss_kib();
    if (first < 0) {
        state.SkipWithError("the first batch fell short");
        return;
    }
    double sum = 0;
    int runs = 0;
    for (auto _ : state) {
        const double s = w.batch(out);
        if (s < 0) {
            state.SkipWithError("a batch fell short");
            return;
        }
        sum += s;
        ++runs;
        state.SetIterationTime(s);
    }
    const double next = runs ? sum / runs : 0.0;
    if (n == 0)
        g_next_batch_at_zero = next;

    // The estimate as the window asks it: warm (this program read the file),
    // and cold (a program that has not: it reads today's file once).
    QElapsedTimer t;
    t.start();
    long long done = 0;
    for (int i = 0; i < 20; ++i)
        done = today_combo_count(w.card_clips, kTracks);
    const double warm_ms = double(t.nsecsElapsed()) / 1e6 / 20;
    ComboHistory cold(w.home.path());
    t.restart();
    const long long done_cold = cold.today_combo_count(w.card_clips, kTracks);
    const double cold_ms = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    cold.today_combo_count(w.card_clips, kTracks);
    const double cold_again_ms = double(t.nsecsElapsed()) / 1e6;
    if (done != done_cold || done < n)
        state.SkipWithError("the estimate miscounted");

    state.counters["records"] = double(n);
    state.counters["first_batch_s"] = first;
    state.counters["next_batch_s"] = next;
    if (g_next_batch_at_zero >= 0)
        state.counters["extra_vs_0_s"] = next - g_next_batch_at_zero;
    state.counters["estimate_ms"] = warm_ms;
    state.counters["estimate_cold_ms"] = cold_ms;
    state.counters["estimate_after_ms"] = cold_again_ms;
    if (n > 0) {
        state.counters["rss_per_record_kB"] = (rss_after - rss_before) * 1.024 / double(n);
        state.counters["index_per_record_kB"] = double(combo_history().index_bytes()) / 1000.0 / double(n);
    }
}

}  // namespace

BENCHMARK(BM_BatchAndEstimateWithRecords)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
