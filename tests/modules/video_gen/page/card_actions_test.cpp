// Task cards as drawn from their records, and the actions behind their
// buttons, offscreen against a temporary folder and the stand-in service.
#include "modules/video_gen/page/feed_widget_fixture.h"

#include "modules/video_engine/config.h"
#include "platform/shell.h"
#include "support/fake_generation.h"
#include "support/fake_service.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTextDocument>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ovx::test {
namespace {

// An opener that writes what it was asked to open into a file.
struct RecordingOpener {
    // The folder has to stay declared before the log, whose path is built from it; members are set
    // up in the order of their declaration.
    TempDir tmp;
    QString log = tmp.file("opened.txt");
    RecordingOpener()
    {
        // The script appends its first argument as one line, so several openings add up in the log
        // and none overwrites another.
        const QString script = tmp.write("open.sh", QByteArray("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '") +
                                                        log.toUtf8() + "'\n");
        // Without the right to execute, the script could not be started as an opener.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        platform::set_opener_for_tests(script);
    }
    // The opener is set for the whole process. Later tests get a command that does nothing, not a
    // script whose folder is gone.
    ~RecordingOpener() { platform::set_opener_for_tests(QStringLiteral("/bin/true")); }
    bool opened(const QString& what) const
    {
        // The opener's write may come later than the call, so the log is read until the name
        // appears. Either form counts, the encoded file address or the plain path.
        return wait_until([&] { return read_all(log).contains(QUrl::fromLocalFile(what).toEncoded()) ||
                                       read_all(log).contains(what.toUtf8()); });
    }
};

// Looks a card up by its place: the cards must stand in the same order as the displayed records,
// and there must be one for each record up to the match. Null if no record has the id.
QWidget* card_of(FeedPage& p, const QString& id)
{
    const auto& recs = p.feed->recs_display();
    for (size_t i = 0; i < recs.size(); ++i)
        if (str_or(recs[i], "task_id") == id)
            return p.cards()[i];
    return nullptr;
}

TEST(TaskCard, DrawsEachStateOfItsRecord)
{
    FeedPage p;
    QDir().mkpath(p.ctx.paths.covers_dir());
    // Only the size and shape matter here; 360 by 640 is taller than the cover area, which forces
    // a cut.
    QImage(360, 640, QImage::Format_RGB32).save(cover_path(p.ctx, "both"));  // portrait covers
    QImage(360, 640, QImage::Format_RGB32).save(cover_path(p.ctx, "gone"));
    QImage(360, 640, QImage::Format_RGB32).save(cover_path(p.ctx, "pend"));
    // The cover file exists, so the card is put in the picture state, but it cannot be read as an
    // image: the area stays blank, without text, and can still be pressed.
    p.write(cover_path(p.ctx, "broken"), "not a picture");
    for (const char* out : {"both.mp4", "play.mp4", "broken.mp4", "empty.mp4"})
        p.add_file(out, "x");
    Json pend = task("pend", "pending", "both.mp4");
    // Without a status the task counts as pending, and although its cover and result both exist
    // the card must not show them.
    pend.erase("status");
    Json refunded = task("ref", "failed", "x.mp4");
    refunded["refunded"] = 1;
    Json gone = task("gone", "done", "gone.mp4");
    gone["result_url"] = "https://example.invalid/r";
    Json empty_status = task("empty", "", "empty.mp4");
    // A prompt made of blanks has to be treated like a missing one.
    empty_status["prompt"] = "  \n ";
    p.queue({pend, refunded, task("both", "done", "both.mp4"), gone, task("play", "done", "play.mp4"),
             task("none", "done", "none.mp4"), task("broken", "done", "broken.mp4"), empty_status});
    p.make(1000);
    p.settle();

    struct Case {
        const char* id;
        const char* cover_text;
        bool picture;
        // The marker tells a card without the notice row from one whose notice is empty.
        const char* notice;  // "<none>" without the row
        bool redl, edit, regen;
    };
    const Case cases[] = {
        {"pend", "生成中…", false, "<none>", false, false, false},
        {"ref", "生成失败\n已退款", false, "<none>", false, true, true},
        {"both", "", true, "<none>", false, true, true},
        {"gone", "", true, "文件已清理", true, true, true},
        {"play", "▶ 播放", false, "<none>", false, true, true},
        {"none", "文件已清理", false, "文件已清理", false, true, true},
        {"broken", "", false, "<none>", false, true, true},
        {"empty", "▶ 播放", false, "<none>", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QWidget* card = card_of(p, c.id);
        // A missing card ends the test here, before the null pointer is used below.
        ASSERT_TRUE(card);
        auto* cover = card->findChild<PressLabel*>("cover");
        EXPECT_EQ(cover->text(), QString::fromUtf8(c.cover_text));
        EXPECT_EQ(!cover->pixmap().isNull(), c.picture);
        EXPECT_EQ(label_text(card, "notice"), QString::fromUtf8(c.notice));
        // The buttons are looked up by their text, and a button that does not apply is absent, not
        // merely disabled.
        EXPECT_EQ(button(card, "⬇重下") != nullptr, c.redl);
        EXPECT_EQ(button(card, "✏️") != nullptr, c.edit);
        EXPECT_EQ(button(card, "🔄") != nullptr, c.regen);
        // The delete button is there in every state; whether the task may be deleted is decided
        // when it is pressed.
        EXPECT_TRUE(button(card, "🗑"));
    }
    // The portrait cover is cut to the middle band of the landscape area.
    auto* cover = card_of(p, "both")->findChild<PressLabel*>("cover");
    // The picture fills the label exactly, so nothing of its portrait shape is left.
    EXPECT_EQ(cover->pixmap().size(), cover->size());
    EXPECT_EQ(cover->toolTip(), QStringLiteral("点击播放（系统播放器）"));
    EXPECT_TRUE(cover->has_press());
    auto* gone_cover = card_of(p, "gone")->findChild<PressLabel*>("cover");
    // With the result gone there is nothing to play, so the cover takes no press and promises none
    // in a tool tip.
    EXPECT_FALSE(gone_cover->has_press());
    EXPECT_TRUE(gone_cover->toolTip().isEmpty());
    EXPECT_TRUE(card_of(p, "play")->findChild<PressLabel*>("cover")->toolTip().isEmpty());
    // That the picture cannot be read does not matter for playing, as the result file is there.
    EXPECT_TRUE(card_of(p, "broken")->findChild<PressLabel*>("cover")->has_press());
    EXPECT_EQ(label_text(card_of(p, "empty"), "prompt"), QStringLiteral("(无提示词)"));
    // The record has no model, length or ratio, so the caption shows its defaults and the two
    // blanks.
    EXPECT_EQ(label_text(card_of(p, "both"), "caption"), QStringLiteral("🎬  · 8秒 · 9:16"));
}

TEST(TaskCard, APressOnTheCoverOpensTheResultAndALongPromptIsElided)
{
    RecordingOpener opener;
    FeedPage p;
    const QString result = p.add_file("play.mp4", "x");
    Json r = task("play", "done", "play.mp4");
    // The line break has to become a blank, and 300 letters are more than the card can show, which
    // brings out the ellipsis.
    r["prompt"] = std::string("第一行\n") + std::string(300, 'a');
    p.queue({r});
    p.make();
    p.settle();
    QWidget* card = p.cards()[0];
    const QString shown = label_text(card, "prompt");
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("第一行 a")));
    auto* cover = card->findChild<PressLabel*>("cover");
    // The right button is used on purpose of the check: a press opens the result with this button
    // as well, and the left one is tried in a later test.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(cover, &press);
    EXPECT_TRUE(opener.opened(result));
}

