// The diagnostics sections' hot paths.
//
// BM_CombosText: the combinations report over 14 day files of 50,000 records
//   each (counter bare_ms: reading the same files line by line with a bare
//   json_parse of every line). Target: ratio <= 1.3.
// BM_StoreNames: the names and folders the package's name scrubber takes from
//   the stores, over the same day files (counter bare_ms as above). Target:
//   ratio <= 0.3.
// BM_StripNames: stripping names and paths from 10,000 run-log lines.
//   Target: <= 100 ms.
#include "common/app_files.h"
#include "common/json.h"
#include "engine/mix_engine/stores/rounds.h"
#include "modules/diag/sections/combos.h"
#include "modules/diag/sections/log_lines.h"
#include "modules/diag/sections/sections.h"
#include "modules/diag/sections/store_names.h"
#include "support/temp_dirs.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <memory>

using namespace ovx;

namespace {

// With kFiles this gives 14 x 50,000 = 700,000 records, a total that BM_CombosText looks for as
// literal text in the report. Changing either constant means changing that text too.
constexpr int kFiles = 14;
constexpr int kRecords = 50000;

// Owns the temporary folder for as long as the paths are in use. The unique_ptr makes the struct
// move-only, and moving it leaves the TempDir object where it is, so the stored paths stay valid.
struct DayFiles {
    std::unique_ptr<test::TempDir> dir;
    diag::DiagSnapshot snap;
    QStringList paths;
};

// Five cards, each with its own source folder and output root; the day files'
// records come from their batches (by key and folder), a tenth from elsewhere.
const DayFiles& day_files()
{
    // Built on the first call and shared by the benchmarks that follow. They call it ahead of
    // their loops, so writing the files is never timed. The base folder and the store seam set
    // here stay in place afterwards.
    static const DayFiles f = [] {
        DayFiles d;
        d.dir = std::make_unique<test::TempDir>();
        set_base_dir(d.dir->path());
        QStringList keys, outs;
        for (int c = 0; c < 5; ++c) {
            const QString src = QStringLiteral("/素材库/店%1").arg(c), product = QStringLiteral("店%1").arg(c);
            const QString uid = QStringLiteral("uid%1").arg(c);
            Json card{{"uid", u8(uid)}, {"src_dir", u8(src)}, {"product", u8(product)}, {"dedup_mode", "direct"},
                      {"out_dir", u8(QStringLiteral("/成片/店%1").arg(c))}};
            d.snap.list_entries.push_back({std::make_shared<const Json>(card), quintptr(c + 1)});
            // The key uses the same folder, product, uid and mode as the card above. If one of
            // them differed, the records' "k" would no longer belong to that card.
            keys << mix::round_key_of(src, product, uid, QStringLiteral("direct"));
            outs << QStringLiteral("/成片/店%1").arg(c);
        }
        for (int day = 0; day < kFiles; ++day) {
            const QString path = QDir(d.dir->path())
                                     .filePath(QStringLiteral("mix_combos_%1.jsonl")
                                                   .arg(QDate(2024, 5, 1).addDays(day).toString(Qt::ISODate)));
            QFile out(path);
            out.open(QIODevice::WriteOnly);
            QByteArray buf;
            for (int i = 0; i < kRecords; ++i) {
                const int c = i % 5;
                Json rec = Json::object();
                Json clips = Json::array();
                // Clip numbers repeat every 97 records. As 97 and 5 share no factor, each card
                // still meets all 97 numbers in each of its three track folders.
                for (int k = 0; k < 3; ++k)
                    clips.push_back(Json::array({u8(QStringLiteral("/素材库/店%1/轨%2/片段%3.mp4").arg(c).arg(k).arg(i % 97)),
                                                 1234567 + i, 1700000000 + k}));
                rec["c"] = std::move(clips);
                // i % 10 == 9 implies c == 4, so the records from elsewhere all carry the last
                // card's clips, half of that card's share. Record 19 has a foreign folder but card
                // 4's key; record 9 has the foreign folder and, being divisible by 3, no key.
                rec["d"] = u8(i % 10 == 9 ? QStringLiteral("/别处/批次%1").arg(day)
                                          : outs[c] + QStringLiteral("/24年5月%1日").arg(day + 1));
                rec["f"] = u8(QStringLiteral("店%1_%2.mp4").arg(c).arg(i));
                if (i % 3)
                    rec["k"] = u8(keys[c]);
                rec["r"] = 1 + i % 4;
                buf += QByteArray::fromStdString(json_dump(rec, JsonStyle::spaced())) + '\n';
                // Flushed at about 1 MiB so that a whole day is not held in memory. The write
                // after the loop saves the remainder.
                if (buf.size() > (1 << 20)) {
                    out.write(buf);
                    buf.clear();
                }
            }
            out.write(buf);
            d.paths << path;
        }
        // The used-clip and round stores are replaced by empty ones, while the key function stays
        // the real one, so it yields the same keys as those written into the records.
        diag::combo_stores_seam() = [] {
            diag::ComboStores s;
            s.load_used_scoped = [] { return Json::object(); };
            s.round_key_of = [](const QString& a, const QString& b, const QString& c, const QString& e) {
                return mix::round_key_of(a, b, c, e);
            };
            s.rounds_load = [] { return Json{{"version", 1}, {"spaces", Json::object()}}; };
            return s;
        };
        return d;
    }();
    return f;
}

// Counting the parsed objects gives each parse a visible result, so the compiler cannot drop the
// work.
double bare_parse_ms(const QStringList& paths)
{
    QElapsedTimer t;
    t.start();
    long long n = 0;
    for (const QString& p : paths) {
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        while (!f.atEnd()) {
            const auto rec = json_parse(f.readLine());
            n += rec && rec->is_object();
        }
    }
    benchmark::DoNotOptimize(n);
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_CombosText(benchmark::State& state)
{
    const DayFiles& d = day_files();
    double bare = 0, ours = 0;
    QString text;
    for (auto _ : state) {
        // The bare pass runs in the same iteration but outside the manual time. It also reads the
        // files just before the report does, so both tend to find them in the system's file cache.
        bare += bare_parse_ms(d.paths);
        QElapsedTimer t;
        t.start();
        text = diag::_combos_text(d.snap);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        ours += ms;
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["bare_ms"] = bare / double(state.iterations());
    // A quotient of two sums over the same iterations, so it needs no division by their number,
    // unlike bare_ms.
    state.counters["ratio"] = ours / bare;
    state.counters["records"] = double(kFiles) * kRecords;
    if (!text.contains(QStringLiteral("共 700000 条")))
        state.SkipWithError("the report did not read every record");
}
// The iteration count is fixed because the library would otherwise choose it from the manual time,
// which leaves out the bare pass.
BENCHMARK(BM_CombosText)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// What the package's name scrubber takes from the stores, over the same day
// files (counter bare_ms: the same bare parse).
void BM_StoreNames(benchmark::State& state)
{
    const DayFiles& d = day_files();
    double bare = 0, ours = 0;
    qsizetype dirs = 0;
    for (auto _ : state) {
        bare += bare_parse_ms(d.paths);
        QElapsedTimer t;
        t.start();
        const diag::StoreNames names = diag::gather_store_names(d.dir->path());
        // Taken before `names` is destroyed, so freeing the result is not counted.
        const double ms = double(t.nsecsElapsed()) / 1e6;
        ours += ms;
        // Overwritten on each pass: the counter shows the last pass's folders, not a sum.
        dirs = names.clip_dirs.size() + names.folders.size();
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["bare_ms"] = bare / double(state.iterations());
    state.counters["ratio"] = ours / bare;
    state.counters["folders"] = double(dirs);
}
BENCHMARK(BM_StoreNames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One iteration strips all 10,000 lines, 2,000 of each shape, so the reported time compares
// directly with the target.
void BM_StripNames(benchmark::State& state)
{
    QStringList lines;
    for (int i = 0; i < 10000; ++i) {
        switch (i % 5) {
        case 0: lines << QStringLiteral("[2024-05-06 10:00:%1] 跳过 产品%1：素材不够，本次最多能出 3 条").arg(i % 60); break;
        case 1: lines << QStringLiteral("[2024-05-06 10:00:%1] run_one: 店铺%1 点击").arg(i % 60); break;
        case 2: lines << QStringLiteral("输出到 /mnt/成片/产品%1/24年5月6日，已完成 %1 条").arg(i); break;
        case 3: lines << QStringLiteral("⚠ 撞名跳过 2 条（正式名已被占用，旧片保留）：a%1.mp4、b%1.mp4").arg(i); break;
        default: lines << QStringLiteral("[2024-05-06 10:00:00] 批次完成 %1 条，耗时 %2 秒，编码器 libx264").arg(i).arg(i % 97); break;
        }
    }
    for (auto _ : state)
        for (const QString& l : lines)
            benchmark::DoNotOptimize(diag::_diag_strip_names(l));
    state.counters["lines"] = double(lines.size());
}
BENCHMARK(BM_StripNames)->Unit(benchmark::kMillisecond);

}  // namespace
