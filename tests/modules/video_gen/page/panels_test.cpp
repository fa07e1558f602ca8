// The ledger line, clearing, the results folder, the prompt viewer, the
// preview panel and the covers the feed makes, offscreen.
#include "modules/video_gen/page/feed_widget_fixture.h"

#include "common/threads.h"
#include "modules/video_engine/config.h"
#include "platform/shell.h"

#include <QClipboard>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace ovx::test {
namespace {

// Done and failed both count as ended, whatever the kind: a, b and the picture i make the 3 in the
// status line, and pending c is the one card left.
TEST(FeedPanels, ClearingEndedTasksKeepsTheRunningOnes)
{
    FeedPage p;
    p.queue({task("a", "done", "a.mp4"), task("b", "failed", "b.mp4"), task("c", "pending", "c.mp4"),
             task("i", "done", "i.png", "image")});
    GenFeed& f = p.make();
    p.settle();
    f._clear_finished();
    EXPECT_EQ(p.host.status, QStringLiteral("已清除 3 条终态记录（成片文件与台账保留）"));
    EXPECT_EQ(p.cards().size(), 1u);
    // The counter is read between the two clears, so the check below covers the second one alone:
    // a clear that finds nothing still causes exactly one reload.
    const int reloads = p.reloads;
    f._clear_finished();
    EXPECT_EQ(p.host.status, QStringLiteral("没有可清除的记录"));
    EXPECT_EQ(p.reloads, reloads + 1);
}

TEST(FeedPanels, TheResultsFolderIsChangedAndOpened)
{
    FeedPage p;
    GenFeed& f = p.make();
    p.settle();
    const QString before = out_dir(p.ctx);
    // An empty string from the hook is the dialog's cancel: the stored folder, the label and the
    // status line must all stay as they were.
    detail::feed_dir_hook = [](const QString&) { return QString(); };  // cancelled
    f._on_outdir_change();
    EXPECT_EQ(out_dir(p.ctx), before);
    EXPECT_EQ(f.outdir_label()->text(), before);
    EXPECT_TRUE(p.host.status.isEmpty());

    const QString chosen = p.tmp.file("new results");
    detail::feed_dir_hook = [&](const QString& start) {
        EXPECT_EQ(start, before);
        return chosen;
    };
    // The press is sent to the label as a real mouse event, so this half covers the way from the
    // click to the dialog, where the cancelled half called the slot directly. The hook also checks
    // that the dialog starts in the folder still in use.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(f.outdir_label(), &press);
    // The hook refers to locals of this test, so it is removed before they go out of scope.
    detail::feed_dir_hook = nullptr;
    EXPECT_EQ(out_dir(p.ctx), chosen);
    EXPECT_EQ(f.outdir_label()->text(), chosen);
    EXPECT_EQ(p.host.status, QStringLiteral("下载目录已更新：") + chosen);
    EXPECT_FALSE(QFileInfo::exists(chosen));  // made only when opened

    // /bin/true takes any argument and does nothing, so no file manager comes up; what is left to
    // check is that opening creates the folder.
    platform::set_opener_for_tests(QStringLiteral("/bin/true"));
    f._open_out_dir();
    EXPECT_TRUE(QFileInfo(chosen).isDir());
}

// A valid ledger fills the line first, so there is a known text to keep when the second ledger
// holds a charge that is a string. The bad value must neither blank the line nor escape from
// refresh_table; it is reported once, under the name of the step that failed.
TEST(FeedPanels, ALedgerValueThatIsNoNumberKeepsTheLineAndReachesTheHook)
{
    FeedPage p;
    p.write(p.ctx.paths.ledger, "{\"status\": \"done\", \"charge\": 1.5}\n");
    GenFeed& f = p.make();
    p.settle();
    EXPECT_EQ(f.ledger_label()->text(), QStringLiteral("积分台账：1 单 · 消费 1.5 积分"));
    p.write(p.ctx.paths.ledger, "{\"status\": \"done\", \"charge\": \"lots\"}\n");
    QStringList reported;
    set_exception_hook([&](const QString& where, std::exception_ptr) { reported << where; });
    f.refresh_table();
    EXPECT_TRUE(wait_until([&] { return !reported.isEmpty(); }));
    set_exception_hook(nullptr);
    EXPECT_EQ(reported, QStringList{"GenFeed._refresh_ledger"});
    EXPECT_EQ(f.ledger_label()->text(), QStringLiteral("积分台账：1 单 · 消费 1.5 积分"));
}

// The count goes by characters, not by QString's UTF-16 units: "a 🎬\n b" is a, space, the emoji,
// newline, space and b, so 6, where QString::size() would give 7. Only the outer whitespace is
// stripped; the space that begins the second line stays. An empty prompt shows the placeholder,
// and that is what gets counted and copied.
TEST(PromptViewer, ShowsCountsAndCopiesTheStrippedPrompt)
{
    FeedPage p;
    GenFeed& f = p.make();
    struct Case {
        const char* prompt;
        const char* shown;
        int count;
    };
    const Case cases[] = {
        {"", "(无提示词)", 6},
        {"  \n a 🎬\n b  \n\n", "a 🎬\n b", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        QString shown, count, copied, caption;
        // QPointer turns null when the button is destroyed, so the check at the end can ask about
        // it without touching freed memory.
        QPointer<QPushButton> copy;
        detail::feed_dialog_hook = [&](QDialog& dlg) {
            // The zero timer fires from the event loop, after the hook has returned, and accept()
            // then closes the dialog. With the dialog as its context, the timer is dropped if the
            // dialog goes first.
            QTimer::singleShot(0, &dlg, [&, d = &dlg] {
                shown = d->findChild<QTextEdit*>()->toPlainText();
                count = d->findChild<QLabel*>("count")->text();
                copy = d->findChild<QPushButton*>("copy");
                copy->click();
                copied = QGuiApplication::clipboard()->text();
                caption = copy->text();
                d->accept();  // closed before the caption comes back
            });
        };
        Json r = Json::object();
        r["prompt"] = c.prompt;
        f._show_prompt(r);
        detail::feed_dialog_hook = nullptr;
        EXPECT_EQ(shown, QString::fromUtf8(c.shown));
        EXPECT_EQ(count, QStringLiteral("共 %1 字").arg(c.count));
        EXPECT_EQ(copied, QString::fromUtf8(c.shown));
        EXPECT_EQ(caption, QStringLiteral("✓ 已复制"));
        // The restore would fire now; its button went with the dialog.
        wait_until([] { return false; }, 1500);
        EXPECT_TRUE(copy.isNull());
    }
}

TEST(PreviewPanel, AVideoShowsItsThumbnailAndAStaleOneIsDropped)
{
    FeedPage p;
    GenFeed& f = p.make();
    p.add_video("a.mp4");
    const QString pic = QDir(p.results()).filePath("b.png");
    // The tall picture has quite other proportions than the video, so the width of the shown
    // pixmap tells which of the two is on the label.
    QImage(100, 400, QImage::Format_RGB32).save(pic);
    f.thumb_label()->resize(300, 132);

    f._update_preview(task("a", "done", "a.mp4"));
    EXPECT_EQ(f.thumb_label()->text(), QStringLiteral("截取封面…"));
    EXPECT_EQ(f.pv_state_label()->text(), QStringLiteral("✅ 已完成 · a.mp4"));
    f._update_preview(task("a", "done", "a.mp4"));  // the same task again: no second job
    // Switches to B while A's still may be in the making; B's picture has to be there on return,
    // as its width is read at once.
    f._update_preview(task("b", "done", "b.png", "image"));
    const int b_width = f.thumb_label()->pixmap().width();
    const QString thumb = QDir(p.ctx.paths.dir).filePath("thumbs/a.png");
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(thumb); }));
    // The file on disk comes before any late delivery to the label, so the event loop runs a
    // little longer to give a stale still its chance to appear.
    wait_until([] { return false; }, 300);
    EXPECT_EQ(f.thumb_label()->pixmap().width(), b_width);  // A's still is not shown over B
    EXPECT_TRUE(FeedFolder::part_files(p.ctx.paths.dir).isEmpty());

    f._update_preview(task("a", "done", "a.mp4"));  // now at once from the file
    EXPECT_NE(f.thumb_label()->pixmap().width(), b_width);
    EXPECT_FALSE(f.thumb_label()->pixmap().isNull());
    EXPECT_EQ(f.pv_file(), QDir(p.results()).filePath("a.mp4"));

    // The two buttons open the file and its folder, and nothing once it is gone.
    TempDir logs;
    const QString log = logs.file("opened.txt");
    // Stands in for the system opener and appends its argument as one line, so the number of
    // newlines in the log is the number of things opened.
    const QString script = logs.write("open.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.toUtf8() + "'\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    platform::set_opener_for_tests(script);
    QPushButton* player = nullptr;
    QPushButton* folder = nullptr;
    for (QPushButton* b : f.preview_panel()->findChildren<QPushButton*>())
        (b->text() == QStringLiteral("▶ 用本地播放器打开") ? player : folder) = b;
    ASSERT_TRUE(player && folder);
    player->click();
    folder->click();
    ASSERT_TRUE(wait_until([&] { return read_all(log).count('\n') == 2; }));
    const QByteArray opened = read_all(log);
    // The opener may be handed a file URL or a plain path; either form will do.
    EXPECT_TRUE(opened.contains(QUrl::fromLocalFile(QDir(p.results()).filePath("a.mp4")).toEncoded()) ||
                opened.contains(QDir(p.results()).filePath("a.mp4").toUtf8()));
    QFile::remove(QDir(p.results()).filePath("a.mp4"));
    // click() does nothing on a disabled button, so this makes sure the next click really reaches
    // the handler, which then has to notice that the file is gone.
    EXPECT_TRUE(player->isEnabled());
    player->click();
    folder->click();
    wait_until([] { return false; }, 300);
    EXPECT_EQ(read_all(log), opened);
    // The opener setting outlasts this test while the script lies in its temporary folder, so a
    // harmless command takes its place.
    platform::set_opener_for_tests(QStringLiteral("/bin/true"));

    f._update_preview(task("c", "failed", ""));
    EXPECT_EQ(f.thumb_label()->text(), QStringLiteral("暂无预览"));
    EXPECT_EQ(f.pv_state_label()->text(), QStringLiteral("❌ 失败（已退回） · "));
    EXPECT_EQ(f.pv_file(), std::nullopt);
    EXPECT_FALSE(f.preview_panel()->isVisible());
}