TEST(TaskActions, DeleteAsksOnceTheTaskEndedAndRefusesBefore)
{
    FeedPage p;
    const QString result = p.add_file("d.mp4", "x");
    QDir().mkpath(p.ctx.paths.covers_dir());
    p.write(cover_path(p.ctx, "d"), "jpg");
    Json running = task("r", "pending", "r.mp4");
    // A task without a status is unfinished, so deleting it must be refused.
    running.erase("status");
    p.queue({task("d", "done", "d.mp4"), running});
    GenFeed& f = p.make();
    p.settle();
    {
        // A block of its own ends this recorder before the next one starts, so each sees its own
        // boxes.
        BoxAnswers boxes;
        f._card_del(running);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("暂不能删除"));
        EXPECT_EQ(boxes.seen[0].text,
                  QStringLiteral("该任务仍在生成中。\n\n删除本地记录不会退回已扣积分，平台侧任务也会继续跑到结束，\n"
                                 "反而会导致成片无法自动下载（钱花了、图也没了）。\n\n请等出结果、或等失败（失败会自动退款）后再删。"));
    }
    {
        // Closing the question without an answer has to count as a no.
        BoxAnswers boxes;  // Esc
        button(card_of(p, "d"), "🗑")->click();
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("删除任务"));
        EXPECT_EQ(boxes.seen[0].text, QStringLiteral("删除任务 d.mp4？"));
        EXPECT_EQ(boxes.seen[0].info, QStringLiteral("本地成片文件将一并删除（服务器台账留痕，积分不退回）。"));
        EXPECT_EQ(boxes.seen[0].buttons, (QStringList{"删除", "取消"}));
        // The default is the answer that keeps the file, so a stray Enter deletes nothing.
        EXPECT_EQ(boxes.seen[0].default_button, QStringLiteral("取消"));
        // Both records are still queued after the cancelled question.
        EXPECT_EQ(load_queue(p.ctx).size(), 2u);
    }
    BoxAnswers boxes(QStringLiteral("删除"));
    // Taken before the click, since the check below compares the difference and not a fixed count.
    const int acct = p.host.acct;
    button(card_of(p, "d"), "🗑")->click();
    // The record, the result and the cover are gone as soon as the click returns; the cards follow
    // later, hence the wait at the end.
    EXPECT_EQ(load_queue(p.ctx).size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(result));
    EXPECT_FALSE(QFileInfo::exists(cover_path(p.ctx, "d")));
    EXPECT_EQ(p.host.acct, acct + 2);  // the refresh's and its own
    EXPECT_TRUE(wait_until([&] { return p.cards().size() == 1u; }));
}

