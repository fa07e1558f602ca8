// The use-count store under a batch's load: four worker threads record every
// output's uses (one call per track, scoped) while a fifth thread asks for the
// per-track maps, on a state of about 50,000 records; and the time of one
// save of a 50,000-record state. No recording call may wait for a write: the
// saver writes from a copy that shares the records.
#include "engine/mix_engine/stores/used_store.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace ovx;
using namespace ovx::mix;

namespace {

constexpr int kWorkers = 4;
constexpr int kOutputs = 10000;  // per worker
constexpr int kTracks = 5;       // one clip of each per output
// Four workers, five tracks and 500 clips give 10,000 distinct paths; with the 40,000 from preload
// that makes the 50,000 records the benchmark is meant to run on.
constexpr int kClipsPerTrack = 500;

QString clip(int card, int track, int i)
{
    // The index is padded to four digits, so clip(0, 0, 7) ends in _0007.mp4; the same three
    // numbers give the same path, which lets later calls hit existing records.
    return QStringLiteral("/footage/card%1/track%2/片段_%3.mp4").arg(card).arg(track).arg(i, 4, 10, QLatin1Char('0'));
}

// 40,000 records on cards the workers do not touch (8 cards x 5 tracks x 1,000 clips).
void preload(UsedStore& store)
{
    std::vector<PendingUse> uses;
    // Card numbers start at 100 to stay clear of the workers' cards 0 to 3.
    for (int c = 100; c < 108; ++c)
        for (int t = 0; t < kTracks; ++t)
            for (int i = 0; i < 1000; ++i)
                uses.push_back({QStringLiteral("card%1").arg(c), QStringLiteral("t%1").arg(t), clip(c, t, i),
                                Json{{"n", 1 + i % 3}}});
    store._write_used_disk(uses);
    store.wait_used_flushed(60);
}

Json tracks_of(int card)
{
    Json tracks = Json::array();
    // The tid values "t0" to "t4" must match the track ids the workers pass to record_used_batch;
    // the card changes nothing in the list.
    for (int t = 0; t < kTracks; ++t)
        tracks.push_back(Json{{"name", "track" + std::to_string(t)}, {"tid", "t" + std::to_string(t)}});
    (void)card;
    return tracks;
}

void BM_RecordWhileQuerying(benchmark::State& state)
{
    for (auto _ : state) {
        // The folder is declared before the store, so it is removed only after the store has been
        // destroyed.
        QTemporaryDir dir;
        UsedStore store(UsedStorePaths::in_folder(dir.path()));
        preload(store);
        // Taken after the preload has been flushed, so the preload's own writes do not count
        // against the limit below.
        const long long writes_before = store.write_count();
        store.longest_lock_hold_ms(true);
        std::vector<std::vector<float>> lat(kWorkers);

        std::atomic<bool> go{false}, stop{false};
        std::atomic<long long> worst_ns{0}, calls{0}, queries{0}, slow{0}, worst_query_ns{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < kWorkers; ++w)
            threads.emplace_back([&, w] {
                const QString uid = QStringLiteral("card%1").arg(w);
                long long worst = 0;
                lat[size_t(w)].reserve(size_t(kOutputs * kTracks));
                // Workers spin until all threads exist, which keeps thread creation out of the
                // measured rate.
                while (!go)
                    std::this_thread::yield();
                for (int o = 0; o < kOutputs; ++o)
                    for (int t = 0; t < kTracks; ++t) {
                        // As 7 and 500 share no factor, 500 successive outputs visit each clip of
                        // a track once, and 10,000 outputs visit it 20 times. With o = 71 and t =
                        // 3 the index is 500 % 500 = 0.
                        const QStringList one{clip(w, t, (o * 7 + t) % kClipsPerTrack)};
                        const auto t0 = std::chrono::steady_clock::now();
                        store.record_used_batch(one, false, 50, uid, QStringLiteral("t%1").arg(t));
                        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now() - t0)
                                                 .count();
                        worst = std::max(worst, ns);
                        // Each worker appends only to its own vector, so no lock is needed; the
                        // vectors are merged after the joins.
                        lat[size_t(w)].push_back(float(ns) / 1e6f);
                        if (ns > 2000000)
                            ++slow;
                    }
                calls += kOutputs * kTracks;
                long long seen = worst_ns.load();
                // Atomic maximum: a failed exchange reloads seen, and the loop ends once this
                // worker's value is stored or another's is at least as large.
                while (seen < worst && !worst_ns.compare_exchange_weak(seen, worst)) {
                }
            });
        std::thread reader([&] {
            while (!go)
                std::this_thread::yield();
            int card = 0;
            while (!stop) {
                const auto q0 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(store.used_by_track_for(tracks_of(card), QStringLiteral("card%1").arg(card)));
                const long long ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - q0).count();
                // A plain compare and store is enough, since only this thread writes the value.
                if (ns > worst_query_ns)
                    worst_query_ns = ns;
                card = (card + 1) % kWorkers;
                ++queries;
            }
        });
        const auto t0 = std::chrono::steady_clock::now();
        go = true;
        for (auto& t : threads)
            t.join();
        // Read before the reader is stopped and the last flush runs, so calls/s covers the
        // recording alone.
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stop = true;
        reader.join();
        // The flush must finish before write_count is read, or the last write could be missed.
        store._used_flush();  // the end of the batch
        store.wait_used_flushed(60);

