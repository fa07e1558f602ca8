// The window builds the real generation page on the program folder's ui
// folder, adopts its side panels and ends its watch when it closes.
#include "ui/app/window_fixture.h"

#include "common/app_files.h"
#include "modules/account/api_worker.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/video_engine.h"
#include "modules/video_gen/page/video_gen_page.h"
#include "modules/video_gen/threads.h"
#include "support/fake_generation.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"
#include "ui/startup/exit_path.h"
#include "ui/startup/signals.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace ovx;
using test::WindowFixture;

namespace {

// The program folder's stored login, written before the window opens.
void stored_login()
{
    const QString vd = QDir(base_dir()).filePath(QStringLiteral("ui/video_data"));
    QDir().mkpath(vd);
    QFile t(QDir(vd).filePath(QStringLiteral("token.json")));
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write(R"({"token": "tok-w", "username": "op", "auto_login": true})");
}

// The account's and the page's calls go to `fake`.
void point_at(const test::FakeService& fake)
{
    configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
    GenContext ctx = *gen_context();
    ctx.srv = fake.origin();
    ctx.ca_file = fake.ca_file();
    set_gen_context(ctx);
}

// The submission's confirmation is answered "提交"; a box of one button with it.
QAbstractButton* submit_button(QMessageBox& b)
{
    for (QAbstractButton* x : b.buttons())
        if (x->text() == QStringLiteral(u"提交") || b.buttons().size() == 1)
            return x;
    return nullptr;
}

}  // namespace

TEST(VideoPageWiring, RealPageOnTheUiFolderAndItsWatchEndsWithTheWindow)
{
    qputenv("OVX_NO_CLOSE_PROMPT", "1");
    WindowFixture f;
    auto* page = qobject_cast<VideoGenPage*>(f.find("_video_page"));
    ASSERT_TRUE(page);
    EXPECT_EQ(QDir(gen_context()->paths.dir).canonicalPath(),
              QDir(QDir(f.dir.path()).filePath(QStringLiteral("ui/video_data"))).canonicalPath());
    EXPECT_NE(page->_mpanel->parentWidget(), page);
    EXPECT_NE(page->acct_panel->parentWidget(), nullptr);

    // A pending task without a login: the watch polls nothing and waits.
    save_queue({Json{{"task_id", "t1"}, {"out", "a.mp4"}, {"kind", "video"}, {"status", "pending"}}});
    page->_start_watch();
    QPointer<_WatchTh> th = page->_watch_th;
    ASSERT_TRUE(th);
    QElapsedTimer t;
    t.start();
    f.win->close();
    ASSERT_TRUE(th->wait(test_limit_ms(10000)));
    EXPECT_LT(t.elapsed(), 5000);
    qunsetenv("OVX_NO_CLOSE_PROMPT");
}