TEST(TaskActions, ARefreshWhileACardsDialogIsOpenWaitsUntilItClosed)
{
    FeedPage p;
    p.queue({task("a", "done", "a.mp4")});
    GenFeed& f = p.make();
    p.settle();
    // The guarded pointer turns null when the card is destroyed, which shows whether a rebuild
    // took the card away under its open dialog.
    QPointer<QWidget> card = p.cards()[0];
    // Starts at -1 so that a dialog which never opened fails the check for 0 below.
    int rebuilds_inside = -1;
    detail::feed_dialog_hook = [&](QDialog& dlg) {
        // The zero timer fires once the dialog runs its own event loop; doing the work at once
        // would act before the dialog is open.
        QTimer::singleShot(0, &dlg, [&, d = &dlg] {
            const int before = p.rebuilds;
            f.refresh_table(true);  // as a finished cover thread's refresh would
            // The condition is never met, so this runs the event loop for 200 ms and gives a
            // postponed rebuild every chance to happen too early.
            wait_until([] { return false; }, 200);
            rebuilds_inside = p.rebuilds - before;
            EXPECT_TRUE(card);  // the card whose label opened the dialog is still there
            // Closing the dialog is what lets the press event below return.
            d->accept();
        });
    };
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    const int before = p.rebuilds;
    // This call returns only after the dialog has closed, so the hook has run in full by the next
    // line.
    QApplication::sendEvent(card->findChild<PressLabel*>("prompt"), &press);
    // The hook holds references to locals of this test and must be cleared before they go out of
    // scope.
    detail::feed_dialog_hook = nullptr;
    EXPECT_EQ(rebuilds_inside, 0);
    // The request made during the dialog is put off and not dropped: exactly one rebuild follows.
    EXPECT_TRUE(wait_until([&] { return p.rebuilds == before + 1; }));
    // Objects given to deleteLater go away when their deferred delete event is handled, so these
    // events are sent explicitly before looking at the pointer.
    EXPECT_TRUE(wait_until([&] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); return card.isNull(); }));
}

