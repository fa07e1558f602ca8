// A quit while a submission waits for the service's answer: the service has
// charged already, and only its answer gives the task its record.
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/watch.h"

#include "page_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>

using namespace ovx;
using namespace ovx::test;

namespace {

struct PageQuit : PageTest {
    // The quit box as the hook saw it, and how the hook answers it: with a
    // button, or by letting the box run until it closes itself.
    QString quit_text;
    QStringList quit_buttons;
    QString quit_answer;  // empty: wait

    void SetUp() override
    {
        PageTest::SetUp();
        VideoGenPage::box_hook = [this](QMessageBox& b) -> QAbstractButton* {
            if (b.windowTitle() != QStringLiteral("Orlavex")) {
                for (QAbstractButton* x : b.buttons())
                    if (x->text() == QStringLiteral(u"提交") || b.buttons().size() == 1)
                        return x;
                return nullptr;
            }
            quit_text = b.text();
            quit_buttons.clear();
            for (QAbstractButton* x : b.buttons())
                quit_buttons << x->text();
            for (QAbstractButton* x : b.buttons())
                if (!quit_answer.isEmpty() && x->text() == quit_answer)
                    return x;
            b.exec();
            return b.clickedButton();
        };
    }

    // A submission sent and not answered yet (the service answers 3 s later).
    VideoGenPage& submitting()
    {
        g->gen.submit_delay_ms = 3000;
        g->gen.next_lives.push_back({FakeGeneration::success_clip()});
        VideoGenPage& p = make();
        p.ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));
        p._on_submit();
        EXPECT_TRUE(pump_until([&] { return g->fake.count("/api/submit") == 1 && p.pending_submissions() == 1; }));
        return p;
    }
};

}  // namespace

TEST_F(PageQuit, AQuitWaitsForTheAnswerAndItsRecord)
{
    VideoGenPage& p = submitting();
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"提交中…"));

    // The operator stays: nothing changes.
    quit_answer = QStringLiteral(u"不退出");
    EXPECT_FALSE(p.ready_to_quit(nullptr));
    EXPECT_EQ(quit_text, QStringLiteral(u"还有 1 个任务正在提交，等服务器回话后再退出…"));
    EXPECT_THAT(quit_buttons, testing::UnorderedElementsAre(QStringLiteral(u"仍然退出（可能丢单）"), QStringLiteral(u"不退出")));
    EXPECT_EQ(p.pending_submissions(), 1);

    // The operator waits: the box closes itself once the answer came, and
    // the task's record is on disk before the quit goes on.
    quit_answer.clear();
    quit_text.clear();
    EXPECT_TRUE(p.ready_to_quit(nullptr));
    EXPECT_FALSE(quit_text.isEmpty());
    EXPECT_EQ(p.pending_submissions(), 0);
    const std::vector<Json> recs = file_records(g->ctx.paths.queue);
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(g->gen.submitted.size(), 1u);
    EXPECT_EQ(recs[0]["task_id"], g->gen.submitted[0].toStdString());

    // Said once: a later quit path (the window's close after the tray's quit)
    // goes on at once.
    quit_text.clear();
    EXPECT_TRUE(p.ready_to_quit(nullptr));
    EXPECT_TRUE(quit_text.isEmpty());
    p.stop_for_quit();
    close_page();

    // The next pass (the next start's; on a quick machine the watch the
    // answer started may have been first) downloads and books it.
    (void)scan_once(g->ctx, {});
    EXPECT_EQ(load_queue(g->ctx).at(0)["status"], "done");
    EXPECT_EQ(QDir(g->results()).entryList(QDir::Files).size(), 1);
    ASSERT_EQ(ledger_rows(g->ctx).size(), 1u);
    EXPECT_EQ(ledger_rows(g->ctx)[0]["task_id"], g->gen.submitted[0].toStdString());
}

TEST_F(PageQuit, QuittingAnywayIsTheOperatorsChoiceAndNothingWaits)
{
    VideoGenPage& p = submitting();
    quit_answer = QStringLiteral(u"仍然退出（可能丢单）");
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(p.ready_to_quit(nullptr));
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(p.pending_submissions(), 1);

    // Nothing in flight: no box at all.
    close_page();
    VideoGenPage& idle = make();
    quit_text.clear();
    EXPECT_EQ(idle.pending_submissions(), 0);
    EXPECT_TRUE(idle.ready_to_quit(nullptr));
    EXPECT_TRUE(quit_text.isEmpty());
}
