// A quit while a submission waits for the service's answer: the service has
// charged already, and only its answer gives the task its record.
#include "common/app_files.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/watch.h"

#include "page_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>

#include <thread>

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

    // A submission sent, its answer as the stand-in was told to give it.
    VideoGenPage& sent()
    {
        VideoGenPage& p = make();
        p.ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));
        p._on_submit();
        EXPECT_TRUE(pump_until([&] { return p.pending_submissions() == 1 && p.lbl_status->text() == QStringLiteral(u"提交中…"); }));
        return p;
    }

    // The next case of a table: the page closed, a new stand-in (a late
    // answer of the last one goes nowhere).
    void next_case()
    {
        g->fake.stop();
        close_page();
        g = std::make_unique<GenService>();
        set_gen_context(g->ctx);
        configure_service(ServiceConfig{g->fake.origin(), g->fake.ca_file()});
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
    ScopedBaseDir logs;
    VideoGenPage& p = submitting();
    quit_answer = QStringLiteral(u"仍然退出（可能丢单）");
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(p.ready_to_quit(nullptr));
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(p.pending_submissions(), 1);
    // What it leaves is on record: "提交结果不明", and the UI log says so.
    std::vector<Json> recs = load_queue(g->ctx);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["status"], "unknown");
    EXPECT_EQ(recs[0]["unknown_reason"], "退出时还没等到服务器回话");
    EXPECT_EQ(recs[0]["price"], 1.08);
    EXPECT_TRUE(read_all(UI_LOG_FILE()).contains("已记为「提交结果不明」")) << read_all(UI_LOG_FILE()).toStdString();
    // The answer came before the process went: the task's record replaces it.
    p.stop_for_quit();
    close_page();
    recs = load_queue(g->ctx);
    ASSERT_EQ(recs.size(), 1u);
    ASSERT_EQ(g->gen.submitted.size(), 1u);
    EXPECT_EQ(recs[0]["task_id"], g->gen.submitted[0].toStdString());
    EXPECT_EQ(recs[0]["status"], "pending");

    // Nothing in flight: no box at all.
    VideoGenPage& idle = make();
    quit_text.clear();
    EXPECT_EQ(idle.pending_submissions(), 0);
    EXPECT_TRUE(idle.ready_to_quit(nullptr));
    EXPECT_TRUE(quit_text.isEmpty());
}

// A termination request (SIGTERM at a logout or shutdown) takes the quit's
// road without a box: the answers get a few seconds; those that do not come
// are recorded "提交结果不明" with the warning.
TEST_F(PageQuit, ATerminationRequestWaitsForTheAnswersThenRecordsTheRest)
{
    ScopedBaseDir logs;
    struct Case {
        const char* name;
        int answer_ms;
        int wait_ms;
        const char* status;
    } cases[] = {
        {"the answer comes within the wait", 1500, 20000, "pending"},
        {"the answer comes too late", 30000, 1000, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(g->ctx.paths.queue);
        g->gen.submit_delay_ms = c.answer_ms;
        VideoGenPage& p = sent();
        ASSERT_EQ(p.pending_submissions(), 1);
        quit_text.clear();
        QElapsedTimer t;
        t.start();
        p.farewell_for_termination(c.wait_ms);
        EXPECT_LT(t.elapsed(), std::min(c.answer_ms, c.wait_ms) + 3000);
        EXPECT_TRUE(quit_text.isEmpty());  // no box at a logout
        const std::vector<Json> recs = load_queue(g->ctx);
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0]["status"], c.status);
        const bool warned = read_all(UI_LOG_FILE()).contains("系统要求退出（注销或关机）时还没等到服务器回话");
        EXPECT_EQ(warned, std::string(c.status) == "unknown");
        EXPECT_TRUE(p.ready_to_quit(nullptr));  // decided: the window's quit goes on at once
        next_case();
    }
}