// A file where the page's data folder belongs: the page cannot be had, and its
// place says the data cannot be read and what to do, never that the module is
// missing.
TEST(VideoPageWiring, DataFolderThatCannotBeMadeIsNamedNotAMissingModule)
{
    WindowFixture f({}, [] {
        QDir().mkpath(QDir(base_dir()).filePath(QStringLiteral("ui")));
        QFile blocker(QDir(base_dir()).filePath(QStringLiteral("ui/video_data")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    });
    auto* label = f.find<QLabel>("_video_page");
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->text().startsWith(QStringLiteral(u"AI 视频页面不可用：数据读写不了（"))) << label->text().toStdString();
    EXPECT_TRUE(label->text().contains(QStringLiteral("ui/video_data")));
    EXPECT_FALSE(label->text().contains(QStringLiteral(u"本版本未包含")));
    EXPECT_TRUE(QFileInfo(f.dir.file("ui/video_data")).isFile());
}

// A balance the page just fetched is the account chip's at once: the chip
// never keeps the old balance beside the page's refreshed line.
TEST(VideoPageWiring, TheChipShowsTheBalanceThePageJustFetched)
{
    test::FakeService fake;
    test::FakeGeneration gen(fake);
    gen.add_token(QStringLiteral("tok-w"), 80);
    const ServiceConfig before_cfg = service_config();
    {
        WindowFixture f({}, stored_login);
        point_at(fake);
        auto* page = qobject_cast<VideoGenPage*>(f.find("_video_page"));
        ASSERT_TRUE(page);
        auto* chip = f.find<QPushButton>("btn_acct_chip");
        ASSERT_TRUE(chip);
        ASSERT_TRUE(test::spin_until_limit([&] { return !page->_restore_w && !page->_bal_w; }, std::chrono::seconds(60)));
        set_cached_balance(100);
        f.win->_refresh_acct_chip();
        ASSERT_EQ(chip->text(), QStringLiteral(u"👤 op · 100 积分 ▾"));
        page->refresh_balance();
        ASSERT_TRUE(test::spin_until_limit([&] { return page->lbl_bal->text() == QStringLiteral(u"余额 80 积分"); },
                                           std::chrono::seconds(60)))
            << page->lbl_bal->text().toStdString();
        EXPECT_EQ(chip->text(), QStringLiteral(u"👤 op · 80 积分 ▾"));
    }
    set_cached_balance(std::nullopt);
    configure_service(before_cfg);
    set_gen_context(GenContext::system());
    fake.stop();
}

// Closing the window while a submission waits for the service's answer (the
// service has charged already): the close waits with a box that says so, and
// the task's record is on disk before the window goes.
TEST(VideoPageWiring, ClosingWaitsForASubmissionTheServiceCharged)
{
    qputenv("OVX_NO_CLOSE_PROMPT", "1");
    test::FakeService fake;
    test::FakeGeneration gen(fake);
    gen.add_token(QStringLiteral("tok-w"), 100);
    gen.submit_delay_ms = 2500;
    const ServiceConfig before_cfg = service_config();
    {
        WindowFixture f({}, stored_login);
        point_at(fake);
        auto* page = qobject_cast<VideoGenPage*>(f.find("_video_page"));
        ASSERT_TRUE(page);
        QString quit_box;
        VideoGenPage::box_hook = [&](QMessageBox& b) -> QAbstractButton* {
            if (b.windowTitle() == QStringLiteral("Orlavex")) {
                quit_box = b.text();
                b.exec();  // closes itself once the service answered
                return b.clickedButton();
            }
            return submit_button(b);
        };
        page->ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));
        page->_on_submit();
        ASSERT_TRUE(test::spin_until_limit([&] { return page->pending_submissions() == 1; }, std::chrono::seconds(60)));
        f.win->close();
        VideoGenPage::box_hook = nullptr;
        EXPECT_EQ(quit_box, QStringLiteral(u"还有 1 个任务正在提交，等服务器回话后再退出…"));
        EXPECT_FALSE(f.win->isVisible());
        const std::vector<Json> recs = load_queue();
        ASSERT_EQ(recs.size(), 1u);
        ASSERT_EQ(gen.submitted.size(), 1u);
        EXPECT_EQ(recs[0]["task_id"], gen.submitted[0].toStdString());
    }
    configure_service(before_cfg);
    set_gen_context(GenContext::system());
    fake.stop();
    qunsetenv("OVX_NO_CLOSE_PROMPT");
}

