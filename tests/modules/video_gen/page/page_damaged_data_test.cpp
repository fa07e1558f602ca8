// Files of the data folder that cannot be used never hold back a paid task:
// user mode never reads the owner's key, a ledger that cannot be read only
// holds back the booking, and a failure on any path leaves the page usable
// with its cause on the status line.
#include "modules/video_engine/ledger.h"

#include "page_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>

#include <sys/stat.h>

using namespace ovx;
using namespace ovx::test;

using PageDamagedData = PageTest;

namespace {

const QString kDone = QStringLiteral(u"✅ 队列全部完成，盯片自动结束");

void remove_any(const QString& path)
{
    ::chmod(QFile::encodeName(path).constData(), 0600);
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

}  // namespace

// key.txt with a NUL byte, not UTF-8, mode 000 or a folder in its place: a
// pending task is still polled to its result, "扫描一轮" scans, "提交"
// submits and comes back.
TEST_F(PageDamagedData, UserModeNeverReadsTheKey)
{
    struct Form {
        const char* name;
        std::function<void(const QString&)> make;
    };
    const Form forms[] = {
        {"a NUL byte", [&](const QString& p) { g->write(p, QByteArray("sk-1\0x", 6)); }},
        {"not UTF-8", [&](const QString& p) { g->write(p, "\xff\xfe\xfd"); }},
        {"mode 000", [&](const QString& p) {
             g->write(p, "sk-1");
             ::chmod(QFile::encodeName(p).constData(), 0);
         }},
        {"a folder", [](const QString& p) { QDir().mkpath(p + "/inside"); }},
    };
    int n = 0;
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        const QString id = QStringLiteral("v%1").arg(++n);
        g->gen.lives[id] = {FakeGeneration::success_clip()};
        save_queue(g->ctx, {pending_record(id)});
        remove_any(g->ctx.paths.key);
        f.make(g->ctx.paths.key);

        VideoGenPage& p = make();
        p.show();
        ASSERT_TRUE(pump_until([&] { return p.lbl_status->text() == kDone; }, std::chrono::seconds(90)))
            << p.lbl_status->text().toStdString();
        EXPECT_EQ(load_queue(g->ctx).at(0)["status"], "done");

        p.btn_scan->click();
        ASSERT_TRUE(pump_until([&] { return p.btn_scan->isEnabled(); }));
        EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"队列全部终态"));

        p.ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));
        const size_t sent = g->gen.submitted.size();
        p._on_submit();
        ASSERT_TRUE(pump_until([&] { return p.lbl_status->text().startsWith(QStringLiteral(u"✅ 已提交")); }))
            << p.lbl_status->text().toStdString();
        EXPECT_TRUE(p.btn_submit->isEnabled());
        EXPECT_EQ(g->gen.submitted.size(), sent + 1);
        EXPECT_FALSE(p._submitting);
        close_page();
        boxes.clear();
    }
    remove_any(g->ctx.paths.key);
}

// Owner mode needs the key: one that cannot be read refuses with its cause,
// and the page stays usable (never "提交中…" for good).
TEST_F(PageDamagedData, AnOwnerKeyThatCannotBeReadIsSaidAndThePageStaysUsable)
{
    g->owner_mode();
    QDir().mkpath(g->ctx.paths.key + "/inside");
    VideoGenPage& p = make();
    p.ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));
    p._on_submit();
    EXPECT_TRUE(p.lbl_status->text().startsWith(QStringLiteral(u"⛔ 操作没完成：存 API Key 的 key.txt 读不了")))
        << p.lbl_status->text().toStdString();
    EXPECT_TRUE(p.btn_submit->isEnabled());
    EXPECT_FALSE(p._submitting);
    p.btn_scan->click();
    EXPECT_TRUE(p.lbl_status->text().startsWith(QStringLiteral(u"⛔ 操作没完成：存 API Key 的 key.txt 读不了")))
        << p.lbl_status->text().toStdString();
    EXPECT_TRUE(p.btn_scan->isEnabled());

    // Mended: the same page submits.
    remove_any(g->ctx.paths.key);
    g->write(g->ctx.paths.key, "up-key");
    p._on_submit();
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text().startsWith(QStringLiteral(u"✅ 已提交")); }))
        << p.lbl_status->text().toStdString();
    EXPECT_EQ(g->gen.upstream_bodies.size(), 1u);
}

// A ledger that cannot be read (a folder in its place): the result is saved,
// the status line says the ledger cannot be read, the start's warning stays
// in view beside it, and the row comes at the start after it was mended.
TEST_F(PageDamagedData, AnUnreadableLedgerHoldsBackOnlyTheBooking)
{
    g->gen.lives[QStringLiteral("v1")] = {FakeGeneration::running(QStringLiteral(u"生成中")), FakeGeneration::success_clip()};
    save_queue(g->ctx, {pending_record(QStringLiteral("v1"), QStringLiteral("a.mp4"))});
    ASSERT_TRUE(QDir().mkpath(g->ctx.paths.ledger + "/inside"));

    VideoGenPage& p = make();
    const QString warning = p.lbl_status->text();
    EXPECT_TRUE(warning.startsWith(QStringLiteral(u"⚠ AI 视频数据有文件读不了：ledger.jsonl（"))) << warning.toStdString();
    EXPECT_FALSE(p.lbl_trouble->isVisibleTo(&p));  // not twice over
    p.show();
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text().contains(QStringLiteral(u"ledger.jsonl 读不了")); }))
        << p.lbl_status->text().toStdString();
    // The result is saved and said; the booking waits, and the watch goes on for it.
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text().startsWith(QStringLiteral(u"✅ 新成片：a.mp4")); },
                           std::chrono::seconds(90)))
        << p.lbl_status->text().toStdString();
    EXPECT_THAT(p.lbl_status->text().toStdString(), testing::HasSubstr("；⚠ 积分台账 ledger.jsonl 读不了"));
    EXPECT_TRUE(p.lbl_trouble->isVisibleTo(&p));
    EXPECT_EQ(p.lbl_trouble->text(), warning);
    EXPECT_EQ(load_queue(g->ctx).at(0)["status"], "done");
    EXPECT_EQ(read_all(QDir(g->results()).filePath(QStringLiteral("a.mp4"))), FakeGeneration::clip_bytes());
    EXPECT_TRUE(QFileInfo(g->ctx.paths.ledger).isDir());
    EXPECT_TRUE(p._watch_th && p._watch_th->isRunning());

    // Mended while the page runs: the watch books the task and then ends.
    ASSERT_TRUE(QDir(g->ctx.paths.ledger).removeRecursively());
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text() == kDone; }, std::chrono::seconds(90)))
        << p.lbl_status->text().toStdString();
    ASSERT_EQ(ledger_rows(g->ctx).size(), 1u);
    EXPECT_EQ(ledger_rows(g->ctx)[0]["task_id"], "v1");
    close_page();

    VideoGenPage& again = make();
    ASSERT_TRUE(pump_until([&] { return !again._restore_w; }, std::chrono::seconds(90)));
    EXPECT_FALSE(again.lbl_trouble->isVisibleTo(&again));
    EXPECT_EQ(ledger_rows(g->ctx).size(), 1u);
}