TEST(TaskActions, EditFillsTheFormAndRegenerateSubmitsIt)
{
    FeedPage p;
    Json r = task("v", "done", "v.mp4");
    r["prompt"] = "海边";
    // Above the longest length: 20 is held at 15, which is index 11 in the form.
    r["dur"] = 20;
    // The form has no such ratio, so no ratio call may appear in the list below.
    r["ratio"] = "2:1";
    r["model"] = "other";
    const QString img = p.add_file("ref.png", "x");
    // The second image does not exist and has to drop out of the filled form.
    r["images"] = Json::array({img.toStdString(), p.tmp.file("gone.png").toStdString()});
    p.queue({r});
    GenFeed& f = p.make();
    p.settle();
    button(p.cards()[0], "✏️")->click();
    // The order counts as well: the texts and choices are set first, then the image slots are
    // drawn and the model applied on top of them.
    EXPECT_EQ(p.host.calls, (QStringList{"prompt=海边", "model=h3", "dur=11", "imgs=" + img, "render_slots", "apply_model"}));
    p.host.calls.clear();
    button(p.cards()[0], "🔄")->click();
    EXPECT_EQ(p.host.calls.last(), QStringLiteral("submit"));
    // Regenerating makes the same six calls as the edit, followed by the submission.
    EXPECT_EQ(p.host.calls.size(), 7);

    p.host.calls.clear();
    // An image record sets a count, held at 8 here, and no length; the images are set even if
    // there are none, which clears those of an earlier edit.
    f._card_edit(*json_parse(R"({"kind":"image","count":12,"prompt":"p"})"));
    EXPECT_EQ(p.host.calls, (QStringList{"prompt=p", "model=tt-image-2", "count=8", "imgs=", "render_slots", "apply_model"}));
}

