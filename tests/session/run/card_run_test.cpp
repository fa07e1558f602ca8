// The one road of a card's run, without widgets: its launch (the output
// drive's free space, a start that fails, Stop while a box is open) and its
// end (done, failed and stopped; a card run alone and a card of a batch), as
// the window and the card would see them.
#include "session/run/card_run.h"
#include "road_fakes.h"

#include "session/cards/card_rules.h"
#include "session/cards/estimate_rules.h"
#include "session/cards/out_root.h"
#include "session/run/batch_precheck.h"
#include "session/schedule/precheck.h"

#include "common/app_files.h"
#include "config/abort.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "platform/disks.h"
#include "platform/file_stamp.h"
#include "platform/paths.h"
#include "support/memory_disk.h"
#include "support/json_text.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace ovx;
using namespace ovx::test;

namespace {

Json card_record(const char* product, const char* mode = "direct")
{
    Json c = J(R"({"count": 3, "tracks": [{"name": "t1", "clips": ["/media/t1/a.mp4", "/media/t1/b.mp4"]}]})");
    c["product"] = product;
    c["dedup_mode"] = mode;
    return c;
}

class CardRoad : public ::testing::Test {
protected:
    void SetUp() override { clear_abort(); }
    void TearDown() override
    {
        wait_idle();
        clear_abort();
    }
    std::shared_ptr<RoadCard> card(const char* product, QueuedCard::Kind kind, const char* mode = "direct")
    {
        return std::make_shared<RoadCard>(card_record(product, mode), out.path(), kind);
    }
    void wait_idle()
    {
        QDeadlineTimer until(test_limit_ms(10000));
        while (queue.has_workers() && !until.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
    }
    const Json* last_history(const QString& key) const
    {
        for (auto it = window.history.rbegin(); it != window.history.rend(); ++it)
            if (it->first == key)
                return &it->second;
        return nullptr;
    }

    TempDir out;
    RunQueue queue;
    RoadWindow window;
    CardRun road{queue, window};
};

TEST_F(CardRoad, TheLaunchWeighsTheOutputDriveForEveryKindOfRun)
{
    struct Case {
        const char* label;
        QueuedCard::Kind kind;
        bool batch, silent;
        std::optional<double> gb;
        bool go;
        bool started;
        QStringList boxes;
        const char* status;  // its start; "" unchecked
    };
    using K = QueuedCard::Kind;
    const QString full = QStringLiteral("box 磁盘空间不足"), tight = QStringLiteral("box 磁盘空间偏紧");
    const Case cases[] = {
        {"alone, 0.3 GB", K::alone, false, false, 0.3, true, false, {full}, "失败：产出盘空间不足，只剩 0.30 GB（"},
        {"alone, 1.5 GB, no", K::alone, false, false, 1.5, false, false, {tight}, "已跳过（磁盘空间偏紧）"},
        {"alone, 1.5 GB, yes", K::alone, false, false, 1.5, true, true, {tight}, ""},
        {"alone, 2 GB", K::alone, false, false, 2.0, false, true, {}, ""},
        {"alone, no figure", K::alone, false, false, std::nullopt, false, true, {}, ""},
        {"batch, 0.3 GB", K::batch, true, false, 0.3, true, false, {}, "失败：产出盘空间不足，只剩 0.30 GB（"},
        {"batch, 1.5 GB, no", K::batch, true, false, 1.5, false, false, {tight}, "已跳过（磁盘空间偏紧）"},
        {"silent, 0.3 GB", K::batch, true, true, 0.3, true, false, {}, "失败：产出盘空间不足，只剩 0.30 GB（"},
        {"silent, 1 GB", K::batch, true, true, 1.0, false, true, {}, ""},
    };
    window.script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/a.mp4")}); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        queue.set_batch_mode(c.batch);
        queue.set_batch_silent(c.silent);
        queue.set_batch_had_failure(false);
        window.free = c.gb ? std::optional<quint64>(quint64(*c.gb * double(GB))) : std::nullopt;
        window.go = c.go;
        window.seen.clear();
        const auto one = card("Free", c.kind);
        EXPECT_EQ(road.launch(one), c.started);
        QStringList boxes;
        for (const QString& s : std::as_const(window.seen))
            if (s.startsWith(QStringLiteral("box ")))
                boxes << s;
        EXPECT_EQ(boxes, c.boxes);
        if (*c.status) {
            EXPECT_TRUE(one->status.startsWith(QString::fromUtf8(c.status))) << one->status.toStdString();
        }
        // Its dated folder is made once, by the launch, whatever follows.
        EXPECT_TRUE(QDir(one->output).exists()) << one->output.toStdString();
        EXPECT_TRUE(one->output.startsWith(out.path() + QStringLiteral("/Free"))) << one->output.toStdString();
        if (!c.started) {
            EXPECT_FALSE(queue.running_card());
            EXPECT_FALSE(one->locked_);
            // Refused in a batch: the batch goes on with a failure; alone:
            // the window comes back.
            EXPECT_EQ(queue.batch_had_failure(), c.batch);
            EXPECT_EQ(window.seen.contains(QStringLiteral("window free")), !c.batch);
        } else {
            EXPECT_EQ(queue.running_card(), one);
            EXPECT_TRUE(window.seen.contains(QStringLiteral("clock on")));
        }
        wait_idle();
        queue.end_batch();
    }
}

TEST_F(CardRoad, StopWhileTheDriveQuestionIsOpenStartsNothing)
{
    window.free = quint64(1.5 * double(GB));
    window.go = true;
    window.inside_box = [this] { (void)queue.stop(); };
    const auto one = card("Stopped", QueuedCard::Kind::alone);
    EXPECT_FALSE(road.launch(one));
    EXPECT_EQ(window.made, 0);
    EXPECT_TRUE(window.history.empty());
    clear_abort();
}

// A start that fails before the card is stamped files its failure with no
// folder, mode or time of a run: a card alone through its own end, a card
// of a batch through its batch end.
TEST_F(CardRoad, AStartThatFailsIsTheCardsEnd)
{
    for (const auto kind : {QueuedCard::Kind::alone, QueuedCard::Kind::batch}) {
        const auto one = card("Odd", kind, "single");  // no mode the worker knows
        queue.set_batch_mode(kind == QueuedCard::Kind::batch);
        EXPECT_FALSE(road.launch(one));
        EXPECT_TRUE(one->status.startsWith(QStringLiteral("失败："))) << one->status.toStdString();
        EXPECT_EQ(one->ends, 1);
        const Json* h = last_history(QStringLiteral("Odd"));
        ASSERT_TRUE(h);
        EXPECT_EQ((*h)["ok"], false);
        EXPECT_EQ((*h)["duration"], 0.0);
        EXPECT_EQ((*h)["mode"], kind == QueuedCard::Kind::alone ? "" : "single");
        EXPECT_EQ(queue.failure_count(), 1);
        queue.reset_counts();
        queue.end_batch();
    }
}

// An output root on a read-only disk: the card's folder cannot be made, and
// the card says so in the program's words, not the system's.
TEST_F(CardRoad, AReadOnlyOutputFolderIsSaidPlainly)
{
    const QString ro = out.file("ro");
    const MemoryDisk disk(ro, {64, 0, true});
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a read-only memory disk here (" << disk.why() << ")";
    for (const auto kind : {QueuedCard::Kind::alone, QueuedCard::Kind::batch}) {
        SCOPED_TRACE(kind == QueuedCard::Kind::alone ? "alone" : "batch");
        const auto one = std::make_shared<RoadCard>(card_record("RO"), ro, kind);
        queue.set_batch_mode(kind == QueuedCard::Kind::batch);
        EXPECT_FALSE(road.launch(one));
        EXPECT_TRUE(one->status.startsWith(QStringLiteral("失败：产出目录写不进去：所在的盘是只读的（") + ro))
            << one->status.toStdString();
        EXPECT_FALSE(one->status.contains(QStringLiteral("Read-only")));
        queue.reset_counts();
        queue.end_batch();
    }
}

TEST_F(CardRoad, OneEndForEveryOutcomeAndKind)
{
    using K = QueuedCard::Kind;
    const QString cut = QStringLiteral("/media/t1/a.mp4");
    struct Case {
        const char* label;
        K kind;
        ScriptWorker::Script script;
        QString why;        // the estimate's reason, asked of a card alone that made nothing
        bool silent;        // a timed run: no boxes
        const char* status; // its start
        QStringList boxes;
        int ok, failed;     // the outputs line
        long long count;    // the history line
        const char* err;
        bool notice;        // the notice line repeats the status
        bool encoder;       // the encoder chip is read anew
    };
    const auto made3 = [](ScriptWorker& k) {
        k.emit_done({QStringLiteral("/o/a.mp4"), QStringLiteral("/o/b.mp4"), QStringLiteral("/o/c.mp4")});
    };
    const auto none = [](ScriptWorker& k) { k.emit_done({}); };
    const auto boom = [](ScriptWorker& k) { k.emit_error(QStringLiteral("Remix error: boom")); };
    const auto excluded = [cut](ScriptWorker& k) {
        k.emit_bad(cut, mix::BAD_CLIP_CUT_SHORT);
        k.emit_failed(1, 0, 0);
        k.emit_done({});
    };
    mix::BatchStop full;
    full.kind = mix::BatchStop::Kind::disk_full;
    full.mount = QStringLiteral("/mnt/out");
    full.free_bytes = 12LL << 20;
    mix::BatchStop floor;
    floor.kind = mix::BatchStop::Kind::below_floor;
    floor.streak = 20;
    floor.low_rate_bps = 964000;
    mix::BatchStop used_up;
    used_up.kind = mix::BatchStop::Kind::used_up;
    mix::RecordTrouble trouble;
    trouble.path = QStringLiteral("/home/u/.orlavex/mix_2025-03-07.jsonl");
    trouble.err = ENOSPC;
    trouble.free_bytes = 0;
    const mix::BatchStop records = mix::records_stop(trouble);
    const auto records_after = [records](int n) {
        return [records, n](ScriptWorker& k) {
            k.emit_stopped(records);
            QStringList outs;
            for (int i = 0; i < n; ++i)
                outs << QStringLiteral("/o/%1.mp4").arg(i);
            k.emit_done(outs);
        };
    };
    mix::BatchStop no_files = full;
    no_files.free_files = 0;  // at the failed write
    const auto full_after = [](int n, const mix::BatchStop& stop) {
        return [stop, n](ScriptWorker& k) {
            k.emit_failed(1, 0, 0);
            k.emit_stopped(stop);
            QStringList outs;
            for (int i = 0; i < n; ++i)
                outs << QStringLiteral("/o/%1.mp4").arg(i);
            k.emit_done(outs);
        };
    };
    const auto floor_all = [floor](ScriptWorker& k) {
        k.emit_failed(20, 20, 964000);
        k.emit_stopped(floor);
        k.emit_done({});
    };
    const auto nothing_left = [used_up](ScriptWorker& k) {
        k.emit_stopped(used_up);
        k.emit_done({});
    };
    const Case cases[] = {
        {"alone, made three", K::alone, made3, {}, false, "完成 3 条 ✅ · 用时 ", {}, 3, 0, 3, "", true, true},
        {"alone, the output disk filled after three", K::alone, full_after(3, full), {}, false,
         "⚠ 完成 3 条 · 输出盘满了（/mnt/out 只剩 12 MB），本批已停止 · 失败 1 条 · 用时 ", {"box 输出盘满了"}, 3, 1, 3,
         "输出盘满了（/mnt/out 只剩 12 MB），本批已停止", true, true},
        {"alone, the output disk ran out of files after three", K::alone, full_after(3, no_files), {}, false,
         "⚠ 完成 3 条 · 输出盘放不下更多文件了（/mnt/out 的文件数已用完），本批已停止 · 失败 1 条 · 用时 ",
         {"box 输出盘放不下更多文件了"}, 3, 1, 3, "输出盘放不下更多文件了（/mnt/out 的文件数已用完），本批已停止", true,
         true},
        {"alone, records could not be written after three", K::alone, records_after(3), {}, false,
         "⚠ 完成 3 条 · 记录写不进去：程序文件夹所在的磁盘满了（只剩 0 KB），有记录还没写进去，本批已停止 · 用时 ",
         {"box 记录写不进去"}, 3, 0, 3, "记录写不进去：程序文件夹所在的磁盘满了（只剩 0 KB），有记录还没写进去，本批已停止",
         true, true},
        {"alone, every output under the floor", K::alone, floor_all, QStringLiteral("不会被问到"), false,
         "⚠ 一条都没出：连续 20 条成片都因码率不足被丢弃（视频码率只有 964 kbps，低于最低 1000 kbps） · 用时 ",
         {"box 一条都没出"}, 0, 20, 0, "连续 20 条成片都因码率不足被丢弃", true, true},
        {"alone, every combination made", K::alone, nothing_left, {}, false,
         "⚠ 一条都没出：这个产出目录里能出的组合都出过了 · 用时 ", {"box 一条都没出"}, 0, 0, 0,
         "这个产出目录里能出的组合都出过了", true, true},
        {"alone, nothing, no reason", K::alone, none, {}, false, "⚠ 一条都没出 · 试这几样：",
         {"box 一条都没出 +打开产出目录"}, 0, 0, 0, "一条都没出", true, true},
        {"alone, nothing, a timed run", K::alone, none, {}, true, "⚠ 一条都没出 · 试这几样：", {}, 0, 0, 0,
         "一条都没出", true, true},
        {"alone, nothing, the estimate knows", K::alone, none, QStringLiteral("今天的素材次数已用满"), false,
         "⚠ 一条都没出：今天的素材次数已用满 · 用时 ", {}, 0, 0, 0, "一条都没出", true, true},
        {"alone, its only clip excluded", K::alone, excluded, {}, false, "⚠ 一条都没出：已排除素材 a.mp4",
         {"box 一条都没出"}, 0, 1, 0, "一条都没出", true, true},
        {"alone, the worker failed", K::alone, boom, {}, false, "失败：Remix error: boom", {}, 0, 1, 0,
         "Remix error: boom", true, false},
        {"alone, no result", K::alone, {}, {}, false, "失败：出片线程已结束，未返回结果", {}, 0, 1, 0,
         "出片线程已结束，未返回结果", true, false},
        {"batch, made three", K::batch, made3, {}, false, "完成 3/3 条 · 用时 ", {}, 3, 0, 3, "", false, false},
        {"batch, nothing", K::batch, none, {}, false, "失败：一条都没出", {}, 0, 1, 0, "一条都没出", false, false},
        {"batch, its only clip excluded", K::batch, excluded, {}, false, "失败：一条都没出（已排除素材 a.mp4", {}, 0, 1, 0,
         "一条都没出（已排除素材 a.mp4", false, false},
        {"batch, the worker failed", K::batch, boom, {}, false, "失败：Remix error: boom", {}, 0, 1, 0,
         "Remix error: boom", false, false},
        {"batch, the output disk filled after two", K::batch, full_after(2, full), {}, false,
         "完成 2/3 条 · 输出盘满了（/mnt/out 只剩 12 MB），本批已停止 · 失败 1 条 · 用时 ", {}, 2, 1, 2,
         "输出盘满了（/mnt/out 只剩 12 MB），本批已停止", false, false},
        {"batch, records could not be written after two", K::batch, records_after(2), {}, false,
         "完成 2/3 条 · 记录写不进去：程序文件夹所在的磁盘满了（只剩 0 KB），有记录还没写进去，本批已停止 · 用时 ", {}, 2,
         0, 2, "记录写不进去：程序文件夹所在的磁盘满了（只剩 0 KB），有记录还没写进去，本批已停止", false, false},
        {"batch, every combination made", K::batch, nothing_left, {}, false, "失败：这个产出目录里能出的组合都出过了",
         {}, 0, 1, 0, "这个产出目录里能出的组合都出过了", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto one = card("End", c.kind);
        window.script = c.script;
        window.why = c.why;
        window.seen.clear();
        window.notices.clear();
        window.encoder_reads = 0;
        window.previews = 0;
        queue.reset_counts();
        // A batch card runs inside its batch; a timed run shows no box.
        queue.set_batch_mode(c.kind == K::batch);
        queue.set_auto_silent(c.silent);
        ASSERT_TRUE(road.launch(one));
        wait_idle();
        EXPECT_TRUE(one->status.startsWith(QString::fromUtf8(c.status))) << one->status.toStdString();
        EXPECT_EQ(one->ends, 1);
        EXPECT_EQ(one->refreshes, 1);
        QStringList boxes;
        for (const QString& s : std::as_const(window.seen))
            if (s.startsWith(QStringLiteral("box ")))
                boxes << s;
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(queue.ok_count(), c.ok);
        EXPECT_EQ(queue.failure_count(), c.failed);
        const Json* h = last_history(QStringLiteral("End"));
        ASSERT_TRUE(h);
        EXPECT_EQ((*h)["count"], c.count);
        EXPECT_TRUE(qs((*h)["err"].get<std::string>()).startsWith(QString::fromUtf8(c.err)))
            << (*h)["err"].get<std::string>();
        EXPECT_EQ((*h)["out"], u8(one->output));
        EXPECT_EQ((*h)["mode"], "direct");
        EXPECT_EQ(window.notices == QStringList{one->status}, c.notice);
        EXPECT_EQ(window.encoder_reads > 0, c.encoder);
        // The preview follows every end but a failed card's alone.
        const bool failed_alone = c.kind == K::alone && one->status.startsWith(QStringLiteral("失败："));
        EXPECT_EQ(window.previews, failed_alone ? 0 : 1);
        // The card is released; outside a batch the run is over.
        EXPECT_FALSE(queue.running_card());
        EXPECT_FALSE(one->locked_);
        queue.set_auto_silent(false);
        queue.end_batch();
    }
}

// A card alone whose join's scratch disk is full ends with that disk's words
// everywhere, and its box gives advice about the disk, never a reset of the
// records.
TEST_F(CardRoad, AFullScratchDiskEndsTheCardInItsOwnWords)
{
    mix::BatchStop scratch;
    scratch.kind = mix::BatchStop::Kind::disk_full;
    scratch.disk = mix::BatchStop::Disk::scratch;
    scratch.err = ENOSPC;
    // The private temporary folder's disk, where every run writes.
    scratch.mount = platform::mount_point_of(platform::private_temp_dir());
    scratch.free_bytes = 0;
    window.script = [scratch](ScriptWorker& k) {
        k.emit_failed(1, 0, 0);
        k.emit_stopped(scratch);
        k.emit_done({});
    };
    const auto one = card("Scratch", QueuedCard::Kind::alone);
    ASSERT_TRUE(road.launch(one));
    wait_idle();
    const QString cause = QStringLiteral("临时文件所在的盘满了（%1 只剩 0 MB）").arg(scratch.mount);
    EXPECT_TRUE(one->status.startsWith(QStringLiteral("⚠ 一条都没出：") + cause)) << one->status.toStdString();
    EXPECT_EQ(window.seen.filter(QStringLiteral("box ")), QStringList{"box 临时文件所在的盘满了"});
    EXPECT_TRUE(window.box_text.startsWith(QStringLiteral("原因：") + cause)) << window.box_text.toStdString();
    EXPECT_FALSE(window.box_text.contains(QStringLiteral("重置已用"))) << window.box_text.toStdString();
    const Json* h = last_history(QStringLiteral("Scratch"));
    ASSERT_TRUE(h);
    EXPECT_EQ(qs((*h)["err"].get<std::string>()), cause);
    EXPECT_EQ((*h)["ok"], false);
    // The estimate and the checks say it before the next run, which would
    // write there too.
    const std::optional<RunVerdict> v = standing_verdict(*one->storage, run_batch_dir(one->data, one->output_root));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind, RunVerdict::Kind::scratch_full);
}

// A card whose every output failed for one input (a music file that is no
// music) names that input and what to do about it, alone and in a batch, and
// never offers a reset of the records: the combinations were there.
TEST_F(CardRoad, OutputsThatAllFailedForTheMusicNameIt)
{
    const mix::OutputTally music{4, 0, 0, 4,
                                 {mix::InputFault::Kind::music, QStringLiteral("/m/配乐.mp3"), QStringLiteral("不是能读的媒体文件")}};
    const QString cause = QStringLiteral("4 条成片都没做成：配乐读不了：/m/配乐.mp3（不是能读的媒体文件）");
    window.script = [music](ScriptWorker& k) {
        k.emit_tally(music);
        k.emit_done({});
    };
    const auto alone = card("Tune", QueuedCard::Kind::alone);
    ASSERT_TRUE(road.launch(alone));
    wait_idle();
    EXPECT_TRUE(alone->status.startsWith(QStringLiteral("⚠ 一条都没出：") + cause)) << alone->status.toStdString();
    EXPECT_EQ(window.seen.filter(QStringLiteral("box ")), QStringList{"box 一条都没出"});
    EXPECT_TRUE(window.box_text.startsWith(QStringLiteral("原因：") + cause)) << window.box_text.toStdString();
    EXPECT_TRUE(window.box_text.contains(QStringLiteral("换一个能正常播放的音乐文件"))) << window.box_text.toStdString();
    for (const QString& text : {alone->status, window.box_text})
        EXPECT_FALSE(text.contains(QStringLiteral("重置已用"))) << text.toStdString();
    EXPECT_EQ(queue.failure_count(), 4);

    queue.set_batch_mode(true);
    const auto in_batch = card("TuneB", QueuedCard::Kind::batch);
    ASSERT_TRUE(road.launch(in_batch));
    wait_idle();
    EXPECT_EQ(in_batch->status, QStringLiteral("失败：一条都没出（") + cause + QStringLiteral("）"));
    const Json* h = last_history(QStringLiteral("TuneB"));
    ASSERT_TRUE(h);
    EXPECT_EQ(qs((*h)["err"].get<std::string>()), QStringLiteral("一条都没出（") + cause + QStringLiteral("）"));
    queue.set_batch_mode(false);
}

// The run's seconds, on the one clock: the status and the history line show
// the same span, not the time a box stayed open.
TEST_F(CardRoad, TheEndKeepsTheRunsOwnSpan)
{
    window.script = [](ScriptWorker& k) { k.emit_done({}); };
    window.inside_box = [this] { window.clock += 224.0; };
    const auto one = card("Span", QueuedCard::Kind::alone);
    ASSERT_TRUE(road.launch(one));
    window.clock += 75.0;
    wait_idle();
    ASSERT_EQ(window.seen.count(QStringLiteral("box 一条都没出 +打开产出目录")), 1);
    EXPECT_TRUE(one->status.endsWith(QStringLiteral(" · 用时 1分15秒"))) << one->status.toStdString();
    const Json* h = last_history(QStringLiteral("Span"));
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)["duration"], 75.0);
}

