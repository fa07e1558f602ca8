// Every result kept: names unique against the queue and the results folder,
// a delete that removes only the task's own file, and a task whose download
// was cut short left unfinished.

#include "modules/video_engine/ledger.h"
#include "modules/video_engine/submit.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/watch.h"

#include "gen_fixture.h"

#include <set>
#include <thread>

using namespace ovx;
using namespace ovx::test;

namespace {

// Leaves out unset, so the name is planned from the fixture's fixed clock and submissions of one
// test compete for the same one.
SubmitArgs rf_video()
{
    SubmitArgs a;
    a.prompt = QStringLiteral("海边的猫");
    a.dur = 8;
    a.res = QStringLiteral("768P");
    a.ratio = QStringLiteral("9:16");
    return a;
}

// Reads the queue again on each call, so it shows what the last scan or delete saved. An unknown
// id gives null: comparing its ["status"] then simply fails, while rf_result throws on it.
Json rf_record(const GenService& g, const QString& id)
{
    for (const Json& r : load_queue(g.ctx))
        if (r.value("task_id", std::string()) == id.toStdString())
            return r;
    return nullptr;
}

// Hidden and system files are listed too, so a partial download left under a hidden name would
// show up in the counts. A missing folder gives an empty list.
QStringList rf_files(const GenService& g)
{
    return QDir(g.results()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QString rf_result(const GenService& g, const Json& rec)
{
    return QDir(g.results()).filePath(QString::fromStdString(rec.value("out", std::string())));
}

}  // namespace

TEST(GenResults, TwoTasksOfOneSecondOneFailedAndDeletedOneKept)
{
    GenService g;  // a fixed clock: both tasks plan 出片_0307_102030.mp4
    // Lives are handed out in the order of submission: the first task fails, the second succeeds.
    g.gen.next_lives.push_back({FakeGeneration::failure(0.1)});
    g.gen.next_lives.push_back({FakeGeneration::success_clip()});
    const auto [bad, bad_rec] = api_submit(g.ctx, rf_video());
    const auto [ok, ok_rec] = api_submit(g.ctx, rf_video());
    EXPECT_EQ(bad_rec["out"], "出片_0307_102030.mp4");
    EXPECT_EQ(ok_rec["out"], "出片_0307_102030_2.mp4");
    scan_once(g.ctx, {});
    ASSERT_EQ(rf_record(g, ok)["status"], "done");
    ASSERT_EQ(rf_record(g, bad)["status"], "failed");

    EXPECT_TRUE(task_delete(g.ctx, bad));
    EXPECT_EQ(rf_files(g), QStringList{QStringLiteral("出片_0307_102030_2.mp4")});
    EXPECT_EQ(read_all(rf_result(g, rf_record(g, ok))), FakeGeneration::clip_bytes());

    // Records saved before names were unique: a failed task owns no file
    // under its planned name, and of two finished ones under one name the
    // file stays until the last of them goes.
    const QString shared = QDir(g.results()).filePath(QStringLiteral("同名.mp4"));
    g.write(shared, "kept");
    std::vector<Json> recs = load_queue(g.ctx);
    const std::pair<const char*, const char*> legacy[] = {{"f", "failed"}, {"d1", "done"}, {"d2", "done"}};
    for (const auto& [id, status] : legacy) {
        Json r = pending_record(QString::fromLatin1(id), QStringLiteral("同名.mp4"));
        r["status"] = status;
        recs.push_back(r);
    }
    // Written with save_queue because the three records must share one name, which submitting
    // would prevent. The list starts from load_queue, so the record of the finished task stays in
    // the queue for the last check.
    save_queue(g.ctx, recs);
    EXPECT_TRUE(task_delete(g.ctx, QStringLiteral("f")));
    EXPECT_TRUE(task_delete(g.ctx, QStringLiteral("d1")));
    EXPECT_EQ(read_all(shared), QByteArray("kept"));
    EXPECT_TRUE(task_delete(g.ctx, QStringLiteral("d2")));
    EXPECT_FALSE(QFileInfo::exists(shared));
    EXPECT_TRUE(QFileInfo::exists(rf_result(g, rf_record(g, ok))));
}

TEST(GenResults, AClearedResultKeepsItsFileFromLaterTasksOfItsName)
{
    GenService g;
    g.gen.next_lives.push_back({FakeGeneration::success_clip()});
    const auto [first, first_rec] = api_submit(g.ctx, rf_video());
    scan_once(g.ctx, {});
    const QString kept = rf_result(g, rf_record(g, first));
    ASSERT_EQ(QFileInfo(kept).fileName(), QStringLiteral("出片_0307_102030.mp4"));
    // Bytes that differ from the clip make an overwrite visible: a later download to this path
    // would read back as clip_bytes().
    g.write(kept, "the operator's kept result");

    // One task planned under that name before "清记录", one after it.
    Json early = pending_record(QStringLiteral("early"), QStringLiteral("出片_0307_102030.mp4"));
    g.gen.lives[QStringLiteral("early")] = {FakeGeneration::success_clip()};
    _queue_append(g.ctx, early);
    // Removes the one finished record and leaves "early" waiting. From here on no finished record
    // claims the kept file, so its presence in the folder has to protect it.
    EXPECT_EQ(clear_finished(g.ctx), 1);
    g.gen.next_lives.push_back({FakeGeneration::success_clip()});
    const auto [late, late_rec] = api_submit(g.ctx, rf_video());
    EXPECT_NE(late_rec["out"], "出片_0307_102030.mp4");

    const ScanResult r = scan_once(g.ctx, {});
    ASSERT_EQ(r.downloaded.size(), 2) << r.errors.join(' ').toStdString();
    EXPECT_EQ(read_all(kept), QByteArray("the operator's kept result"));
    const QString a = rf_result(g, rf_record(g, QStringLiteral("early")));
    const QString b = rf_result(g, rf_record(g, late));
    EXPECT_NE(a, kept);
    EXPECT_NE(b, kept);
    EXPECT_NE(a, b);
    // Paths come in queue order, "early" before the later submission. With the kept file that
    // makes three in the folder.
    EXPECT_EQ(r.downloaded, (QStringList{a, b}));
    EXPECT_EQ(rf_files(g).size(), 3);
    EXPECT_EQ(read_all(b), FakeGeneration::clip_bytes());
}

TEST(GenResults, SubmissionsOfOneSecondOnManyThreadsGetDistinctNames)
{
    GenService g;
    constexpr int kTasks = 6;
    std::vector<std::thread> ts;
    // With the clock fixed, all six plan 出片_0307_102030.mp4, so the set comes out smaller than six
    // if two threads pick the same free name or one record is lost. The queue is read after the
    // joins, when no thread is still writing.
    for (int i = 0; i < kTasks; ++i)
        ts.emplace_back([&] { api_submit(g.ctx, rf_video()); });
    for (std::thread& t : ts)
        t.join();
    std::set<std::string> outs;
    for (const Json& r : load_queue(g.ctx))
        outs.insert(r["out"].get<std::string>());
    EXPECT_EQ(outs.size(), size_t(kTasks));
}

TEST(GenResults, ACutDownloadWithoutLengthLeavesTheTaskUnfinished)
{
    GenService g;
    const QString url = g.fake.origin() + QStringLiteral("/files/late.mp4");
    g.gen.lives[QStringLiteral("t1")] = {FakeGeneration::success(url)};
    save_queue(g.ctx, {pending_record(QStringLiteral("t1"))});
    const QByteArray clip = FakeGeneration::clip_bytes();
    // Makes sure the cut at 1000 bytes falls well inside the clip. With no Content-Length there is
    // no announced size to hold the received bytes against, yet the scan must still find the file
    // incomplete, keep the task pending and leave neither a ledger row nor a partial file.
    ASSERT_GT(clip.size(), 4000);
    g.fake.serve_file("/files/late.mp4", clip, {.cut_after = 1000, .no_content_length = true});

    const ScanResult cut = scan_once(g.ctx, {});
    EXPECT_TRUE(cut.changed.isEmpty());
    EXPECT_TRUE(cut.downloaded.isEmpty());
    ASSERT_EQ(cut.errors.size(), 1);
    EXPECT_TRUE(cut.errors[0].startsWith(QStringLiteral("成片下载失败：成片文件不完整"))) << cut.errors[0].toStdString();
    EXPECT_EQ(rf_record(g, QStringLiteral("t1"))["status"], "pending");
    EXPECT_TRUE(ledger_rows(g.ctx).empty());
    EXPECT_TRUE(rf_files(g).isEmpty());

    // Still without a length, but whole: a missing Content-Length alone is no failure, and the
    // task left pending is picked up by the next scan.
    g.fake.serve_file("/files/late.mp4", clip, {.no_content_length = true});
    const ScanResult whole = scan_once(g.ctx, {});
    EXPECT_EQ(whole.downloaded.size(), 1);
    EXPECT_EQ(read_all(whole.downloaded.value(0)), clip);
    EXPECT_EQ(rf_record(g, QStringLiteral("t1"))["status"], "done");
}