TEST(TaskActions, DownloadingAResultAgain)
{
    FeedPage p;
    FakeService fake;
    p.ctx.ca_file = fake.ca_file();
    // The context has just been given the certificate, so it has to be set again before the page
    // is made.
    set_gen_context(p.ctx);
    const QByteArray body = FakeGeneration::clip_bytes();  // a result must read whole
    // At most five pieces, 100 ms apart: slow enough for the second request below to arrive while
    // the first is still running.
    fake.serve_file("/r/ok.mp4", body, {.chunk_bytes = int(body.size() / 5) + 1, .chunk_delay_ms = 100});
    Json r = task("t", "done", "出片_1.mp4");
    r["result_url"] = QString(fake.origin() + "/r/ok.mp4").toStdString();
    p.queue({r});
    GenFeed& f = p.make();
    p.settle();
    const int reloads = p.reloads;
    button(p.cards()[0], "⬇重下")->click();
    const QString dest = QDir(p.results()).filePath("出片_1.mp4");
    // Running downloads are known by their target path, which is what the second request is
    // checked against.
    EXPECT_TRUE(f.redl_running(dest));
    // Called directly, so the refusal is seen to come from the action itself and not from the
    // state of the button.
    f._card_redl(r);  // the same task again while it runs
    EXPECT_EQ(p.host.status, QStringLiteral("⛔ 该任务正在重新下载"));
    ASSERT_TRUE(wait_until([&] { return p.host.status.startsWith(QStringLiteral("✅")); }));
    EXPECT_EQ(p.host.status, QStringLiteral("✅ 重新下载完成：出片_1.mp4"));
    EXPECT_EQ(read_all(dest), body);
    EXPECT_GT(p.reloads, reloads);
    EXPECT_FALSE(f.redl_running(dest));
    // One request reached the service, so the second call was turned away before any download
    // began.
    EXPECT_EQ(fake.count("/r/ok.mp4"), 1);
    // The card now finds its file.
    EXPECT_EQ(button(p.cards()[0], "⬇重下"), nullptr);

    struct Case {
        const char* name;
        Json rec;
        const char* text_starts;
    };
    Json missing = r;
    // The service has no such file and answers 404; the other two records fail before there is an
    // address to ask or a name to save to.
    missing["result_url"] = QString(fake.origin() + "/r/none.mp4").toStdString();
    Json no_url = r;
    no_url["result_url"] = "";
    Json no_out = r;
    no_out.erase("out");
    const Case cases[] = {
        {"404", missing, "平台仅保留最近 30 条记录，该结果已过期不候。\n\n（服务器上没有这个地址（HTTP Error 404"},
        {"no address", no_url, "平台未留存结果链接。"},
        {"no file name", no_out, "记录里没有成片文件名。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxAnswers boxes;
        f._card_redl(c.rec);
        // The 404 is reported by the thread some time after the call, so the box has to be waited
        // for.
        ASSERT_TRUE(wait_until([&] { return !boxes.seen.empty(); }));
        EXPECT_EQ(boxes.seen[0].title, QStringLiteral("无法下载"));
        EXPECT_TRUE(boxes.seen[0].text.startsWith(QString::fromUtf8(c.text_starts))) << boxes.seen[0].text.toStdString();
        // The file saved by the first download must come through all three failures unharmed.
        EXPECT_EQ(read_all(dest), body);
        EXPECT_TRUE(FeedFolder::part_files(p.tmp.path()).isEmpty());
    }
}

// After "更改" of the results folder, two finished tasks hold one name, each
// in its own folder: each card shows, plays, re-downloads and deletes its own
// file, and the cover is cut from its own video.
TEST(TaskActions, EachTaskKeepsItsOwnFileAfterAFolderChange)
{
    RecordingOpener opener;
    FeedPage p;
    FakeService fake;
    p.ctx.ca_file = fake.ca_file();
    set_gen_context(p.ctx);
    const QByteArray body = FakeGeneration::clip_bytes();
    fake.serve_file("/r/t1.mp4", body);
    const QString old_dir = p.tmp.file(QStringLiteral("old results"));
    QDir().mkpath(old_dir);
    const QString mine = QDir(old_dir).filePath(QStringLiteral("a.mp4"));
    // The video is made in the current results folder and copied to the old one, because the next
    // line puts plain text under the same name.
    ASSERT_TRUE(QFile::copy(p.add_video(QStringLiteral("a.mp4")), mine));
    const QString theirs = p.add_file(QStringLiteral("a.mp4"), "another task's file, no video");
    Json t1 = task("t1", "done", "a.mp4");
    // The folder in the record is the one thing that tells the two results apart, as both are
    // named a.mp4.
    t1["out_folder"] = old_dir.toStdString();
    t1["result_url"] = QString(fake.origin() + "/r/t1.mp4").toStdString();
    Json t2 = task("t2", "done", "a.mp4");
    t2["out_folder"] = p.results().toStdString();
    p.queue({t1, t2});
    GenFeed& f = p.make();
    p.settle();

    // The cover of t1 is cut from its own video (the other file is none).
    ASSERT_TRUE(wait_until([&] { return QFileInfo::exists(cover_path(p.ctx, "t1")); }));
    EXPECT_EQ(f._pv_path(t1), mine);
    // The cover was made after the cards were drawn, so a refresh is needed to show it.
    f.refresh_table(true);
    ASSERT_TRUE(wait_until([&] { return !card_of(p, "t1")->findChild<PressLabel*>("cover")->pixmap().isNull(); }));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(card_of(p, "t1")->findChild<PressLabel*>("cover"), &press);
    EXPECT_TRUE(opener.opened(mine));

    // Its file gone, it is fetched again into its own folder.
    QFile::remove(mine);
    f.refresh_table(true);
    ASSERT_TRUE(wait_until([&] { return button(card_of(p, "t1"), "⬇重下") != nullptr; }));
    // The other task still has its file, though its name is the same; looking the name up without
    // the folder would mix the two up.
    EXPECT_EQ(button(card_of(p, "t2"), "⬇重下"), nullptr);
    button(card_of(p, "t1"), "⬇重下")->click();
    ASSERT_TRUE(wait_until([&] { return p.host.status.startsWith(QStringLiteral("✅")); }));
    EXPECT_EQ(read_all(mine), body);
    // The new download went to the folder of t1 and did not touch the file of that name in the
    // current one.
    EXPECT_EQ(read_all(theirs), QByteArray("another task's file, no video"));

    // Deleting t1 takes its own file only.
    BoxAnswers boxes(QStringLiteral("删除"));
    // The delete must find the file through the record's own folder; in the current folder it
    // would take the other task's.
    f._card_del(t1);
    EXPECT_FALSE(QFileInfo::exists(mine));
    EXPECT_EQ(read_all(theirs), QByteArray("another task's file, no video"));
}

// A re-download cut short by the program's quit leaves no part file and the
// earlier file as it was.
TEST(TaskActions, AReDownloadCutByTheQuitLeavesNoPartFile)
{
    FeedPage p;
    FakeService fake;
    p.ctx.ca_file = fake.ca_file();
    set_gen_context(p.ctx);
    const QByteArray body = FakeGeneration::clip_bytes();
    // Pieces of 2000 bytes every 300 ms keep the download going long enough to be cut in the
    // middle.
    fake.serve_file("/r/slow.mp4", body, {.chunk_bytes = 2000, .chunk_delay_ms = 300});
    Json r = task("t", "done", "出片_1.mp4");
    r["result_url"] = QString(fake.origin() + "/r/slow.mp4").toStdString();
    p.queue({r});
    const QString dest = p.add_file(QStringLiteral("出片_1.mp4"), "old");
    GenFeed& f = p.make();
    p.settle();
    // Called directly, because the result file exists and the card therefore has no button for
    // this.
    f._card_redl(r);
    // A part file proves that the download has begun; stopping earlier would not test the
    // clean-up.
    ASSERT_TRUE(wait_until([&] { return !FeedFolder::part_files(p.results()).isEmpty(); }));
    QElapsedTimer t;
    t.start();
    BoxAnswers boxes;
    f.stop_downloads(3000);
    // The limit of 3000 ms plus half a second for a slow machine.
    EXPECT_LT(t.elapsed(), 3500);
    // Checked without waiting: the part file must be gone by the time stop_downloads returns,
    // since the process may end right after it.
    EXPECT_TRUE(FeedFolder::part_files(p.results()).isEmpty());
    EXPECT_EQ(read_all(dest), QByteArray("old"));
    // The operator's own quit is no failure: no box holds the process.
    ASSERT_TRUE(wait_until([&] { return !f.redl_running(dest); }));
    EXPECT_TRUE(boxes.seen.empty());
}

// A submission whose answer never came stays on its card until the operator
// dismisses it; dismissing one leaves the others (none of them has a task id).
TEST(TaskActions, AnUnknownSubmissionIsDismissedByHandOnly)
{
    FeedPage p;
    auto unknown = [](const char* sid) {
        // The task id is empty in both records, so submit_id is the only thing that tells them
        // apart.
        Json r = task(QString(), "unknown", QStringLiteral("出片_%1.mp4").arg(QLatin1String(sid)));
        r["submit_id"] = sid;
        r["submitted"] = "2025-03-07 10:20:30";
        r["price"] = 1.08;
        r["unknown_reason"] = "服务器长时间没有应答";
        return r;
    };
    p.queue({unknown("s1"), unknown("s2")});
    GenFeed& f = p.make();
    p.settle();
    ASSERT_EQ(p.cards().size(), 2u);
    auto* cover = p.cards()[0]->findChild<PressLabel*>("cover");
    EXPECT_EQ(cover->text(), QStringLiteral("提交结果不明\n服务器可能已扣积分，请核对余额后再决定是否重新提交"));
    EXPECT_TRUE(cover->toolTip().contains(QStringLiteral("预估扣费：1.08"))) << cover->toolTip().toStdString();
    EXPECT_TRUE(cover->toolTip().contains(QStringLiteral("服务器长时间没有应答")));
    EXPECT_FALSE(button(p.cards()[0], "🔄"));  // not sent again by one click
    EXPECT_EQ(clear_finished(p.ctx), 0);       // "清记录" keeps it
    {
        BoxAnswers boxes;  // Esc
        button(p.cards()[0], "🗑")->click();
        ASSERT_EQ(boxes.seen.size(), 1u);
        // The question speaks of removing a record and not of deleting a task, as there is no
        // result file to lose.
        EXPECT_EQ(boxes.seen[0].text, QStringLiteral("移除这条「提交结果不明」的记录？"));
        EXPECT_EQ(boxes.seen[0].default_button, QStringLiteral("取消"));
        EXPECT_EQ(load_queue(p.ctx).size(), 2u);
    }
    BoxAnswers boxes(QStringLiteral("移除"));
    // Copied before the click, because the displayed list changes once the record is gone.
    const Json shown = f.recs_display()[0];
    button(p.cards()[0], "🗑")->click();
    const std::vector<Json> left = load_queue(p.ctx);
    ASSERT_EQ(left.size(), 1u);
    // Compares with the record that was shown on the first card, so the test does not depend on
    // which of the two is drawn first. Matching by the empty task id would have removed both.
    EXPECT_NE(left[0]["submit_id"], shown["submit_id"]);
    EXPECT_TRUE(wait_until([&] { return p.cards().size() == 1u; }));
}

// One whose task id was read (a torn journal line) before the watch's first
// answer: its card says the task is known and followed, gives no advice to
// resubmit, and its 🗑 refuses as for any unfinished task.
TEST(TaskActions, AnUnknownSubmissionNamingItsTaskIsKeptForTheWatch)
{
    FeedPage p;
    // The status is still unknown, but the task id is there, and that alone changes the card's
    // text, its advice and what the delete button does.
    Json r = task(QStringLiteral("gen-7"), "unknown", QStringLiteral("出片_s1.mp4"));
    r["submit_id"] = "s1";
    r["submitted"] = "2025-03-07 10:20:30";
    r["price"] = 1.08;
    r["unknown_reason"] = "提交日志里有一行被意外打断（任务 gen-7）";
    p.queue({r});
    p.make();
    p.settle();
    ASSERT_EQ(p.cards().size(), 1u);
    auto* cover = p.cards()[0]->findChild<PressLabel*>("cover");
    EXPECT_EQ(cover->text(), QStringLiteral("已提交（任务 gen-7）\n正在查询结果"));
    // Advice to submit again would be wrong here, as the task exists on the server and could be
    // charged twice.
    EXPECT_FALSE(cover->toolTip().contains(QStringLiteral("重新提交"))) << cover->toolTip().toStdString();
    EXPECT_TRUE(cover->toolTip().contains(QStringLiteral("预估扣费：1.08"))) << cover->toolTip().toStdString();
    QAbstractButton* del = button(p.cards()[0], "🗑");
    ASSERT_TRUE(del);
    EXPECT_EQ(del->toolTip(), QStringLiteral("删除卡片"));
    // Would confirm a removal if one were offered; the box that comes up has to be the refusal.
    BoxAnswers boxes(QStringLiteral("移除"));
    del->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("暂不能删除"));
    ASSERT_EQ(load_queue(p.ctx).size(), 1u);
    // The id is checked as well, since the watch needs it to ask for the result.
    EXPECT_EQ(load_queue(p.ctx)[0]["task_id"], "gen-7");
}

