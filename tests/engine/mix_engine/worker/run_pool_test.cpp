// The job pool of a batch with stand-in joins: the job count, booking of
// finished jobs (failures included), the disk and load guards, refill rounds,
// name collisions and what each output's join is handed.
#include "engine/mix_engine/worker/mix_worker.h"

#include "config/encoder_choice.h"
#include "config/encoder_detect.h"
#include "config/encoder_fallback.h"
#include "config/encoder_gpu.h"
#include "engine/mix_engine/join/error_log.h"
#include "engine/mix_engine/join/qing_params.h"
#include "engine/mix_engine/join/stage_dirs.h"
#include "engine/mix_engine/worker/held_inputs.h"
#include "platform/paths.h"
#include "run_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>
#include <fcntl.h>
#include <unistd.h>
#include <thread>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<MixWorker> worker(const Json& tracks, long long count, const QString& out, MixWorkerOptions o,
                                  StubTools& tools)
{
    if (o.dedup_mode.isEmpty())
        o.dedup_mode = "final";  // no stream-copy preflight unless a test wants it
    auto w = std::make_unique<MixWorker>(tracks, count, out, std::move(o));
    w->set_seams(tools.seams());
    return w;
}

MixWorkerOptions opts(long long parallel = 1)
{
    MixWorkerOptions o;
    o.parallel = parallel;
    o.batch_tag = "tag";
    return o;
}

QStringList matching(const QStringList& lines, const QString& pattern)
{
    return lines.filter(QRegularExpression(pattern));
}

}  // namespace

class RunPool : public RunTest {};

TEST_F(RunPool, JobCountFromSettingEncoderHintAndMemory)
{
    struct Case {
        const char* label;
        long long parallel;
        std::optional<int> hint;
        std::optional<std::uint64_t> memory;  // none: the reading fails
        long long mem_cap;                    // what that memory allows (none: no cap)
    };
    constexpr long long NO_CAP = 1000;
    const Case cases[] = {
        {"one job asked", 1, 4, 8ULL << 30, 11},
        {"the hint caps", 6, 4, 8ULL << 30, 11},
        {"3 GiB: 4 jobs", 6, std::nullopt, 3ULL << 30, 4},
        {"memory wins over the hint", 3, 2, 1ULL << 30, 1},
        {"just under 2 x 0.7 GiB", 5, std::nullopt, 1503238553ULL, 1},
        {"just at 2 x 0.7 GiB", 5, std::nullopt, 1503238554ULL, 2},
        {"half a GiB", 5, std::nullopt, 536870912ULL, 1},
        {"memory unknown: the hint alone", 5, 3, std::nullopt, NO_CAP},
        {"no hint, 16 GiB", 5, std::nullopt, 16ULL << 30, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        StubTools tools;
        tools.hint = [&] { return c.hint; };
        tools.memory = [&] { return c.memory; };
        auto w = worker(clip_tracks(root, {1}), 1, root.file("out"), opts(c.parallel), tools);
        Recorder rec(*w);
        run_worker(*w);
        // The constructor already held the setting to the machine's cores.
        long long want = std::min(w->parallel(), c.mem_cap);
        if (c.hint)
            want = std::min<long long>(want, *c.hint);
        EXPECT_EQ(rec.statuses().value(0), QStringLiteral("并行 %1 条 · 补位中（本轮 1 条，已出 0/1）").arg(want));
    }
}

TEST_F(RunPool, FailedJobsAreTalliedAndARefillMakesUpTheRest)
{
    TempDir root;
    StubTools tools;
    tools.join_hook = [](const JoinCall&, int n) { return n > 4; };  // the first four joins fail
    auto w = worker(clip_tracks(root, {5, 5}), 10, root.file("out"), opts(1), tools);
    Recorder rec(*w);
    run_worker(*w);

    EXPECT_EQ(rec.count("finished"), 1);
    EXPECT_EQ(rec.finished().size(), 10);
    const auto progress = rec.progress();
    ASSERT_EQ(progress.size(), 14u) << "one progress per finished job, failures included";
    // The bar counts what was made: the four failures leave it at 0.
    for (std::size_t i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i], std::make_pair(int(i < 4 ? 0 : i - 3), 10)) << i;
    EXPECT_EQ(rec.count("failed"), 4);
    EXPECT_EQ(rec.tally(), (OutputTally{4, 0, 0}));
    EXPECT_TRUE(rec.has_status("第 0/10 条 · 拼接/校验中（并行1）"));
    EXPECT_TRUE(rec.has_status("第 6/10 条 · 拼接/校验中（并行1）"));
    EXPECT_TRUE(rec.has_status("↻ 补足第 1 轮：差 4 条，重新生成 4 条组合"));
    EXPECT_TRUE(rec.has_status("并行 1 条 · 补位中（本轮 4 条，已出 6/10）"));
    // The refill never brings back a combination this run tried.
    std::set<QStringList> tried;
    for (const JoinCall& c : tools.join_calls())
        tried.insert(c.clips);
    EXPECT_EQ(tried.size(), 14u);
    // Fallback names, numbered in the order the jobs started.
    EXPECT_EQ(QFileInfo(rec.finished().first()).fileName(), "tag_0005.mp4");
    EXPECT_EQ(tools.disk_reads.load(), 0) << "under 50 finished jobs the free space is never read";
    EXPECT_FALSE(entries(root.file("out")).join(' ').contains(".ovx-stage-"));
}