// After Stop no completion runs: the card files what its worker made before
// it wound down, marked as stopped, and is released when its thread ends.
TEST_F(CardRoad, AStoppedCardFilesWhatItMadeForEveryKind)
{
    for (const auto kind : {QueuedCard::Kind::alone, QueuedCard::Kind::batch}) {
        const auto one = card("Halt", kind);
        std::atomic<bool> running{false};
        window.script = [&running](ScriptWorker& k) {
            running = true;
            while (!k.canceled())
                QThread::msleep(5);
            k.emit_done({QStringLiteral("/o/kept.mp4")});
        };
        queue.set_batch_mode(kind == QueuedCard::Kind::batch);
        ASSERT_TRUE(road.launch(one));
        QDeadlineTimer until(test_limit_ms(5000));
        while (!running && !until.hasExpired())
            QThread::msleep(5);
        const RunQueue::Stopped s = queue.stop();
        EXPECT_EQ(s.running, one);
        EXPECT_TRUE(one->locked_) << "held until its worker's thread ends";
        wait_idle();
        EXPECT_FALSE(one->locked_);
        EXPECT_EQ(one->ends, 0);
        EXPECT_EQ(one->refreshes, 1);
        const Json* h = last_history(QStringLiteral("Halt"));
        ASSERT_TRUE(h);
        EXPECT_EQ((*h)["count"], 1);
        EXPECT_EQ((*h)["ok"], false) << "a stopped run is not one that ended as asked";
        EXPECT_EQ((*h)["err"], "已停止");
        EXPECT_EQ((*h)["mode"], "direct");
        // The outputs line counts what the stopped run kept.
        EXPECT_EQ(queue.ok_count(), 1);
        EXPECT_EQ(queue.failure_count(), 0);
        queue.reset_counts();
        clear_abort();
    }
}

