// Output names for 3-clip combinations (the generator names every candidate),
// one run added to a large run history (on the UI thread at each card end), and
// a refill that takes in 100 clips copied into the source folders meanwhile
// (no job runs while it waits for their sizes to hold still).
#include "common/app_files.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/naming/output_name.h"
#include "history/history_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

using namespace ovx;
using mix::MixWorkerOptions;

namespace {

std::vector<QStringList> combos(bool long_stems)
{
    std::vector<QStringList> out;
    const QString tail = long_stems ? QStringLiteral("_long_take_of_the_product_from_the_left") : QString();
    for (int i = 0; i < 64; ++i)
        out.push_back({QStringLiteral("/素材/产品A/片头/开场%1%2.mp4").arg(i).arg(tail),
                       QStringLiteral("/素材/产品A/主体/中段_%1%2.mp4").arg(i * 7).arg(tail),
                       QStringLiteral("/素材/产品A/结尾/收尾-%1%2.mov").arg(i * 13).arg(tail)});
    return out;
}

// range(0): 0 = names of the full form, 1 = names that must be shortened (MD5 tag).
void BM_BuildOutputName(benchmark::State& state)
{
    const auto cs = combos(state.range(0) == 1);
    const QDate day(2025, 3, 7);
    std::size_t i = 0;
    for (auto _ : state) {
        QString name = naming::build_output_name(QStringLiteral("小王"), QStringLiteral("产品A"), cs[i++ % cs.size()],
                                                 day, naming::_OUTPUT_NAME_LIMIT, QStringLiteral("早班"));
        benchmark::DoNotOptimize(name);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    state.SetLabel(state.range(0) == 1 ? "shortened" : "full form");
}
BENCHMARK(BM_BuildOutputName)->Arg(0)->Arg(1);

// One add_history into a history of 200 keys x 1000 entries; the store has
// already read the file, so each call reads nothing back ("parses" stays 0).
void BM_AddHistory(benchmark::State& state)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ovx-bench-history-XXXXXX"));
    const QString file = dir.filePath(QStringLiteral("history.json"));
    Json all = Json::object();
    for (int p = 0; p < 200; ++p) {
        Json list = Json::array();
        for (int e = 0; e < history::MAX_PER_PRODUCT; ++e)
            list.push_back(Json{{"time", "2025-03-07 12:00"}, {"count", e % 40}, {"ok", true},
                                {"duration", 83.41234111785889 + e}, {"out", "/home/op/成片/产品A/2025-03-07"},
                                {"mode", "direct"}, {"err", ""}});
        all[u8(QStringLiteral("卡片%1").arg(p))] = std::move(list);
    }
    {
        history::HistoryStore writer(file);
        writer.save_history(all);
    }
    history::HistoryStore store(file);
    store.load_product_history(QStringLiteral("卡片0"));  // the program's first read of the file
    const long long parses_before = store.parse_count();
    int n = 0;
    for (auto _ : state)
        store.add_history(QStringLiteral("卡片%1").arg(n++ % 200),
                          Json{{"time", "2025-03-08 09:00"}, {"count", 3}, {"ok", true}, {"duration", 12.25},
                               {"out", "/o"}, {"mode", "direct"}, {"err", ""}});
    state.counters["parses"] = double(store.parse_count() - parses_before);
    state.counters["file_MB"] = double(QFileInfo(file).size()) / 1e6;
}
BENCHMARK(BM_AddHistory)->Unit(benchmark::kMillisecond)->Iterations(10);

// The rescan and merge of a refill round with 100 new clips in 4 track
// folders: "admitted" counts the new clips taken in.
void BM_RefillAdmit(benchmark::State& state)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ovx-bench-refill-XXXXXX"));
    set_base_dir(dir.path());
    const QString root = dir.filePath(QStringLiteral("product"));
    Json tracks = Json::array();
    for (int t = 0; t < 4; ++t) {
        const QString folder = root + QStringLiteral("/track%1").arg(t);
        QDir().mkpath(folder);
        const QString known = folder + QStringLiteral("/known.mp4");
        QFile f(known);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(4096, 'k'));
        tracks.push_back(Json{{"name", u8(QStringLiteral("track%1").arg(t))}, {"path", u8(folder)},
                              {"clips", Json::array({u8(known)})}, {"count", 1}});
        for (int i = 0; i < 25; ++i) {
            QFile n(folder + QStringLiteral("/new_%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
            n.open(QIODevice::WriteOnly);
            n.write(QByteArray(4096, 'n'));
        }
    }
    MixWorkerOptions opt;
    opt.src_dir = root;
    mix::MixWorker w(tracks, 10, dir.filePath(QStringLiteral("out")), opt);
    long long admitted = 0;
    for (auto _ : state) {
        const Json refreshed = w._refresh_refill_tracks(w._scan_refill_sources());
        admitted = 0;
        for (const Json& t : refreshed)
            admitted += t["count"].get<long long>() - 1;
    }
    state.counters["admitted"] = double(admitted);
}
BENCHMARK(BM_RefillAdmit)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
