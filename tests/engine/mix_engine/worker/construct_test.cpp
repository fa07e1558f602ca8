// The batch worker as the window builds it: argument normalisation, the
// parallel cap, the initial state, the engine's shared names, and a start that
// ends with exactly one result.
#include "engine/mix_engine/worker/mix_worker.h"

#include "common/app_files.h"
#include "common/threads.h"
#include "engine/mix_engine/engine_globals.h"
#include "engine/mix_engine/mix_values.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using namespace ovx;
using namespace ovx::mix;

namespace {

std::unique_ptr<MixWorker> make(MixWorkerOptions opt = {})
{
    return std::make_unique<MixWorker>(Json::array(), 5, QStringLiteral("/tmp/out"), std::move(opt));
}

}  // namespace

TEST(MixWorkerArgs, ParallelTable)
{
    struct Case {
        const char* label;
        Json parallel;
        platform::CpuCounts cpus;
        long long want;
    };
    const Case cases[] = {
        {"3 on 4 cores", 3, {4, 8}, 3},
        {"0 means 3", 0, {8, 16}, 3},
        {"none means 3", nullptr, {8, 16}, 3},
        {"false means 3", false, {8, 16}, 3},
        {"8 on 4 cores", 8, {4, 8}, 3},
        {"8 on 2 cores", 8, {2, 4}, 1},
        {"8 on 1 core", 8, {1, 1}, 1},
        {"negative", -2, {8, 16}, 1},
        {"fraction cut toward zero", 2.9, {8, 16}, 2},
        {"whole-number text", "5", {8, 16}, 5},
        {"no physical count: logical", 8, {0, 8}, 7},
        {"no count at all: 4", 8, {0, 0}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(worker_parallel(c.parallel, c.cpus), c.want) << c.label;
    EXPECT_THROW(worker_parallel("2.5", {8, 16}), ValueError);
    EXPECT_THROW(worker_parallel(Json::array({1}), {8, 16}), ValueError);
    // The machine's own count: one core stays free.
    const platform::CpuCounts here = platform::cpu_counts();
    const int basis = here.physical > 0 ? here.physical : here.logical > 0 ? here.logical : 4;
    EXPECT_EQ(make()->parallel(), std::min(3, std::max(1, basis - 1)));
}

TEST(MixWorkerArgs, NormalisedOnConstruction)
{
    struct Case {
        const char* label;
        Json uid, bitrate, cache;
        QString want_uid;
        Json want_bitrate, want_cache;
    };
    const Json cache{{"/a.mp4", {{"sig", "x"}}}};
    const Case cases[] = {
        {"defaults", "", "small", nullptr, "", "small", nullptr},
        {"none", nullptr, nullptr, nullptr, "", "small", nullptr},
        {"zero uid, empty rate", 0, "", Json::array({1}), "", "small", nullptr},
        {"number uid, src rate, map cache", 12, "src", cache, "12", "src", cache},
        {"text uid, number rate", "abc", 2000, Json::object(), "abc", 2000, Json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MixWorkerOptions o;
        o.card_uid = c.uid;
        o.round_key = c.uid;
        o.out_bitrate = c.bitrate;
        o.param_cache = c.cache;
        const auto w = make(o);
        EXPECT_EQ(w->card_uid(), c.want_uid);
        EXPECT_EQ(w->round_key(), c.want_uid);
        EXPECT_EQ(w->round_adopt_key(), "");
        EXPECT_EQ(w->out_bitrate(), c.want_bitrate);
        EXPECT_EQ(w->param_cache(), c.want_cache);
    }

    MixWorkerOptions o;
    o.excluded = {"/src/a.mp4", "  /src/a.mp4 ", "", "   ", "b.mp4"};
    o.compress = true;
    o.auto_mode = true;
    o.dedup_mode = "final";
    o.src_dir = "/src";
    const auto w = make(o);
    EXPECT_EQ(w->excluded(), (QSet<QString>{"/src/a.mp4", "b.mp4"}));
    EXPECT_TRUE(w->compress());
    EXPECT_TRUE(w->auto_mode());
    EXPECT_EQ(w->dedup_mode(), "final");
    EXPECT_EQ(w->src_dir(), "/src");
    EXPECT_EQ(w->count(), 5);
    EXPECT_EQ(w->output_dir(), "/tmp/out");

    // A new worker: not cancelled, its gate open, no output numbered yet.
    EXPECT_FALSE(w->canceled());
    EXPECT_FALSE(w->cancel_evt().is_set());
    EXPECT_TRUE(w->pause_evt().is_set());
    EXPECT_FALSE(w->finish_emitted());
    EXPECT_EQ(w->out_seq(), 0);
}

TEST(MixWorkerArgs, OverlayUsesLoadedOnceAtConstruction)
{
    const QString file = OV_USED_FILE();
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral(R"({"/ov/a.png": {"n": 2, "t": 5.0}, "_date": "%1"})").arg(today).toUtf8());
    }
    const auto w = make();
    QFile::remove(file);
    EXPECT_EQ(w->ov_used()["/ov/a.png"]["n"], 2);
}

TEST(MixEngineGlobals, ConstantsAndNoSideEffects)
{
    EXPECT_EQ(VIDEO_EXTS(), (QStringList{".mp4", ".mov", ".avi", ".flv", ".wmv", ".mkv", ".webm"}));
    EXPECT_EQ(AUDIO_EXTS, (QStringList{".mp3", ".m4a", ".wav", ".flac", ".aac", ".ogg"}));
    EXPECT_TRUE(OUTPUT_STAGE_PREFIX.startsWith('.'));
    EXPECT_EQ(OUTPUT_STAGE_PREFIX, ".ovx-stage-");

    // Asking for the stores' files and building a worker leaves the program
    // folder as it was and starts no thread.
    const QDir base(base_dir());
    const QStringList before = base.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const std::size_t threads = live_threads().size();
    const QStringList files{USED_FILE(), USED_CARD_BAK(), USED_UNDO(), OV_USED_FILE(), COMBO_FILE(), ROUND_FILE()};
    for (const QString& f : files)
        EXPECT_EQ(QFileInfo(f).absolutePath(), QFileInfo(base_dir()).absoluteFilePath()) << f.toStdString();
    EXPECT_TRUE(USED_FILE().endsWith("/mix_used.json"));
    EXPECT_TRUE(COMBO_FILE().endsWith("/mix_combos.json"));
    { const auto w = make(); }
    EXPECT_EQ(base.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(live_threads().size(), threads);
}

TEST(MixWorkerRun, StartedWorkerEndsWithOneResult)
{
    // A card without tracks: the whole run goes through (preflight, set-up,
    // job count, which may ask for the encoder's hint, no combination to make,
    // the end of the batch) and ends with one empty result and no error.
    test::TempDir out;
    const auto w = std::make_unique<MixWorker>(Json::array(), 5, out.file("out"));
    std::vector<QStringList> results;
    int errors = 0;
    QObject::connect(w.get(), &MixWorker::batch_finished, w.get(),
                     [&](const QStringList& outs) { results.push_back(outs); }, Qt::DirectConnection);
    QObject::connect(w.get(), &MixWorker::error, w.get(), [&](const QString&) { ++errors; }, Qt::DirectConnection);
    w->start();
    // Waits for the thread's end; the limit only keeps a hung run from
    // hanging the suite, and is far above what a loaded machine needs.
    ASSERT_TRUE(w->wait(ovx::test::test_limit_ms(240000)));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].isEmpty());
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(w->finish_emitted());
}

TEST(MixWorkerRun, ReportsReachTheWindowThread)
{
    // The window receives on its own thread: every signal's arguments must
    // cross threads, the report map included.
    const auto w = make();
    QObject receiver;
    Json got;
    QStringList outs;
    QObject::connect(w.get(), &MixWorker::spec_report, &receiver, [&](const Json& r) { got = r; },
                     Qt::QueuedConnection);
    QObject::connect(w.get(), &MixWorker::batch_finished, &receiver, [&](const QStringList& o) { outs = o; },
                     Qt::QueuedConnection);
    std::thread t([&] {
        Q_EMIT w->spec_report(Json{{"n", 2}, {"notes", Json::array({"有片子短于 3 秒"})}});
        Q_EMIT w->batch_finished({"/o/1.mp4"});
    });
    t.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(got, (Json{{"n", 2}, {"notes", Json::array({"有片子短于 3 秒"})}}));
    EXPECT_EQ(outs, QStringList{"/o/1.mp4"});
}