// A finished task whose download keeps failing says so on its card, the
// server's words as written (markup in a reason phrase is text).
TEST(TaskCard, ADownloadThatKeepsFailingSaysWhy)
{
    FeedPage p;
    Json r = task("t", "pending", "t.mp4");
    r["download_error"] = "服务器出错，请稍后再试（HTTP Error 503: <b>Busy</b>）";
    p.queue({r});
    p.make();
    p.settle();
    auto* cover = p.cards()[0]->findChild<PressLabel*>("cover");
    EXPECT_TRUE(cover->text().startsWith(QStringLiteral("成片下载失败：服务器出错"))) << cover->text().toStdString();
    // Plain text must be set explicitly: a label left to guess could take the tags in the reason
    // for markup.
    EXPECT_EQ(cover->textFormat(), Qt::PlainText);
    // The tip as a tool tip shows it: markup only where it looks like markup.
    QTextDocument tip;
    // Qt makes the same guess for tool tips. Going through it shows what the reader would see,
    // whether the tip is escaped markup or plain text.
    if (Qt::mightBeRichText(cover->toolTip()))
        tip.setHtml(cover->toolTip());
    else
        tip.setPlainText(cover->toolTip());
    EXPECT_THAT(tip.toPlainText().toStdString(), testing::HasSubstr("HTTP Error 503: <b>Busy</b>"));
    // There is no saved result yet, so a press has nothing to play.
    EXPECT_FALSE(cover->has_press());
    EXPECT_EQ(button(p.cards()[0], "⬇重下"), nullptr);  // the watch tries again by itself
}