// The end box of a card run alone tells of a run that is over: the card is
// released and the run is over before it opens, so nothing that falls due
// while it stays open (a timed plan) finds the window busy.
TEST_F(CardRoad, TheEndBoxOpensOnceTheRunIsOver)
{
    bool over = false;
    QObject::connect(&queue, &RunQueue::run_over, &queue, [&over] { over = true; });
    bool busy_inside = true, running_inside = true, locked_inside = true, over_inside = false;
    int counted_inside = -1;
    window.script = [](ScriptWorker& k) { k.emit_done({}); };
    const auto one = card("Boxed", QueuedCard::Kind::alone);
    RunQueue::TimedStart plan_inside = RunQueue::TimedStart::wait;
    window.inside_box = [&] {
        plan_inside = queue.timed_start();
        busy_inside = queue.busy();
        running_inside = bool(queue.running_card());
        locked_inside = one->locked_;
        over_inside = over;
        counted_inside = queue.failure_count() + queue.ok_count() + int(window.history.size());
    };
    ASSERT_TRUE(road.launch(one));
    wait_idle();
    ASSERT_EQ(window.seen.count(QStringLiteral("box 一条都没出 +打开产出目录")), 1);
    EXPECT_EQ(plan_inside, RunQueue::TimedStart::now) << "a plan falling due starts at its time";
    EXPECT_FALSE(busy_inside);
    EXPECT_FALSE(running_inside);
    EXPECT_FALSE(locked_inside);
    EXPECT_TRUE(over_inside) << "the window's run is over (its clock stopped) before the box";
    EXPECT_EQ(counted_inside, 1) << "its history line is filed before the box";
}

