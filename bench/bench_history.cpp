// The combination history as a batch reads it: the output-folder scan of
// 10,000 files, and 10,000 records over 800 clips read back together with the
// round and folder queries (one stat per distinct clip).
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/output_scan.h"
#include "engine/mix_engine/stores/round_queries.h"

#include "support/temp_dirs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

using namespace ovx;
using namespace ovx::mix;

namespace {

struct OutputFolder {
    test::TempDir dir;
    OutputFolder()
    {
        for (int i = 0; i < 10000; ++i) {
            const char* ext = i % 10 == 0 ? ".txt" : i % 3 == 0 ? ".MP4" : ".mp4";
            QFile f(dir.file(QStringLiteral("成片_%1%2").arg(i, 5, 10, QLatin1Char('0')).arg(QLatin1String(ext))));
            f.open(QIODevice::WriteOnly);
        }
    }
};

void BM_ScanOutputDir(benchmark::State& state)
{
    // Static, so the files are made once, outside the timed loop, even when the library calls this
    // function again to settle the iteration count.
    static OutputFolder folder;
    OutputScan s;
    for (auto _ : state) {
        s = scan_output_dir(folder.dir.path());
        benchmark::DoNotOptimize(s);
    }
    state.counters["names"] = double(s.names.size());
    state.counters["videos"] = double(s.n_videos);
    // The .txt files count as names too, hence the full 10,000; the video count is reported but
    // not checked.
    if (!s.ok || s.names.size() != 10000)
        state.SkipWithError("the scan missed entries");
}

// 800 clips in four tracks; 10,000 records of four clips each spread over
// today and nine earlier days, in two output folders and three rounds.
struct History {
    test::TempDir program;
    test::TempDir footage;
    double now = double(QDateTime(QDate(2025, 3, 7), QTime(12, 0)).toSecsSinceEpoch());
    // The clock callback reads `now` through `this`, so moving `now` changes the time the history
    // sees, and the object must stay where it was built. `program` and `now` are declared earlier
    // because members initialise in that order.
    ComboHistory h{program.path(), [this] { return now; }};
    QStringList clips;

    History()
    {
        for (int i = 0; i < 800; ++i)
            clips << footage.write(QStringLiteral("track%1/clip%2.mp4").arg(i % 4).arg(i), "x");
        const double today = now;
        std::vector<PendingCombo> day;
        for (int r = 0; r < 10000; ++r) {
            Combo c;
            const int pick[4] = {r % 200, r / 200 % 200, r * 7 % 200, r * 13 % 200};  // distinct for every r
            // Clip i lies in track i % 4, so pick * 4 + t is always a clip of track t: pick 3 in
            // track 2 gives index 14, track2/clip14.mp4.
            for (int t = 0; t < 4; ++t)
                c << clips[pick[t] * 4 + t];
            day.push_back({c, QStringLiteral("/out/day%1").arg(r % 2), QStringLiteral("out_%1.mp4").arg(r),
                           QStringLiteral("0123456789abcdef"), 1 + r % 3});
            // Each full thousand is written under the current clock, which then steps back one
            // day. The tenth write falls on r = 9999, so nothing is left over.
            if (day.size() == 1000) {
                h.write_combos_disk(day);
                day.clear();
                now -= 86400;
            }
        }
        // Ten steps back have been made by now; the reads must run at the starting time again.
        now = today;
    }
};

void BM_LoadRecordsAndRoundQueries(benchmark::State& state)
{
    static History hist;
    std::size_t n = 0, used = 0, in_dir = 0;
    const Json st = Json{{"round", 2}, {"legacy_round", 1}, {"seed_dirs", {"/out/day1"}}};
    for (auto _ : state) {
        const std::vector<ComboRecord> recs = hist.h.load_combo_records();
        const ComboSet round = round_used_combos(recs, st, QStringLiteral("0123456789abcdef"));
        const ComboSet folder = dir_recorded_combos(recs, QStringLiteral("/out/day0"));
        n = recs.size();
        used = round.size();
        in_dir = folder.size();
        benchmark::DoNotOptimize(round);
    }
    state.counters["records"] = double(n);
    state.counters["round"] = double(used);
    state.counters["folder"] = double(in_dir);
    if (n != 10000)
        state.SkipWithError("records went missing");
}

}  // namespace

BENCHMARK(BM_ScanOutputDir)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadRecordsAndRoundQueries)->Unit(benchmark::kMillisecond)->UseRealTime();