        std::vector<float> all;
        for (const auto& l : lat)
            all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        // Using size - 1 keeps the index in range: 200,000 samples give 199,999 * 0.999, cut to
        // index 199,799.
        const double p999 = all.empty() ? 0.0 : double(all[size_t(double(all.size() - 1) * 0.999)]);
        const long long uses = calls.load();
        const long long writes = store.write_count() - writes_before;
        state.counters["records"] = double(store.used_all_paths().size());
        state.counters["calls/s"] = double(uses) / secs;
        state.counters["worst_call_ms"] = double(worst_ns.load()) / 1e6;
        state.counters["queries/s"] = double(queries.load()) / secs;
        state.counters["calls>2ms"] = double(slow.load());
        state.counters["p99.9_call_ms"] = p999;
        state.counters["longest_lock_ms"] = store.longest_lock_hold_ms();
        state.counters["worst_query_ms"] = double(worst_query_ns.load()) / 1e6;
        state.counters["writes"] = double(writes);
        // 200,000 uses allow 4,001 writes. The 50 is the one passed to record_used_batch, so
        // change both together.
        state.counters["write_limit"] = double(uses / 50 + 1);
        if (writes > uses / 50 + 1)
            state.SkipWithError("more writes than one per 50 uses plus the flush");
    }
}
// The timed iteration includes the preload and the final flush, so read the counters rather than
// the reported time.
BENCHMARK(BM_RecordWhileQuerying)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One save of a state of 50,000 records (10 cards x 5 tracks x 1,000 clips),
// from the request to the file being in place.
void BM_SaveFiftyThousand(benchmark::State& state)
{
    QTemporaryDir dir;
    UsedStore store(UsedStorePaths::in_folder(dir.path()));
    std::vector<PendingUse> uses;
    for (int c = 0; c < 10; ++c)
        for (int t = 0; t < kTracks; ++t)
            for (int i = 0; i < 1000; ++i)
                uses.push_back({QStringLiteral("card%1").arg(c), QStringLiteral("t%1").arg(t), clip(c, t, i),
                                Json{{"n", 1}, {"t", 1710000000.25 + i}}});
    store._write_used_disk(uses);
    store.wait_used_flushed(60);
    long long n = 0;
    for (auto _ : state) {
        // Re-records one of the 1,000 existing clips of card0's track t0, so each save follows a
        // change while the state stays at 50,000 records.
        store.record_used_batch({clip(0, 0, int(n++ % 1000))}, false, 50, "card0", "t0");
        store._used_flush();
        if (!store.wait_used_flushed(60))
            state.SkipWithError("the save did not finish");
    }
    state.counters["records"] = double(store.used_all_paths().size());
    state.counters["file_MB"] = double(QFileInfo(store.paths().used_file).size()) / 1e6;
}
BENCHMARK(BM_SaveFiftyThousand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