// Two cards of a batch writing to one read-only disk: the first finds it so,
// the second does not start; each names its own folder.
TEST_F(CardRoad, TwoCardsOnOneReadOnlyDiskEachNameTheirOwnFolder)
{
    const QString ro = out.file("ro");
    const MemoryDisk disk(ro, {64, 0, true});
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a read-only memory disk here (" << disk.why() << ")";
    window.disk = [ro](const QString& folder) { return folder.startsWith(ro) ? ro : QStringLiteral("/"); };
    const auto first = std::make_shared<RoadCard>(card_record("RoA"), ro, QueuedCard::Kind::batch);
    const auto second = std::make_shared<RoadCard>(card_record("RoB"), ro, QueuedCard::Kind::batch);
    queue.begin_batch(false);
    EXPECT_FALSE(road.launch(first));
    EXPECT_FALSE(road.launch(second));
    EXPECT_EQ(window.made, 0);
    for (const auto& c : {first, second}) {
        SCOPED_TRACE(c->storage->value("product", std::string()));
        const QString own = run_batch_dir(c->data, ro);
        EXPECT_TRUE(c->status.startsWith(QStringLiteral("失败：产出目录写不进去：所在的盘是只读的（") + own +
                                         QStringLiteral("）")))
            << c->status.toStdString();
    }
    EXPECT_TRUE(second->status.endsWith(QStringLiteral(" · 没有开跑"))) << second->status.toStdString();
    // Both cards keep what was found, for the estimate and the checks.
    for (const auto& c : {first, second}) {
        const std::optional<RunVerdict> v = standing_verdict(*c->storage, run_batch_dir(c->data, ro));
        ASSERT_TRUE(v);
        EXPECT_EQ(v->kind, RunVerdict::Kind::read_only);
    }
    queue.end_batch();
}