// At a logout nobody is there to click: an answer that comes during the
// termination's wait (a refusal, a cut connection) opens no box that would
// hold the program's end.
TEST_F(PageQuit, AnAnswerDuringTheTerminationWaitOpensNoBox)
{
    ScopedBaseDir logs;
    struct Case {
        const char* name;
        std::function<void()> setup;
    } cases[] = {
        {"refused while the program ends",
         [this] {
             g->fake.route("POST", "/api/submit", [](const FakeRequest&) {
                 FakeReply r = FakeReply::error(503, QStringLiteral(u"服务繁忙"));
                 r.delay_ms = 1500;
                 return r;
             });
         }},
        {"charged, then the connection dropped while the program ends",
         [this] {
             g->gen.on_charged = [](const QString&) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };
             g->gen.submit_drop = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        VideoGenPage& p = sent();
        ASSERT_EQ(p.pending_submissions(), 1);
        QStringList boxes;
        const auto fixture_hook = VideoGenPage::box_hook;
        VideoGenPage::box_hook = [&](QMessageBox& b) -> QAbstractButton* {
            boxes << b.windowTitle() + QStringLiteral(": ") + b.text();
            return b.buttons().isEmpty() ? nullptr : b.buttons().front();
        };
        p.farewell_for_termination(20000);
        VideoGenPage::box_hook = fixture_hook;
        EXPECT_EQ(p.pending_submissions(), 0);
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QStringLiteral(" | ")).toStdString();
        next_case();
    }
}

// The operator's own quit (the tray's or the window's "退出") while the
// answer is awaited: the answer that comes at last (its time-out, a refusal
// or one that names no task) goes to the status line, the log and its record,
// and opens no box that would stop the quit; the quit goes on by itself.
TEST_F(PageQuit, AnAnswerDuringTheOperatorsQuitOpensNoBoxAndTheQuitGoesOn)
{
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* status;  // of the record; "" for none
    } cases[] = {
        {"never answered: its time-out",
         [this] {
             g->ctx.submit_timeout_s = 2;
             set_gen_context(g->ctx);
             g->gen.submit_delay_ms = 60000;
         },
         "unknown"},
        {"refused in the service's words",
         [this] {
             g->fake.route("POST", "/api/submit", [](const FakeRequest&) {
                 FakeReply r = FakeReply::error(402, QStringLiteral(u"积分不足"));
                 r.delay_ms = 1500;
                 return r;
             });
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedBaseDir logs;
        c.setup();
        VideoGenPage& p = sent();
        ASSERT_EQ(p.pending_submissions(), 1);
        QStringList others;  // boxes besides the quit's own
        const auto fixture_hook = VideoGenPage::box_hook;
        VideoGenPage::box_hook = [&](QMessageBox& b) -> QAbstractButton* {
            if (b.windowTitle() == QStringLiteral("Orlavex"))
                return fixture_hook(b);  // waits until the answer came
            others << b.windowTitle() + QStringLiteral(": ") + b.text();
            return b.buttons().isEmpty() ? nullptr : b.buttons().front();
        };
        EXPECT_TRUE(p.ready_to_quit(nullptr));
        VideoGenPage::box_hook = fixture_hook;
        EXPECT_EQ(p.pending_submissions(), 0);
        EXPECT_TRUE(others.isEmpty()) << others.join(QStringLiteral(" | ")).toStdString();
        // The outcome went to the log (and the status line, which the watch
        // its answer started may have taken over since).
        const QString said = *c.status ? QStringLiteral(u"提交结果：⚠ 提交结果不明") : QStringLiteral(u"提交结果：⛔ 提交失败：积分不足");
        EXPECT_TRUE(read_all(UI_LOG_FILE()).contains(said.toUtf8())) << read_all(UI_LOG_FILE()).toStdString();
        const std::vector<Json> recs = load_queue(g->ctx);
        if (*c.status) {
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0]["status"], c.status);
        } else {
            EXPECT_TRUE(recs.empty());
        }
        p.stop_for_quit();
        next_case();
    }
}