// A termination request (SIGTERM at a logout or shutdown) while a submission
// waits for the service's answer: the window's farewell lets the page wait a
// few seconds with the loop running, so the answer writes the task's record
// before the loop ends; an answer that does not come in time leaves a record
// "提交结果不明" and the warning.
TEST(VideoPageWiring, ATerminationRequestWaitsForASubmissionTheServiceCharged)
{
    struct Case {
        const char* name;
        int answer_ms;
        const char* status;
    } cases[] = {
        {"answered within the wait", 1500, "pending"},
        {"answered too late", 60000, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeService fake;
        test::FakeGeneration gen(fake);
        gen.add_token(QStringLiteral("tok-w"), 100);
        gen.submit_delay_ms = c.answer_ms;
        const ServiceConfig before_cfg = service_config();
        {
            WindowFixture f({}, stored_login);
            point_at(fake);
            auto* page = qobject_cast<VideoGenPage*>(f.find("_video_page"));
            ASSERT_TRUE(page);
            bool quit_box = false;
            VideoGenPage::box_hook = [&](QMessageBox& b) -> QAbstractButton* {
                if (b.windowTitle() == QStringLiteral("Orlavex"))
                    quit_box = true;
                return submit_button(b);
            };
            page->ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));
            page->_on_submit();
            ASSERT_TRUE(test::spin_until_limit([&] { return page->pending_submissions() == 1; }, std::chrono::seconds(60)));
            QTimer::singleShot(0, f.win.get(), [&f] { end_on_termination_request([&f] { f.win->prepare_termination(); }); });
            QTimer lost;  // ends the loop only if the request did not
            lost.setSingleShot(true);
            QObject::connect(&lost, &QTimer::timeout, [] { QCoreApplication::exit(42); });
            lost.start(test_limit_ms(30000));
            QElapsedTimer t;
            t.start();
            EXPECT_EQ(QApplication::exec(), 0);
            EXPECT_LT(t.elapsed(), VideoPageFace::kTerminationWaitMs + 5000);
            VideoGenPage::box_hook = nullptr;
            EXPECT_FALSE(quit_box);
            const std::vector<Json> recs = load_queue();
            ASSERT_EQ(recs.size(), 1u);
            EXPECT_EQ(recs[0]["status"], c.status);
            if (std::string(c.status) == "pending") {
                ASSERT_EQ(gen.submitted.size(), 1u);
                EXPECT_EQ(recs[0]["task_id"], gen.submitted[0].toStdString());
            }
            const bool warned = test::read_all(UI_LOG_FILE()).contains("已记为「提交结果不明」");
            EXPECT_EQ(warned, std::string(c.status) == "unknown");
            fake.stop();  // the late answer goes nowhere
            for (const QPointer<_SubmitTh>& th : page->_submit_pool)
                if (th)
                    th->wait();
        }
        configure_service(before_cfg);
        set_gen_context(GenContext::system());
    }
}

// The tray's "退出" while a submission waits for an answer that never comes:
// the quit waits for it, the time-out writes its record "提交结果不明", and the
// process ends there, with no outcome box standing in the way.
TEST(VideoPageWiring, TheTraysQuitDuringANeverAnsweredSubmissionEnds)
{
    test::FakeService fake;
    test::FakeGeneration gen(fake);
    gen.add_token(QStringLiteral("tok-w"), 100);
    gen.submit_delay_ms = 60000;
    const ServiceConfig before_cfg = service_config();
    {
        WindowFixture f({}, stored_login);
        point_at(fake);
        GenContext ctx = *gen_context();
        ctx.submit_timeout_s = 2;
        set_gen_context(ctx);
        auto* page = qobject_cast<VideoGenPage*>(f.find("_video_page"));
        ASSERT_TRUE(page);
        QString quit_box;
        QStringList others;
        VideoGenPage::box_hook = [&](QMessageBox& b) -> QAbstractButton* {
            if (b.windowTitle() == QStringLiteral("Orlavex")) {
                quit_box = b.text();
                b.exec();  // closes itself once the submission has ended
                return b.clickedButton();
            }
            if (b.windowTitle() != QStringLiteral(u"确认提交（先审后跑）"))
                others << b.windowTitle() + QStringLiteral(": ") + b.text();
            return submit_button(b);
        };
        int ended = -1;
        detail::end_process_hook = [&](int code) { ended = code; };
        const ExitSteps saved = exit_steps();
        exit_steps().flush_pending = [] {};
        exit_steps().wait_used_flushed = [](double) { return true; };
        exit_steps().session_end = [] {};
        page->ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));
        page->_on_submit();
        ASSERT_TRUE(test::spin_until_limit([&] { return page->pending_submissions() == 1; }, std::chrono::seconds(60)));
        f.win->_tray_quit();
        exit_steps() = saved;
        detail::end_process_hook = nullptr;
        VideoGenPage::box_hook = nullptr;
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(quit_box, QStringLiteral(u"还有 1 个任务正在提交，等服务器回话后再退出…"));
        EXPECT_TRUE(others.isEmpty()) << others.join(QStringLiteral(" | ")).toStdString();
        const std::vector<Json> recs = load_queue();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0]["status"], "unknown");
        fake.stop();
        for (const QPointer<_SubmitTh>& th : page->_submit_pool)
            if (th)
                th->wait();
    }
    configure_service(before_cfg);
    set_gen_context(GenContext::system());
}