// A run that takes its folder's last combination reaches its target and
// ends as done; what it found stays on the card, so that the estimate, a
// run of all cards and the plans' check say the folder is used up before the
// next run makes nothing.
TEST_F(CardRoad, AFolderARunUsedUpIsSaidBeforeTheNextRun)
{
    window.script = [](ScriptWorker& k) {
        k.emit_used_up();
        k.emit_done({QStringLiteral("/o/a.mp4"), QStringLiteral("/o/b.mp4"), QStringLiteral("/o/c.mp4")});
    };
    const auto one = card("Full", QueuedCard::Kind::alone);
    ASSERT_TRUE(road.launch(one));
    wait_idle();
    EXPECT_TRUE(one->status.startsWith(QStringLiteral("完成 3 条 ✅"))) << one->status.toStdString();
    const Json& record = *one->storage;
    const QString dir = run_batch_dir(record, out.path());
    const std::optional<RunVerdict> v = standing_verdict(record, dir);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind, RunVerdict::Kind::used_up);
    const QString said = QStringLiteral("这个产出目录里能出的组合都出过了");

    // A run of all cards warns of it.
    PrecheckServices services;
    services.used_by_track = [](const Json&, const QString&) { return Json::object(); };
    services.estimate = [](const Json&, long long target, const Json&) {
        mix::CapacityEstimate e;
        e.avail = mix::BigUInt(std::uint64_t(4));
        e.space = e.avail;
        e.target = target;
        e.ok = true;
        return e;
    };
    Json data = record;
    data["src_dir"] = "";
    const PrecheckResult r = prepare_batch_cards({PrecheckInput{data, out.path()}}, services);
    EXPECT_EQ(r.warnings.filter(said).size(), 1) << r.warnings.join('\n').toStdString();

    // The plans' check names it.
    schedule::CheckHooks hooks;
    hooks.is_dir = [](const QString&) { return true; };
    hooks.resolve_out_root = [this](const Json&, const QString&) { return out.path(); };
    hooks.used_by_track_for = [](const Json&, const QString&) { return Json::object(); };
    hooks.estimate = [](const Json&, long long target, const Json&, const std::any&) {
        return schedule::Capacity{4, target, true, {}};
    };
    data["src_dir"] = "/src";
    const schedule::CheckResult check = schedule::check_cards({schedule::PlanCard{data, nullptr}}, hooks);
    EXPECT_TRUE(check.problems.value(0).contains(said)) << check.problems.value(0).toStdString();
}