TEST(FeedCovers, MissingCoversAppearAfterTheBackfill)
{
    FeedPage p;
    p.add_video("a.mp4");
    p.add_video("b.mp4");
    // The file exists and is not empty, but no frame can be read from it, so its cover can never
    // be made.
    p.add_file("bad.mp4", QByteArray(2048, 'z'));
    p.queue({task("a", "done", "a.mp4"), task("b", "done", "b.mp4"), task("bad", "done", "bad.mp4")});
    GenFeed& f = p.make();
    p.settle();
    // The refresh after the thread shows both covers; the bad result stays without.
    const auto pictures = [&] {
        int n = 0;
        for (QWidget* card : p.cards())
            if (auto* c = card->findChild<PressLabel*>("cover"); c && !c->pixmap().isNull())
                ++n;
        return n;
    };
    // Both conditions matter: with a refresh still pending, the rebuild count taken below could
    // grow for a harmless reason.
    ASSERT_TRUE(wait_until([&] { return pictures() == 2 && !f.refresh_pending(); }));
    EXPECT_TRUE(QFileInfo::exists(cover_path(p.ctx, "a")));
    EXPECT_TRUE(QFileInfo::exists(cover_path(p.ctx, "b")));
    // The layout that showed them starts nothing for the bad one: no thread, no further refresh.
    const int rebuilds = p.rebuilds;
    // A feed that tried the bad result again after each layout would go round for ever; in this
    // pause that would show as a running thread or another rebuild.
    wait_until([] { return false; }, 500);
    EXPECT_EQ(f.cover_threads_running(), 0);
    EXPECT_EQ(p.rebuilds, rebuilds);
    EXPECT_TRUE(FeedFolder::part_files(p.ctx.paths.dir).isEmpty());
}

}  // namespace
}  // namespace ovx::test