// A result the watch refused to fetch again: its card says why and offers
// ⬇重下, which lifts the refusal and asks the watch for a pass now.
TEST(TaskActions, AReDownloadOfARefusedResultGoesToTheWatch)
{
    FeedPage p;
    Json r = task("t", "pending", "t.mp4");
    r["download_error"] = "成片地址跳转到了别的服务器（other.example），为防成片被调包已拒绝下载";
    r["download_refused"] = "https://cdn.example/r/t.mp4";
    // The second task is there to show that lifting one refusal leaves other records as they were.
    p.queue({r, task("u", "pending", "u.mp4")});
    p.make();
    p.settle();
    QWidget* card = card_of(p, "t");
    ASSERT_TRUE(card);
    auto* cover = card->findChild<PressLabel*>("cover");
    EXPECT_TRUE(cover->text().startsWith(QStringLiteral("成片下载失败：成片地址跳转到了别的服务器"))) << cover->text().toStdString();
    EXPECT_THAT(cover->toolTip().toStdString(), testing::HasSubstr("点「⬇重下」再试一次"));
    EXPECT_EQ(label_text(card, "notice"), QStringLiteral("<none>"));  // the file is not "cleaned"
    QPushButton* redl = button(card, "⬇重下");
    ASSERT_TRUE(redl);
    redl->click();
    // The one call to the host is the request for a pass; the feed starts no download of its own.
    EXPECT_EQ(p.host.calls, QStringList{"watch_now"});
    EXPECT_TRUE(p.host.status.startsWith(QStringLiteral("⬇"))) << p.host.status.toStdString();
    const std::vector<Json> recs = load_queue(p.ctx);
    ASSERT_EQ(recs.size(), 2u);
    // The mark has to be gone from the stored queue, as the watch would otherwise skip the address
    // again.
    EXPECT_FALSE(recs[0].contains("download_refused"));
    EXPECT_EQ(recs[0]["download_error"], r["download_error"]);  // said until the next try
    EXPECT_EQ(recs[1], task("u", "pending", "u.mp4"));
    // With the refusal lifted the task is back in the hands of the watch, so the redrawn card no
    // longer offers the button.
    ASSERT_TRUE(wait_until([&] { return card_of(p, "t") && !button(card_of(p, "t"), "⬇重下"); }));
    EXPECT_TRUE(FeedFolder::part_files(p.tmp.path()).isEmpty());  // nothing fetched by the feed itself
}

}  // namespace
}  // namespace ovx::test