// A card run alone whose editor goes while its worker runs ends with nothing
// filed; the run is still released.
TEST_F(CardRoad, ACardAloneWhoseEditorWentFilesNothing)
{
    const auto one = card("Gone", QueuedCard::Kind::alone);
    std::atomic<bool> go{false};
    window.script = [&go](ScriptWorker& k) {
        while (!go)
            QThread::msleep(5);
        k.emit_done({QStringLiteral("/o/a.mp4")});
    };
    ASSERT_TRUE(road.launch(one));
    one->gone_ = true;
    go = true;
    wait_idle();
    EXPECT_EQ(one->ends, 0);
    EXPECT_TRUE(window.history.empty());
    EXPECT_FALSE(queue.running_card());
    EXPECT_FALSE(queue.busy());
}

// Clips the worker reports from several threads at once are all kept and
// become the card's exclusions once each, when its thread has ended; the
// cards are saved once and the card's view hears of it once.
TEST_F(CardRoad, BadClipsFromManyThreadsBecomeExclusionsOnce)
{
    constexpr int threads = 8, per_thread = 25;
    window.script = [](ScriptWorker& k) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&k, t] {
                for (int i = 0; i < per_thread; ++i) {
                    // Every clip twice, the second time in another spelling of its folder.
                    const int n = t * per_thread + i;
                    const int clip = n % (threads * per_thread / 2);
                    k.emit_bad(QString::fromLatin1(n < threads * per_thread / 2 ? "/media/bad/%1.mp4" : "/media/./bad//%1.mp4")
                              .arg(clip),
                          QStringLiteral("读不出"));
                }
            });
        for (std::thread& th : pool)
            th.join();
        k.emit_done({QStringLiteral("/o/a.mp4")});
    };
    const auto one = card("Bad", QueuedCard::Kind::batch);
    queue.set_batch_mode(true);
    ASSERT_TRUE(road.launch(one));
    wait_idle();
    EXPECT_EQ(one->bad_files.size(), threads * per_thread);
    const Json& ex = (*one->storage)["excluded"];
    ASSERT_TRUE(ex.is_array());
    EXPECT_EQ(ex.size(), std::size_t(threads * per_thread / 2));
    EXPECT_EQ(ex[0]["reason"], "读不出");
    EXPECT_EQ(one->exclusion_news, 1);
    EXPECT_EQ(window.saves, 1);
    // Reported again by a later run: nothing new, nothing saved; the card's
    // count is shown again all the same (what applies may have changed).
    road.store_exclusions(*one);
    EXPECT_EQ(one->exclusion_news, 2);
    EXPECT_EQ(window.saves, 1);
}

// A camera copy and a fragmented recording found unusable while they were
// still being written are stamped as they were judged: once whole they are
// taken by the next run, and the card counts and lists only what applies. A
// clip excluded by hand stays out though its file is touched.
TEST_F(CardRoad, AClipJudgedWhileItGrewIsTakenOnceWholeAndAHandExclusionStands)
{
    TempDir src;
    const QString copy = src.write("cam.mp4", QByteArray(1000, 'c'));
    const QString rec = src.write("rec.mp4", QByteArray(1000, 'r'));
    const QString broken = src.write("broken.mp4", QByteArray(1000, 'b'));
    const QString hand = src.write("a2.mp4", QByteArray(1000, 'h'));
    const QString whole = src.write("a1.mp4", QByteArray(1000, 'w'));
    const std::optional<platform::FileStamp> copy_then = platform::file_stamp(copy);
    const std::optional<platform::FileStamp> rec_then = platform::file_stamp(rec);
    ASSERT_TRUE(copy_then && rec_then);

    Json data = card_record("Grow");
    Json clips = Json::array();
    for (const QString& c : {whole, hand, copy, rec, broken})
        clips.push_back(u8(c));
    data["tracks"][0]["clips"] = clips;
    ASSERT_TRUE(mix::record_card_exclusion(data, hand, mix::HAND_EXCLUSION_REASON));
    ASSERT_TRUE(set_mtime(hand, double(QDateTime::currentSecsSinceEpoch() + 120)));  // a sync tool's touch

    window.script = [&](ScriptWorker& k) {
        if (window.made == 1) {
            // Both copies end after the verdict on them, during the run.
            ASSERT_TRUE(write_all(copy, QByteArray(5000, 'c')));
            ASSERT_TRUE(write_all(rec, QByteArray(7000, 'r')));
            k.emit_bad(copy, mix::BAD_CLIP_REASON, copy_then);
            k.emit_bad(rec, mix::BAD_CLIP_CUT_SHORT, rec_then);
            k.emit_bad(broken, mix::BAD_CLIP_DAMAGED, platform::file_stamp(broken));
        }
        k.emit_done({QStringLiteral("/o/a.mp4")});
    };
    const auto first = std::make_shared<RoadCard>(data, out.path(), QueuedCard::Kind::batch);
    queue.set_batch_mode(true);
    ASSERT_TRUE(road.launch(first));
    wait_idle();
    EXPECT_EQ(window.last_excluded, QStringList{platform::path_key(hand)});

    // Stored with the stamps of the files judged, not of the files at the end.
    const Json& ex = (*first->storage)["excluded"];
    ASSERT_EQ(ex.size(), 4u) << ex.dump();
    EXPECT_EQ(ex[1]["file"], "cam.mp4");
    EXPECT_EQ(ex[1]["size"], 1000);
    EXPECT_EQ(ex[1]["mtime_ns"], copy_then->mtime_ns);
    EXPECT_EQ(ex[2]["size"], 1000);
    EXPECT_EQ(ex[3]["size"], 1000);
    EXPECT_GE(first->exclusion_news, 1);
    // What the card counts ("排除 N ⚠") and lists: the hand exclusion and the
    // damaged clip; the two copies, whole now, no longer.
    const QSet<QString> applies{platform::path_key(hand), platform::path_key(broken)};
    EXPECT_EQ(mix::card_excluded_paths(*first->storage), applies);
    QStringList rows;
    for (const ExclRow& r : exclusion_rows(ex))
        rows << r.name;
    EXPECT_EQ(rows, (QStringList{"a2.mp4", "broken.mp4"}));

    // The next run takes both copies whole, and still leaves out a2.
    const auto next = std::make_shared<RoadCard>(*first->storage, out.path(), QueuedCard::Kind::batch);
    ASSERT_TRUE(road.launch(next));
    wait_idle();
    QStringList given = window.last_excluded, want(applies.begin(), applies.end());
    given.sort();
    want.sort();
    EXPECT_EQ(given, want);
    EXPECT_EQ((*next->storage)["excluded"], ex);  // nothing new, nothing dropped
}

}  // namespace

