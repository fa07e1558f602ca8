#include "page_fixture.h"

#include <QLabel>
#include <QPushButton>

using namespace ovx;
using namespace ovx::test;

using PageWatch = PageTest;

TEST_F(PageWatch, ShowResumesUnfinishedTasks)
{
    g->gen.lives[QStringLiteral("v1")] = {FakeGeneration::running(QStringLiteral(u"生成中")), FakeGeneration::success_clip()};
    g->gen.lives[QStringLiteral("v2")] = {FakeGeneration::running(QStringLiteral(u"生成中")), FakeGeneration::success_clip()};
    Json img = pending_record(QStringLiteral("v2"), QStringLiteral("b.mp4"));
    img["status"] = "";
    g->write(g->ctx.paths.queue, QByteArray::fromStdString(pending_record(QStringLiteral("v1"), QStringLiteral("a.mp4")).dump()
                                                            + "\n" + img.dump() + "\n"));
    VideoGenPage& p = make();
    EXPECT_FALSE(p._watch_th);  // nothing before the first show
    p.show();
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text().startsWith(QStringLiteral(u"🔄")); }));
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"🔄 检测到 2 个任务还没完成，已自动恢复盯片，完成后自动下载"));
    // The last pass's "updated" and "finished_all" can arrive in one go: the
    // text is read right after the page handled the update.
    ASSERT_TRUE(p._watch_th);
    QString after_update;
    QObject::connect(p._watch_th, &_WatchTh::updated, &p, [&](const QStringList&, const QStringList& d) {
        if (!d.isEmpty())
            after_update = p.lbl_status->text();
    });
    ASSERT_TRUE(pump_until([&] { return !after_update.isEmpty(); }, std::chrono::seconds(90)));
    EXPECT_EQ(after_update, QStringLiteral(u"✅ 新成片：a.mp4、b.mp4"));
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text() == QStringLiteral(u"✅ 队列全部完成，盯片自动结束"); }));

    // With the pass running, the manual scan does not wait for it.
    ASSERT_TRUE(pump_until([&] { return !p._watch_th || !p._watch_th->isRunning(); }, std::chrono::seconds(60)));
    p._scan_once();
    ASSERT_TRUE(pump_until([&] { return !p._scan_w; }));
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"队列全部终态"));
}

// A submission of unknown outcome left from before is no task to watch, but
// the page's start still says it is there to check.
TEST_F(PageWatch, AStartNamesTheSubmissionsOfUnknownOutcome)
{
    Json unknown = pending_record(QString());
    unknown["status"] = "unknown";
    save_queue(g->ctx, {unknown});
    VideoGenPage& p = make();
    p.show();
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text().startsWith(QStringLiteral(u"⚠")); }));
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"⚠ 有 1 条提交结果不明，服务器可能已扣积分，请核对余额后再决定是否重新提交"));
    EXPECT_FALSE(p._watch_th);
}

TEST_F(PageWatch, AFailedScanSaysItFailedAndWhy)
{
    g->gen.lives[QStringLiteral("v1")] = {FakeGeneration::running(QStringLiteral(u"排队中"))};
    save_queue(g->ctx, {pending_record(QStringLiteral("v1"))});
    VideoGenPage& p = make();
    ASSERT_TRUE(pump_until([&] { return !p._restore_w; }));
    // The service drops every status query; the scan runs on a worker.
    g->fake.script("POST", "/api/task_poll", {FakeReply::dropped()});
    p.btn_scan->click();
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"⏳ 正在扫描…（服务器应答前可继续操作）"));
    EXPECT_FALSE(p.btn_scan->isEnabled());
    ASSERT_TRUE(pump_until([&] { return p.btn_scan->isEnabled(); }));
    EXPECT_TRUE(p.lbl_status->text().startsWith(QStringLiteral(u"⛔ 扫描失败：查询任务状态失败：连接中途断开（")))
        << p.lbl_status->text().toStdString();

    // Not logged in: the scan says why it saw nothing.
    clear_token();
    p.btn_scan->click();
    ASSERT_TRUE(pump_until([&] { return p.btn_scan->isEnabled(); }));
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"⛔ 扫描失败：未登录，无法查询任务状态（登录后再扫描）"));
}

// A configuration that cannot be read (a folder in its place): the page is
// built, says what cannot be read and what to do, never replaces it, and its
// unfinished task is still watched to its result.
TEST_F(PageWatch, DataThatCannotBeReadIsNamedAndTasksAreStillWatched)
{
    g->gen.lives[QStringLiteral("v1")] = {FakeGeneration::running(QStringLiteral(u"生成中")), FakeGeneration::success_clip()};
    g->write(g->ctx.paths.queue,
             QByteArray::fromStdString(pending_record(QStringLiteral("v1"), QStringLiteral("a.mp4")).dump() + "\n"));
    QFile::remove(g->ctx.paths.config);
    ASSERT_TRUE(QDir().mkpath(g->ctx.paths.config + "/inside"));

    VideoGenPage& p = make();
    EXPECT_TRUE(p.lbl_status->text().startsWith(QStringLiteral(u"⚠ AI 视频数据有文件读不了：config.json（")))
        << p.lbl_status->text().toStdString();
    EXPECT_TRUE(p.lbl_status->text().contains(g->ctx.paths.dir));
    p.save_block(QStringLiteral("video"));  // a remembered choice: refused, and the switch goes on

    p.show();
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text() == QStringLiteral(u"✅ 队列全部完成，盯片自动结束"); },
                           std::chrono::seconds(90)));
    EXPECT_EQ(load_queue(g->ctx).at(0)["status"], "done");
    EXPECT_TRUE(QFileInfo::exists(QDir(g->ctx.paths.out).filePath(QStringLiteral("a.mp4"))));
    EXPECT_TRUE(QFileInfo(g->ctx.paths.config).isDir());
}

TEST_F(PageWatch, StopEndsTheWatchWithinASecond)
{
    g->gen.lives[QStringLiteral("v1")] = {FakeGeneration::running(QStringLiteral(u"排队中"))};
    g->write(g->ctx.paths.queue, QByteArray::fromStdString(pending_record(QStringLiteral("v1")).dump() + "\n"));
    VideoGenPage& p = make();
    p._start_watch();
    ASSERT_TRUE(p._watch_th);
    QPointer<_WatchTh> th = p._watch_th;
    ASSERT_TRUE(g->fake.wait_for("/api/task_poll", 1));
    pump_until([&] { return false; }, std::chrono::milliseconds(300));
    QElapsedTimer t;
    t.start();
    p.stop_watch();
    ASSERT_TRUE(wait_thread(*th, std::chrono::milliseconds(5000)));
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_EQ(p._queue_kind(), QStringLiteral("video"));
    p._select_model(QStringLiteral("tt-image-2.5"));
    EXPECT_EQ(p._queue_kind(), QStringLiteral("image"));
}