TEST_F(RunPool, DiskGuardStopsTheBatchAtTheFiftiethJob)
{
    TempDir root;
    const QString out = root.file("out");
    StubTools tools;
    tools.disk = 1610612736ULL;  // 1.5 GiB
    std::atomic<MixWorker*> running{nullptr};
    // Jobs after the 51st join only once the guard has stopped the batch.
    tools.join_hook = [&](const JoinCall&, int n) {
        if (n > 51)
            wait_until([&] { return running.load() && running.load()->canceled(); });
        return true;
    };
    auto w = worker(clip_tracks(root, {8, 8}), 60, out, opts(1), tools);
    running = w.get();
    Recorder rec(*w);
    // The worker reads the 50th job only after the 51st has published: that
    // output is in the folder before the guard stops the batch.
    QObject::connect(
        w.get(), &MixWorker::progress, w.get(),
        [&](int done, int) {
            if (done == 49)
                wait_until([&] { return QFileInfo::exists(out + "/tag_0051.mp4"); });
        },
        Qt::DirectConnection);
    run_worker(*w);

    EXPECT_EQ(tools.disk_reads.load(), 1);
    EXPECT_TRUE(w->canceled());
    const QStringList st = rec.statuses();
    EXPECT_TRUE(st.contains("⚠ 产出盘只剩 1.50 GB，已停止本批（不写出半截坏片）"));
    EXPECT_TRUE(matching(st, "^↻ 补足").isEmpty()) << "no refill after the guard";
    ASSERT_EQ(rec.count("finished"), 1);
    // The output published before the guard fired is in the result, like
    // every file the batch left in the folder; the job joining after it
    // published nothing.
    const QStringList results = rec.finished();
    EXPECT_EQ(results.size(), 51);
    QStringList names;
    for (const QString& p : results)
        names << QFileInfo(p).fileName();
    names.sort();
    EXPECT_EQ(entries(out), names);
    EXPECT_FALSE(names.contains("tag_0052.mp4"));
}