// A card of a batch whose output disk filled: the later cards whose output
// lies on the same disk are not started and end with its cause; a card on
// another disk runs; the batch's end says which disk.
TEST_F(CardRoad, AFullDiskHoldsBackTheBatchsCardsOnItOnly)
{
    mix::BatchStop full;
    full.kind = mix::BatchStop::Kind::disk_full;
    full.mount = QStringLiteral("/full");
    full.free_bytes = 12LL << 20;
    window.disk = [](const QString& folder) {
        return folder.contains(QStringLiteral("on-full")) ? QStringLiteral("/full") : QStringLiteral("/other");
    };
    const auto on = [this](const char* product, const char* disk) {
        return std::make_shared<RoadCard>(card_record(product), out.file(disk), QueuedCard::Kind::batch);
    };
    const auto first = on("First", "on-full"), second = on("Second", "on-full"), third = on("Third", "on-other");
    queue.begin_batch(false);
    window.script = [full](ScriptWorker& k) {
        k.emit_stopped(full);
        k.emit_done({QStringLiteral("/o/a.mp4")});
    };
    ASSERT_TRUE(road.launch(first));
    wait_idle();
    EXPECT_TRUE(first->status.startsWith(QStringLiteral("完成 1/3 条 · 输出盘满了（/full 只剩 12 MB），本批已停止")))
        << first->status.toStdString();

    window.script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/b.mp4")}); };
    const int made = window.made;
    EXPECT_FALSE(road.launch(second));
    EXPECT_EQ(window.made, made) << "no worker for a card on the full disk";
    EXPECT_EQ(second->status, QStringLiteral("失败：输出盘满了（/full 只剩 12 MB） · 没有开跑"));
    const Json* h = last_history(QStringLiteral("Second"));
    ASSERT_TRUE(h);
    EXPECT_EQ((*h)["err"], "输出盘满了（/full 只剩 12 MB） · 没有开跑");
    EXPECT_FALSE(second->locked_);

    ASSERT_TRUE(road.launch(third));
    wait_idle();
    EXPECT_TRUE(third->status.startsWith(QStringLiteral("完成 1/3 条 · 用时 "))) << third->status.toStdString();
    EXPECT_EQ(batch_over_notice(true, queue.full_disks()),
              QStringLiteral("批次结束 · 输出盘满了（/full 只剩 12 MB）：产出在这个盘上的卡没有开跑"));

    // The next batch tries the disk again.
    queue.end_batch();
    queue.begin_batch(false);
    EXPECT_TRUE(queue.full_disks().isEmpty());
    queue.end_batch();
}

// What a card of a batch went without is kept for the batch's end, made
// or failed; a card run alone keeps nothing there (its own end says it), and
// the next batch starts with none.
TEST_F(CardRoad, TheBatchKeepsWhatItsCardsWentWithout)
{
    const mix::WentWithout music{mix::InputFault::Kind::music, QStringLiteral("/usb/歌"), {}};
    const auto run = [&](const std::shared_ptr<RoadCard>& c, bool lost, int made) {
        window.script = [lost, made, music](ScriptWorker& k) {
            if (lost)
                k.emit_went_without(music);
            QStringList outs;
            for (int i = 0; i < made; ++i)
                outs << QStringLiteral("/o/%1.mp4").arg(i);
            k.emit_done(outs);
        };
        ASSERT_TRUE(road.launch(c));
        wait_idle();
    };
    queue.begin_batch(false);
    run(card("Quiet", QueuedCard::Kind::batch, "final"), true, 3);
    run(card("Loud", QueuedCard::Kind::batch, "final"), false, 3);
    run(card("Mute", QueuedCard::Kind::batch, "final"), true, 0);
    const QList<CardWentWithout> want{{QStringLiteral("Quiet"), {music}}, {QStringLiteral("Mute"), {music}}};
    EXPECT_EQ(queue.went_without(), want);
    EXPECT_EQ(batch_over_notice(queue.batch_had_failure(), queue.full_disks(), queue.records_stop(),
                                queue.records_held(), queue.went_without()),
              QStringLiteral("批次结束 · 有卡片失败或跳过 · 「Quiet」、「Mute」找不到 BGM，这批出片没有背景音"));
    queue.end_batch();

    run(card("Alone", QueuedCard::Kind::alone, "final"), true, 3);
    EXPECT_EQ(queue.went_without(), want) << "a card run alone ends on its own";
    queue.begin_batch(false);
    EXPECT_TRUE(queue.went_without().isEmpty());
    queue.end_batch();
}

// Records a card of a batch could not write hold back every later card, on
// any disk: each is tried only after the kept records are, and ends with the
// cause, not started, while they still cannot be written; once they go in
// the batch goes on. The batch's end says it.
TEST_F(CardRoad, RecordsThatCannotBeWrittenHoldBackTheBatchsLaterCards)
{
    mix::RecordTrouble trouble;
    trouble.path = base_dir() + QStringLiteral("/mix_2025-03-07.jsonl");
    trouble.err = ENOSPC;
    trouble.free_bytes = 0;
    window.disk = [](const QString& folder) {
        return folder.contains(QStringLiteral("on-a")) ? QStringLiteral("/a") : QStringLiteral("/b");
    };
    const auto on = [this](const char* product, const char* disk) {
        return std::make_shared<RoadCard>(card_record(product), out.file(disk), QueuedCard::Kind::batch);
    };
    const auto first = on("First", "on-a"), second = on("Second", "on-b"), third = on("Third", "on-b");
    queue.begin_batch(false);
    window.script = [trouble](ScriptWorker& k) {
        k.emit_stopped(mix::records_stop(trouble));
        k.emit_done({QStringLiteral("/o/a.mp4")});
    };
    ASSERT_TRUE(road.launch(first));
    wait_idle();
    const QString cause = QStringLiteral("记录写不进去：程序文件夹所在的磁盘满了（只剩 0 KB），有记录还没写进去");
    EXPECT_TRUE(first->status.startsWith(QStringLiteral("完成 1/3 条 · ") + cause + QStringLiteral("，本批已停止")))
        << first->status.toStdString();
    EXPECT_FALSE(window.seen.contains("retry records")) << "the first card has nothing to retry";

    // Still full: the next card, on another disk, does not start.
    window.still_kept = trouble;
    window.script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/b.mp4")}); };
    const int made = window.made;
    EXPECT_FALSE(road.launch(second));
    EXPECT_TRUE(window.seen.contains("retry records"));
    EXPECT_EQ(window.made, made) << "no worker while records cannot be written";
    EXPECT_EQ(second->status, QStringLiteral("失败：") + cause + QStringLiteral(" · 没有开跑"));
    const Json* h = last_history(QStringLiteral("Second"));
    ASSERT_TRUE(h);
    EXPECT_EQ(qs((*h)["err"].get<std::string>()), cause + QStringLiteral(" · 没有开跑"));
    EXPECT_FALSE(second->locked_);
    EXPECT_EQ(batch_over_notice(true, queue.full_disks(), queue.records_stop(), queue.records_held()),
              QStringLiteral("批次结束 · ") + cause + QStringLiteral("：后面的卡没有开跑"));

    // Room again: the retry at the card's start writes them and it runs.
    window.still_kept.reset();
    ASSERT_TRUE(road.launch(third));
    wait_idle();
    EXPECT_TRUE(third->status.startsWith(QStringLiteral("完成 1/3 条 · 用时 "))) << third->status.toStdString();
    EXPECT_FALSE(queue.records_stop());
    EXPECT_EQ(batch_over_notice(true, queue.full_disks(), queue.records_stop(), queue.records_held()),
              QStringLiteral("批次结束 · 有卡片失败或跳过"));
    queue.end_batch();
}

// The program folder's drive is weighed at every launch like the output
// drive: too little room for the batch's records and the card does not
// start, with the output drive's box alone and in the card's status; a timed
// run logs why it skipped the card.
TEST_F(CardRoad, TheLaunchWeighsTheProgramFoldersDriveToo)
{
    using K = QueuedCard::Kind;
    struct Case {
        const char* label;
        K kind;
        bool batch, silent;
        quint64 home_free;
        bool started;
        QStringList boxes;
    };
    const QString full = QStringLiteral("box 磁盘空间不足");
    const Case cases[] = {
        {"alone, 200 KB", K::alone, false, false, 200 * 1024, false, {full}},
        {"batch, 200 KB", K::batch, true, false, 200 * 1024, false, {}},
        {"silent, 200 KB", K::batch, true, true, 200 * 1024, false, {}},
        {"alone, 100 MB", K::alone, false, false, 100 << 20, true, {}},
    };
    window.script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/a.mp4")}); };
    const QString refusal = QStringLiteral("程序文件夹所在的磁盘只剩 200 KB（这批的记录要 ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        queue.set_batch_mode(c.batch);
        queue.set_batch_silent(c.silent);
        window.home_free = c.home_free;
        window.seen.clear();
        const auto one = card("Home", c.kind);
        const QByteArray log_before = read_all(UI_LOG_FILE());
        EXPECT_EQ(road.launch(one), c.started);
        wait_idle();
        QStringList boxes;
        for (const QString& s : std::as_const(window.seen))
            if (s.startsWith(QStringLiteral("box ")))
                boxes << s;
        EXPECT_EQ(boxes, c.boxes);
        if (!c.started) {
            EXPECT_TRUE(one->status.startsWith(QStringLiteral("失败：") + refusal)) << one->status.toStdString();
            const Json* h = last_history(QStringLiteral("Home"));
            ASSERT_TRUE(h);
            EXPECT_TRUE(qs((*h)["err"].get<std::string>()).startsWith(refusal)) << (*h)["err"].get<std::string>();
            EXPECT_FALSE(one->locked_);
        }
        if (c.silent) {
            const QByteArray log = read_all(UI_LOG_FILE()).mid(log_before.size());
            EXPECT_TRUE(log.contains(("_start_worker: 跳过 Home：" + refusal).toUtf8())) << log.toStdString();
        }
        queue.set_batch_silent(false);
        queue.end_batch();
    }
    window.home_free.reset();
}

// A history entry the window could not write is said on the notice line
// after the end it belongs to.
TEST_F(CardRoad, AHistoryEntryThatCouldNotBeWrittenIsSaid)
{
    window.script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/a.mp4")}); };
    window.history_warning = QStringLiteral("⚠ 运行记录写不进去：程序文件夹所在的磁盘满了 —— 1 条先留着");
    const auto one = card("Hist", QueuedCard::Kind::alone);
    ASSERT_TRUE(road.launch(one));
    wait_idle();
    ASSERT_EQ(window.notices.size(), 1);
    EXPECT_EQ(window.notices[0], one->status + QStringLiteral("　") + *window.history_warning);
    window.history_warning.reset();
}