TEST_F(RunPool, LoadGuardHoldsBackSlotsAfterTwoOverloadedChecksInARow)
{
    struct Case {
        const char* label;
        std::vector<double> cpu;  // successive readings, over and over
        std::uint64_t memory;
        QStringList want;         // the hold-back lines
    };
    const QString hi = QStringLiteral("⚠ 高负载(CPU%1%)，先跑 %2 条，其余排队");
    const Case cases[] = {
        {"processor always busy", {95.0}, 16ULL << 30, {hi.arg("95").arg(2), hi.arg("95").arg(1)}},
        {"low memory with a busy processor", {95.0}, 1ULL << 30,
         {"⚠ 电脑有点吃力，先跑 2 条，其余排队", "⚠ 电脑有点吃力，先跑 1 条，其余排队"}},
        {"busy, calm, busy: the streak restarts", {95.0, 10.0}, 16ULL << 30, {}},
        {"90 % is not overloaded", {90.0}, 16ULL << 30, {}},
        {"whole percent, half to even", {95.5}, 16ULL << 30, {hi.arg("96").arg(2), hi.arg("96").arg(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        StubTools tools;
        std::atomic<std::size_t> reads{0};
        tools.cpu = [&] { return std::optional<double>(c.cpu[reads++ % c.cpu.size()]); };
        tools.memory = [&] { return std::optional<std::uint64_t>(c.memory); };
        // Join n ends only after the worker's (n-1)th load check, so every
        // wait of the worker finds one finished job and makes one check,
        // however the machine schedules the threads; once both slots are
        // held back no check comes any more.
        std::atomic<Recorder*> seen{nullptr};
        tools.join_hook = [&](const JoinCall&, int n) {
            wait_until([&] {
                return tools.cpu_reads.load() >= n - 1 ||
                       (seen.load() && matching(seen.load()->statuses(), "，其余排队$").size() >= 2);
            });
            return true;
        };
        MixWorker probe(Json::array(), 1, root.file("x"), opts(3));
        if (probe.parallel() < 3)
            GTEST_SKIP() << "needs a machine with at least 4 cores";
        // The memory cap of the job count reads the same fake memory: keep it out.
        const std::uint64_t mem = c.memory;
        tools.memory = [&, mem, first = std::make_shared<bool>(true)]() mutable {
            if (*first) {
                *first = false;
                return std::optional<std::uint64_t>(16ULL << 30);
            }
            return std::optional<std::uint64_t>(mem);
        };
        auto w = worker(clip_tracks(root, {5, 5}), 20, root.file("out"), opts(3), tools);
        Recorder rec(*w);
        seen = &rec;
        run_worker(*w);
        const QStringList st = rec.statuses();
        EXPECT_EQ(matching(st, "，其余排队$"), c.want);
        EXPECT_EQ(st.value(0), "并行 3 条 · 补位中（本轮 20 条，已出 0/20）");
        EXPECT_EQ(w->cur_parallel(), 3 - c.want.size());
        if (!c.want.isEmpty()) {
            // The per-job line shows the lowered count once a slot is held back.
            const int held = int(st.indexOf(c.want.first()));
            EXPECT_TRUE(st.mid(held).filter("（并行2）").size() > 0);
        }
        EXPECT_EQ(rec.finished().size(), 20);
    }
}

TEST_F(RunPool, NoLoadCheckWithOneJob)
{
    TempDir root;
    StubTools tools;
    tools.cpu = [] { return std::optional<double>(99.0); };
    auto w = worker(clip_tracks(root, {3, 3}), 6, root.file("out"), opts(1), tools);
    run_worker(*w);
    EXPECT_EQ(tools.cpu_reads.load(), 0);
}

TEST_F(RunPool, ThreeRefillRoundsThenTheBatchEndsShort)
{
    TempDir root;
    StubTools tools;
    tools.join_hook = [](const JoinCall&, int) { return false; };
    auto w = worker(clip_tracks(root, {5, 5}), 3, root.file("out"), opts(1), tools);
    Recorder rec(*w);
    run_worker(*w);
    EXPECT_EQ(matching(rec.statuses(), "^(↻|⚠)"),
              (QStringList{"↻ 补足第 1 轮：差 3 条，重新生成 3 条组合", "↻ 补足第 2 轮：差 3 条，重新生成 3 条组合",
                           "↻ 补足第 3 轮：差 3 条，重新生成 3 条组合",
                           "⚠ 补足 3 轮后仍差 3 条，按实际出片：12 条成片没通过拼接或校验，已丢弃（每条的原因记在程序目录的 "
                           "dedup_error.log）"}));
    EXPECT_EQ(tools.joins.load(), 12);
    EXPECT_EQ(rec.count("finished"), 1);
    EXPECT_TRUE(rec.finished().isEmpty());
    EXPECT_EQ(rec.progress().back(), std::make_pair(0, 3));
    EXPECT_EQ(rec.tally(), (OutputTally{12, 0, 0}));
}

TEST_F(RunPool, ARefillTakesWhatIsLeftThenEndsWhenNothingIs)
{
    TempDir root;
    StubTools tools;
    tools.join_hook = [](const JoinCall&, int) { return false; };
    auto w = worker(clip_tracks(root, {4}), 3, root.file("out"), opts(1), tools);
    Recorder rec(*w);
    run_worker(*w);
    EXPECT_EQ(matching(rec.statuses(), "^(↻|⚠)"),
              (QStringList{"↻ 补足第 1 轮：差 3 条，重新生成 1 条组合",
                           "⚠ 没有能再试的组合了，已出 0/3（差 3 条）：4 条成片没通过拼接或校验，已丢弃（每条的原因记在程序目录的 "
                           "dedup_error.log）"}));
    EXPECT_EQ(tools.joins.load(), 4);
}

TEST_F(RunPool, BadClipsLeaveTheTracksBeforeTheRefill)
{
    TempDir root;
    StubTools tools;
    // The bad clip is the first join's clip of track A: the draw is random,
    // so a fixed clip might never be drawn before the batch is full.
    std::mutex bad_mu;
    QString bad;
    tools.join_hook = [&](const JoinCall& c, int) {
        {
            std::lock_guard lk(bad_mu);
            if (bad.isEmpty())
                for (const QString& clip : c.clips)
                    if (clip.startsWith(root.file("a") + "/")) {
                        bad = clip;
                        break;
                    }
            if (!c.clips.contains(bad))
                return true;
        }
        // Reported twice: the card hears of it once.
        c.on_bad_file(bad, BAD_CLIP_REASON, std::nullopt);
        c.on_bad_file(bad, BAD_CLIP_REASON, std::nullopt);
        return false;
    };
    std::mutex mu;
    QStringList told;
    MixWorkerOptions o = opts(1);
    o.on_bad_file = [&](const QString& p, const QString& why, const auto&) {
        std::lock_guard lk(mu);
        told << p + " | " + why;
    };
    auto w = worker(clip_tracks(root, {3, 3}), 4, root.file("out"), o, tools);
    Recorder rec(*w);
    run_worker(*w);
    ASSERT_FALSE(bad.isEmpty());
    EXPECT_EQ(told, QStringList{bad + " | " + BAD_CLIP_REASON});
    EXPECT_TRUE(w->excluded().contains(bad));
    EXPECT_FALSE(w->tracks()[0]["clips"].dump().find(u8(bad)) != std::string::npos);
    const auto calls = tools.join_calls();
    int with_bad = 0;
    for (const JoinCall& c : calls)
        with_bad += c.clips.contains(bad);
    EXPECT_GE(with_bad, 1);
    // Only the first pass tried it: every later join is without it.
    for (std::size_t i = 4; i < calls.size(); ++i)
        EXPECT_FALSE(calls[i].clips.contains(bad)) << i;
    EXPECT_EQ(rec.finished().size(), 4);
}

// A clip still being written is held back from the run, never excluded: one
// held open for writing when the run starts is never drawn, one its join saw
// grow is not drawn again; each is named once in a status line and in what
// the batch went without, and the card hears of neither.
TEST_F(RunPool, ClipsStillBeingWrittenAreHeldBackNotExcluded)
{
    TempDir root;
    StubTools tools;
    const Json tracks = clip_tracks(root, {3, 3});
    const QString open = root.file("a/a1.mp4");
    const int fd = ::open(QFile::encodeName(open).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::mutex grow_mu;
    QString grew;
    tools.join_hook = [&](const JoinCall& c, int) {
        std::lock_guard lk(grow_mu);
        if (grew.isEmpty())
            for (const QString& clip : c.clips)
                if (clip.startsWith(root.file("b") + "/"))
                    grew = clip;
        if (!c.clips.contains(grew))
            return true;
        c.on_bad_file(grew, BAD_CLIP_GROWING, std::nullopt);
        c.on_bad_file(grew, BAD_CLIP_GROWING, std::nullopt);
        return false;
    };
    std::mutex mu;
    QStringList told;
    MixWorkerOptions o = opts(1);
    o.on_bad_file = [&](const QString& p, const QString& why, const auto&) {
        std::lock_guard lk(mu);
        told << p + " | " + why;
    };
    auto w = worker(tracks, 2, root.file("out"), o, tools);
    Recorder rec(*w);
    run_worker(*w);
    ::close(fd);
    ASSERT_FALSE(grew.isEmpty());
    EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
    const auto calls = tools.join_calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_FALSE(calls[i].clips.contains(open)) << "a clip held open for writing was drawn";
        // Only the first pass (drawn before its join told) may hold it.
        if (i >= 2)
            EXPECT_FALSE(calls[i].clips.contains(grew)) << i;
    }
    for (const QString& c : {open, grew})
        EXPECT_EQ(rec.statuses().count(QStringLiteral("⚠ 素材还在写入，这批先不用：") + QFileInfo(c).fileName()), 1)
            << c.toStdString() << "\n" << rec.statuses().join('\n').toStdString();
    EXPECT_EQ(rec.went_without(), (QList<WentWithout>{{InputFault::Kind::clip, open, BAD_CLIP_GROWING},
                                                      {InputFault::Kind::clip, grew, BAD_CLIP_GROWING}}));
    EXPECT_EQ(rec.finished().size(), 2);
}

// A clip that breaks every join it is in, but reads as a sound clip (a file
// cut short behind an intact index): after its second failed combination it
// is decoded alone, reported to the card and named; its partners, which only
// failed beside it and decode cleanly, are not.
TEST_F(RunPool, AClipFailingTwoCombinationsIsDecodedAloneAndNamed)
{
    TempDir root;
    StubTools tools;
    std::mutex bad_mu;
    QString bad;
    tools.join_hook = [&](const JoinCall& c, int) {
        std::lock_guard lk(bad_mu);
        if (bad.isEmpty())
            for (const QString& clip : c.clips)
                if (clip.startsWith(root.file("a") + "/"))
                    bad = clip;
        return !c.clips.contains(bad);
    };
    tools.clip_sound = [&](const QString& c) {
        std::lock_guard lk(bad_mu);
        return c != bad;
    };
    std::mutex mu;
    QStringList told;
    MixWorkerOptions o = opts(1);
    o.on_bad_file = [&](const QString& p, const QString& why, const auto&) {
        std::lock_guard lk(mu);
        told << p + " | " + why;
    };
    // 9 combinations, 6 without the bad clip: a target of 7 tries them all.
    auto w = worker(clip_tracks(root, {3, 3}), 7, root.file("out"), o, tools);
    Recorder rec(*w);
    run_worker(*w);
    ASSERT_FALSE(bad.isEmpty());
    EXPECT_EQ(told, QStringList{bad + " | " + BAD_CLIP_DAMAGED});
    EXPECT_TRUE(w->excluded().contains(bad));
    EXPECT_EQ(matching(rec.statuses(), "^⚠ 素材损坏"),
              QStringList{QStringLiteral("⚠ 素材损坏，已排除：%1（2 个组合拼接/解码都失败）").arg(QFileInfo(bad).fileName())});
    EXPECT_GE(tools.clip_checks.load(), 1);
    EXPECT_EQ(rec.finished().size(), 6);
    EXPECT_GE(rec.tally().failed, 2);
    EXPECT_LE(rec.tally().failed, 3);
}

// A join leaves out the first clip of track A. The combinations of the round
// that hold it are not outputs that failed: the one being joined beside it
// (two jobs) is refused without a failure, the ones not started are never
// joined, and the refill makes the batch up from the clips that are left.
TEST_F(RunPool, ACombinationHoldingAClipLeftOutIsNoFailedOutput)
{
    for (const long long parallel : {1LL, 2LL}) {
        SCOPED_TRACE(parallel);
        TempDir root;
        StubTools tools;
        const Json tracks = clip_tracks(root, {2, 4});
        const QString bad = QString::fromStdString(tracks[0]["clips"][0].get<std::string>());
        MixWorker* running = nullptr;
        std::atomic<bool> claimed{false};
        std::atomic<int> bad_joins{0};
        tools.join_hook = [&](const JoinCall& c, int) {
            if (!c.clips.contains(bad))
                return true;
            ++bad_joins;
            if (!claimed.exchange(true)) {
                // The other job's join is under way before the clip goes.
                if (parallel > 1) {
                    EXPECT_TRUE(poll_until([&] { return tools.joins.load() >= 2; }, 30s));
                }
                c.on_bad_file(bad, BAD_CLIP_REASON, std::nullopt);
                return false;
            }
            EXPECT_TRUE(poll_until([&] { return running->excluded().contains(platform::path_key(bad)); }, 30s));
            return false;
        };
        const QString log = DEDUP_ERROR_LOG_FILE();
        const qint64 before = QFileInfo(log).size();
        auto w = worker(tracks, 4, root.file("out"), opts(parallel), tools);
        running = w.get();
        Recorder rec(*w);
        run_worker(*w);
        EXPECT_LE(bad_joins.load(), parallel);
        EXPECT_EQ(rec.tally().failed, 0);
        EXPECT_EQ(rec.count("failed"), 0);
        EXPECT_EQ(rec.finished().size(), 4);
        EXPECT_TRUE(rec.has_status(QStringLiteral("⚠ 素材已排除：%1（%2）").arg(QFileInfo(bad).fileName(), BAD_CLIP_REASON)));
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        f.seek(std::max<qint64>(before, 0));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        EXPECT_TRUE(matching(lines, " 出片失败 ").isEmpty()) << lines.join('\n').toStdString();
        EXPECT_EQ(matching(lines, " 素材排除: ").size(), 1) << lines.join('\n').toStdString();
    }
}

TEST_F(RunPool, NewMaterialComesInBeforeTheRefillDraws)
{
    TempDir root;
    const Json tracks = clip_tracks(root, {3, 3});
    StubTools tools;
    tools.join_hook = [](const JoinCall&, int n) { return n > 4; };  // the first pass and refill 1 fail
    std::atomic<int> asked{0};
    MixWorkerOptions o = opts(1);
    o.src_dir = root.path();
    o.new_materials_cb = [&] {
        if (++asked == 2) {
            root.write("a/a4.mp4", "new clip");
            return true;
        }
        return false;
    };
    auto w = worker(tracks, 2, root.file("out"), o, tools);
    Recorder rec(*w);
    run_worker(*w);
    EXPECT_EQ(matching(rec.statuses(), "^↻"),
              (QStringList{"↻ 补足第 1 轮：差 2 条，重新生成 2 条组合", "↻ 新素材已应用（传输完成）· 补足第 2 轮",
                           "↻ 补足第 2 轮：差 2 条，重新生成 2 条组合"}));
    EXPECT_TRUE(QString::fromStdString(w->tracks()[0]["clips"].dump()).contains("a4.mp4"));
    EXPECT_EQ(rec.finished().size(), 2);
}

TEST_F(RunPool, NoNewMaterialQuestionWithoutASourceFolder)
{
    TempDir root;
    StubTools tools;
    tools.join_hook = [](const JoinCall&, int n) { return n > 1; };
    std::atomic<int> asked{0};
    MixWorkerOptions o = opts(1);
    o.new_materials_cb = [&] { return ++asked > 0; };
    auto w = worker(clip_tracks(root, {2, 2}), 2, root.file("out"), o, tools);
    run_worker(*w);
    EXPECT_EQ(asked.load(), 0);
}

TEST_F(RunPool, TakenNamesAreSkippedAndReported)
{
    struct Case {
        int taken;
        QString want_tail;
    };
    const Case cases[] = {{3, "tag_0001.mp4、tag_0002.mp4、tag_0003.mp4"},
                          {4, "tag_0001.mp4、tag_0002.mp4、tag_0003.mp4…"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taken);
        TempDir root;
        const QString out = root.file("out");
        StubTools tools;
        // While the first joins run, files of their final names appear in the folder.
        tools.join_hook = [&](const JoinCall& call, int n) {
            if (n <= c.taken)
                root.write("out/" + QFileInfo(call.output_path).fileName(), "old");
            return true;
        };
        auto w = worker(clip_tracks(root, {3, 3}), c.taken, out, opts(1), tools);
        Recorder rec(*w);
        run_worker(*w);
        EXPECT_TRUE(rec.has_status(
            QStringLiteral("⚠ 撞名跳过 %1 条（正式名已被占用，旧片保留）：%2").arg(c.taken).arg(c.want_tail)));
        for (int i = 1; i <= c.taken; ++i)
            EXPECT_EQ(read_all(QStringLiteral("%1/tag_%2.mp4").arg(out).arg(i, 4, 10, QLatin1Char('0'))), "old");
        EXPECT_EQ(rec.finished().size(), c.taken) << "the refill made up for the skipped names";
    }
}

TEST_F(RunPool, EachJoinGetsItsModesParametersMusicAndCopyFlag)
{
    TempDir music;
    music.write("a.mp3", "tune");
    const QString tune = music.file("a.mp3");
    const Json cleaned_qing = clean_qing_params(Json{{"rate_min", 1.3}, {"keep", 1}});
    // A set of a batch whose files are held at its start (held_inputs.h).
    const auto held = [](Json p) {
        p["_held"] = true;
        return p;
    };
    struct Case {
        const char* label;
        QString mode;
        bool compress;
        Json dedup_params;
        Json bgm;
        std::function<void(const JoinCall&)> check;
    };
    const Case cases[] = {
        {"copy join: no parameters, stream copy only", "direct", false, Json{{"final", {{"x", 1}}}}, nullptr,
         [](const JoinCall& c) {
             EXPECT_TRUE(c.dedup_params.is_null());
             EXPECT_FALSE(c.allow_prep);
             EXPECT_EQ(c.ov_used, nullptr);
             EXPECT_TRUE(c.bgm.is_null());
         }},
        {"compress: a plain re-encode", "direct", true, nullptr, nullptr,
         [](const JoinCall& c) {
             EXPECT_EQ(c.dedup_params["encoder"], "auto");
             EXPECT_EQ(c.dedup_params["_compress"], true);
             EXPECT_EQ(c.dedup_params["border_enable"], false);
             EXPECT_EQ(c.dedup_params["overlays"], Json::array());
             EXPECT_EQ(c.dedup_params["rate_min"], 1.0);
             EXPECT_TRUE(c.allow_prep);
         }},
        {"final: the mode's set from the map keyed by mode, with the overlay uses", "final", false,
         Json{{"final", {{"rate_min", 1.1}}}, {"qing", {{"rate_min", 1.3}}}}, nullptr,
         [](const JoinCall& c) {
             EXPECT_EQ(c.dedup_params, (Json{{"rate_min", 1.1}, {"_held", true}}));
             EXPECT_NE(c.ov_used, nullptr);
         }},
        {"qing: the mode's set cleaned", "qing", false, Json{{"qing", {{"rate_min", 1.3}, {"keep", 1}}}}, nullptr,
         [&](const JoinCall& c) { EXPECT_EQ(c.dedup_params, held(cleaned_qing)); }},
        {"older layout with \"double\": qing taken raw", "qing", false,
         Json{{"double", {{"a", 1}}}, {"qing", {{"rate_min", 1.3}}}}, nullptr,
         [](const JoinCall& c) { EXPECT_EQ(c.dedup_params, (Json{{"rate_min", 1.3}, {"_held", true}})); }},
        {"one mode's set given flat", "final", false, Json{{"rate_min", 1.2}}, nullptr,
         [](const JoinCall& c) { EXPECT_EQ(c.dedup_params, (Json{{"rate_min", 1.2}, {"_held", true}})); }},
        {"no parameters at all", "final", false, nullptr, nullptr,
         [](const JoinCall& c) { EXPECT_EQ(c.dedup_params, Json::object()); }},
        {"music with its defaults", "final", false, nullptr, Json{{"dir", u8(music.path())}},
         [&](const JoinCall& c) {
             EXPECT_EQ(c.bgm, (Json{{"path", u8(tune)}, {"volume", 0.15}, {"fade", 0.5}, {"replace", true}}));
         }},
        {"music with its own settings, its file held by the batch", "final", false, nullptr,
         Json{{"dir", u8(tune)}, {"volume", 0.3}, {"fade", 1}, {"replace", false}},
         [&](const JoinCall& c) {
             const QString path = QString::fromStdString(c.bgm.value("path", std::string()));
             EXPECT_TRUE(path.startsWith(held_root() + "/")) << path.toStdString();
             EXPECT_TRUE(path.endsWith(".mp3")) << path.toStdString();
             EXPECT_FALSE(QFileInfo::exists(path)) << "the held files go with the batch";
             Json rest = c.bgm;
             rest.erase("path");
             EXPECT_EQ(rest, (Json{{"volume", 0.3}, {"fade", 1}, {"replace", false}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        StubTools tools;
        tools.analysis = Json{{"total", 2}, {"same", 2}};
        Json ok = Json::object();
        const Json tracks = clip_tracks(root, {1, 1});
        for (const Json& t : tracks)
            ok[t["clips"][0].get<std::string>()] = true;
        tools.analysis["ok_clips"] = ok;
        MixWorkerOptions o = opts(1);
        o.dedup_mode = c.mode;
        o.compress = c.compress;
        o.dedup_params = c.dedup_params;
        o.bgm = c.bgm;
        auto w = worker(tracks, 1, root.file("out"), o, tools);
        Recorder rec(*w);
        run_worker(*w);
        const auto calls = tools.join_calls();
        ASSERT_EQ(calls.size(), 1u) << rec.error().toStdString();
        c.check(calls[0]);
        // The output is made in a stage folder inside the output folder.
        EXPECT_TRUE(QFileInfo(calls[0].output_path).dir().dirName().startsWith(".ovx-stage-"));
        EXPECT_EQ(QFileInfo(QFileInfo(calls[0].output_path).dir().path()).dir().path(), root.file("out"));
    }
}

TEST_F(RunPool, AFailingOutputIsLoggedAndTheBatchGoesOn)
{
    TempDir root;
    StubTools tools;
    tools.join_hook = [](const JoinCall&, int n) {
        if (n == 1)
            throw std::runtime_error("boom");
        return true;
    };
    const QString log = DEDUP_ERROR_LOG_FILE();
    const qint64 before = QFileInfo(log).size();
    auto w = worker(clip_tracks(root, {3, 3}), 3, root.file("out"), opts(1), tools);
    Recorder rec(*w);
    run_worker(*w);
    EXPECT_EQ(rec.count("error"), 0);
    EXPECT_EQ(rec.finished().size(), 3);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    f.seek(std::max<qint64>(before, 0));
    const QString added = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] 出片失败 拼接: tag_0001\\.mp4 — boom\\n$").match(added).hasMatch())
        << added.toStdString();
    EXPECT_FALSE(entries(root.file("out")).join(' ').contains(".ovx-stage-"));
}

// A Stop while an output is being checked kills the check's run: the output
// is dropped with its stage folder, not counted or logged as a failed one.
TEST_F(RunPool, AnOutputStoppedInItsCheckIsDroppedNotFailed)
{
    TempDir root;
    StubTools tools;
    MixWorker* stopped = nullptr;
    RunSeams seams = tools.seams();
    seams.media.verify_output = [&](const QString&, const QString&) {
        stopped->force_cancel();
        return false;
    };
    auto w = worker(clip_tracks(root, {3, 3}), 3, root.file("out"), opts(1), tools);
    w->set_seams(seams);
    stopped = w.get();
    const QString log = DEDUP_ERROR_LOG_FILE();
    const qint64 before = QFileInfo(log).size();
    Recorder rec(*w);
    run_worker(*w);
    EXPECT_TRUE(rec.finished().isEmpty());
    EXPECT_EQ(rec.count("failed"), 0);
    QFile f(log);
    if (f.open(QIODevice::ReadOnly)) {
        f.seek(std::max<qint64>(before, 0));
        EXPECT_FALSE(QString::fromUtf8(f.readAll()).contains(QStringLiteral("成片不完整")));
    }
    EXPECT_FALSE(entries(root.file("out")).join(' ').contains(".ovx-stage-"));
}

// A job gives its slot back when its join ends: the output's check and its
// publication run beside the next output's join, and no more joins run at
// once than the batch has slots.
TEST_F(RunPool, AnOutputsCheckRunsBesideTheNextJoinWithinTheSlots)
{
    constexpr int kOutputs = 6;
    for (const long long parallel : {1LL, 2LL}) {
        SCOPED_TRACE(parallel);
        TempDir root;
        StubTools tools;
        MixWorker probe(Json::array(), 1, root.file("x"), opts(parallel));
        if (probe.parallel() < parallel)
            GTEST_SKIP() << "needs a machine with more cores";
        std::atomic<int> in_join{0}, peak{0};
        tools.join_hook = [&](const JoinCall&, int) {
            const int now = ++in_join;
            for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
            }
            std::this_thread::sleep_for(20ms);  // open long enough for a join past the slots to meet it
            --in_join;
            return true;
        };
        RunSeams s = tools.seams();
        std::atomic<int> checks{0}, beside{0};
        // The n-th check holds until the join `parallel` outputs later has
        // started: only a slot given back at the join's end lets it start.
        s.media.verify_output = [&](const QString& path, const QString&) {
            const int n = ++checks;
            if (wait_until([&] { return tools.joins.load() >= std::min<int>(n + int(parallel), kOutputs); }))
                ++beside;
            return QFileInfo(path).size() > 0;
        };
        auto w = worker(clip_tracks(root, {3, 3}), kOutputs, root.file("out"), opts(parallel), tools);
        w->set_seams(s);
        Recorder rec(*w);
        run_worker(*w);
        EXPECT_EQ(beside.load(), kOutputs) << "a check waited for its own slot to come back";
        EXPECT_LE(peak.load(), parallel);
        EXPECT_EQ(rec.finished().size(), kOutputs);
        EXPECT_FALSE(entries(root.file("out")).join(' ').contains(".ovx-stage-"));
    }
}

// The next output's join runs beside an output's check, but its output is
// published and booked only after that one: the batch's first outputs stay
// its first results (the decode check samples them).
TEST_F(RunPool, OutputsArePublishedInTheOrderTheirSlotsPassedOn)
{
    TempDir root;
    StubTools tools;
    RunSeams s = tools.seams();
    std::atomic<int> checks{0};
    std::atomic<bool> overtaken{false};
    // The first check holds until the second output, joined meanwhile, is
    // checked too: it would be published first if nothing kept the order.
    s.media.verify_output = [&](const QString& path, const QString&) {
        if (++checks == 1)
            overtaken = wait_until([&] { return checks.load() >= 2; });
        return QFileInfo(path).size() > 0;
    };
    auto w = worker(clip_tracks(root, {2, 2}), 4, root.file("out"), opts(1), tools);
    w->set_seams(s);
    Recorder rec(*w);
    run_worker(*w);
    EXPECT_TRUE(overtaken.load()) << "the second output's check waited for the first output's";
    QStringList names;
    for (const QString& p : rec.finished())
        names << QFileInfo(p).fileName();
    EXPECT_EQ(names, (QStringList{"tag_0001.mp4", "tag_0002.mp4", "tag_0003.mp4", "tag_0004.mp4"}));
}

TEST_F(RunPool, StaleStageFoldersOfAKilledProgramAreSwept)
{
    TempDir root;
    const QString out = root.file("out");
    for (const char* d : {".ovx-stage-old", ".ovx-stage-fresh", ".ovx-stage-oldfile"})
        QDir().mkpath(out + "/" + d);
    root.write("out/.ovx-stage-old/half.mp4", "x");
    set_mtime(out + "/.ovx-stage-old/half.mp4", QDateTime::currentSecsSinceEpoch() - 7200);
    set_mtime(out + "/.ovx-stage-old", QDateTime::currentSecsSinceEpoch() - 7200);
    // An old folder whose file was written a moment ago belongs to a running join.
    root.write("out/.ovx-stage-oldfile/busy.mp4", "x");
    set_mtime(out + "/.ovx-stage-oldfile", QDateTime::currentSecsSinceEpoch() - 7200);
    StubTools tools;
    auto w = worker(clip_tracks(root, {1, 1}), 1, out, opts(1), tools);
    run_worker(*w);
    const QStringList left = entries(out);
    EXPECT_FALSE(left.contains(".ovx-stage-old"));
    EXPECT_TRUE(left.contains(".ovx-stage-fresh"));
    EXPECT_TRUE(left.contains(".ovx-stage-oldfile"));
}

// Two cards writing into one folder (a run of all cards): the second card's
// batch takes what a killed program left there at once, and leaves the stage
// folder of the first card's running join, however old that looks.
TEST_F(RunPool, ASecondBatchIntoTheFolderSweepsAKilledProgramsStageFoldersNotARunningJobs)
{
    TempDir clips_a, clips_b, root;
    const QString out = root.file("out");
    const QString killed = out + "/.ovx-stage-00000000dead";
    root.write("out/.ovx-stage-00000000dead/" + STAGE_LOCK_NAME, "");  // its holder is gone
    root.write("out/.ovx-stage-00000000dead/half.mp4", "half");

    StubTools tools_a;
    std::mutex mu;
    QString stage_a;
    std::atomic<bool> joining{false}, release{false};
    tools_a.join_hook = [&](const JoinCall& c, int) {
        {
            std::lock_guard lk(mu);
            stage_a = QFileInfo(c.output_path).path();
        }
        set_mtime(stage_a, QDateTime::currentSecsSinceEpoch() - 7200);
        joining = true;
        return wait_until([&] { return release.load(); }, 60s);
    };
    auto a = worker(clip_tracks(clips_a, {1, 1}), 1, out, opts(1), tools_a);
    Recorder rec_a(*a);
    a->start();
    struct EndA {
        std::atomic<bool>& release;
        MixWorker& w;
        ~EndA()
        {
            release = true;
            w.wait();
        }
    } end_a{release, *a};
    ASSERT_TRUE(wait_until([&] { return joining.load(); }));

    StubTools tools_b;
    MixWorkerOptions ob = opts(1);
    ob.batch_tag = "b";
    auto b = worker(clip_tracks(clips_b, {1, 1}), 1, out, ob, tools_b);
    run_worker(*b);
    EXPECT_FALSE(QFileInfo::exists(killed));
    {
        std::lock_guard lk(mu);
        EXPECT_TRUE(QFileInfo(stage_a).isDir()) << "the running join's stage folder was swept";
    }

    release = true;
    ASSERT_TRUE(a->wait(test_limit_ms(60000)));
    ASSERT_EQ(rec_a.finished().size(), 1);
    EXPECT_EQ(QFileInfo(rec_a.finished().first()).fileName(), "tag_0001.mp4");
    EXPECT_TRUE(QFileInfo::exists(out + "/tag_0001.mp4"));
    EXPECT_TRUE(QFileInfo::exists(out + "/b_0001.mp4"));
    EXPECT_FALSE(entries(out).join(' ').contains(".ovx-stage-"));
}

TEST_F(RunPool, EncoderDetectedOncePerSessionAgainOnlyAfterAFallback)
{
    // A stand-in detection; the batches ask for the encoder's job hint as the
    // real ones do.
    _reset_encoder_choice_for_tests();
    _reset_fail_state_for_tests();
    _set_detect_run_for_tests([] { return DetectOutcome{QStringLiteral("libx264")}; });
    struct Restore {
        ~Restore()
        {
            _set_detect_run_for_tests({});
            _reset_encoder_choice_for_tests();
            _reset_fail_state_for_tests();
        }
    } restore;

    TempDir root;
    const Json tracks = clip_tracks(root, {4, 4});
    const auto batch = [&](const QString& out, bool fall_back) {
        StubTools tools;
        tools.hint = [] { return gpu_parallel_hint(); };
        if (fall_back)
            tools.join_hook = [](const JoinCall&, int n) {
                if (n == 1)
                    enc_off();  // what a join does when the hardware encoder fails
                return true;
            };
        auto w = worker(tracks, 2, root.file(out), opts(2), tools);
        Recorder rec(*w);
        run_worker(*w);
        EXPECT_EQ(rec.finished().size(), 2) << out.toStdString();
    };
    batch("one", false);
    batch("two", false);
    batch("three", false);
    EXPECT_EQ(_detection_count(), 1) << "three batches, one detection";
    batch("fell back", true);
    EXPECT_EQ(_detection_count(), 1);
    batch("after the fallback", false);
    EXPECT_EQ(_detection_count(), 2) << "the batch after a fallback tests the encoders again";
}

TEST_F(RunPool, DecodeCheckOfTheFirstTwoOutputsRunsAlongsideTheRestAndIsReportedAtTheEnd)
{
    TempDir root;
    StubTools tools;
    std::mutex mu;
    QStringList checked;
    std::atomic<bool> checked_early{false};
    // The fourth join holds until the check of the first two outputs ran.
    tools.join_hook = [&](const JoinCall&, int n) {
        if (n == 4)
            checked_early = wait_until([&] {
                std::lock_guard lk(mu);
                return checked.size() == 2;
            });
        return true;
    };
    auto w = worker(clip_tracks(root, {3, 3}), 6, root.file("out"), opts(1), tools);
    RunSeams s = tools.seams();
    s.media.smoke_test = [&](const QString& p, double) {
        std::lock_guard lk(mu);
        checked << QFileInfo(p).fileName();
        return !p.endsWith("tag_0002.mp4");
    };
    w->set_seams(s);
    Recorder rec(*w);
    run_worker(*w);
    EXPECT_TRUE(checked_early.load()) << "the check waited for the end of the batch";
    EXPECT_EQ(checked, (QStringList{"tag_0001.mp4", "tag_0002.mp4"}));
    const QString line = "⚠ 批内抽检发现画面异常 1 条（tag_0002.mp4）—— 建议查这批素材";
    EXPECT_EQ(matching(rec.statuses(), "批内抽检"), QStringList{line});
    EXPECT_GT(rec.status_index(line), rec.status_index("第 6/6 条 · 拼接/校验中（并行1）")) << "reported at the end";
    EXPECT_EQ(rec.finished().size(), 6);
}
