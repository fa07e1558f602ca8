// The main window: construction from the settings, the input stamp, the close
// prompt's answers and the placement rule.
#include "common/app_files.h"
#include "ui/app/app_access.h"
#include "common/atomic_file.h"
#include "config/abort.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/startup/exit_path.h"
#include "ui/startup/signals.h"
#include "ui/widgets/soft_dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace ovx;

namespace {

// A fresh program folder with the given settings file text ("" = none).
struct AppFixture {
    explicit AppFixture(const QByteArray& settings = {}) : prev(base_dir())
    {
        set_base_dir(dir.path());
        if (!settings.isEmpty())
            dir.write("halvane_settings.json", settings);
        install_soft_dialogs();
        win = std::make_unique<HalvaneApp>();
    }
    ~AppFixture()
    {
        win.reset();
        set_base_dir(prev);
        HalvaneApp::tray_visible_override.reset();
        HalvaneApp::close_prompt_hook = nullptr;
        detail::end_process_hook = nullptr;
        clear_abort();
    }
    test::TempDir dir;
    QString prev;
    std::unique_ptr<HalvaneApp> win;
};

}  // namespace

TEST(MainWindow, DefaultsWithoutASettingsFile)
{
    AppFixture f;
    HalvaneApp& w = *f.win;
    EXPECT_FALSE(w.isVisible());  // showing is the start-up's job
    EXPECT_EQ(w.windowTitle(), "Orlavex v0.1.4.7");
    EXPECT_GE(w.width(), 1024);
    EXPECT_TRUE(w.styleSheet().startsWith("QWidget { background: #f4f0e4; color: #2c2a24; }\n"));
    EXPECT_TRUE(AppAccess::state(w).settings.values.record_use);
    EXPECT_TRUE(AppAccess::state(w).settings.values.auto_clean_enable);
    EXPECT_FALSE(AppAccess::state(w).settings.values.schedule_enable);
    EXPECT_EQ(AppAccess::state(w).settings.values.schedule_time, "21:00");
    EXPECT_EQ(AppAccess::state(w).settings.values.schedule_mode, "");
    EXPECT_EQ(AppAccess::state(w).settings.values.jobs.of("direct"), 3);
    EXPECT_EQ(AppAccess::state(w).settings.values.jobs.of("final"), 3);
    EXPECT_EQ(AppAccess::state(w).settings.values.jobs.of("qing"), 3);
    EXPECT_EQ(AppAccess::state(w).settings.values.output_root, "");
    EXPECT_EQ(AppAccess::state(w).settings.values.final_out_root, "");
    EXPECT_EQ(AppAccess::state(w).settings.values.fill_dir, "");
    EXPECT_TRUE(AppAccess::state(w).run.global_dedup_params.contains("final"));
    EXPECT_TRUE(AppAccess::state(w).run.global_dedup_params.contains("qing"));
    EXPECT_TRUE(AppAccess::state(w).list.items.isEmpty());
    EXPECT_TRUE(AppAccess::state(w).cards.cards_ready);
    ASSERT_TRUE(AppAccess::state(w).schedule.timer && AppAccess::state(w).scan.watch_timer && AppAccess::state(w).settings.clean_timer);
    EXPECT_EQ(AppAccess::state(w).schedule.timer->interval(), 20000);
    EXPECT_EQ(AppAccess::state(w).scan.watch_timer->interval(), 60000);
    EXPECT_EQ(AppAccess::state(w).settings.clean_timer->interval(), 86400000);
    EXPECT_TRUE(AppAccess::state(w).schedule.timer->isActive());
    EXPECT_EQ(AppAccess::state(w).tray.icon, nullptr);  // no tray host offscreen
    EXPECT_TRUE(AppAccess::state(w).startup.update_check != nullptr);  // no installer waiting: the update check started
    EXPECT_TRUE(QString::fromUtf8(test::read_all(UI_LOG_FILE())).contains("声明已载入（378 字）"));
    EXPECT_EQ(AppAccess::state(w).chips.acct_refreshes, 1);  // once the window is built, not only on the 30 s tick
}

TEST(MainWindow, SettingsAreReadByTheirTruthAndText)
{
    AppFixture f(R"({"record_use": 0, "auto_clean_enable": null, "schedule_enable": "x",
                     "schedule_time": 2100, "schedule_mode": "final", "parallel_final": "4",
                     "parallel_qing": "many", "output_root": "/o", "fill_dir": null})");
    HalvaneApp& w = *f.win;
    EXPECT_FALSE(AppAccess::state(w).settings.values.record_use);
    EXPECT_FALSE(AppAccess::state(w).settings.values.auto_clean_enable);
    EXPECT_TRUE(AppAccess::state(w).settings.values.schedule_enable);
    EXPECT_EQ(AppAccess::state(w).settings.values.schedule_time, "2100");
    EXPECT_EQ(AppAccess::state(w).settings.values.schedule_mode, "final");
    EXPECT_EQ(AppAccess::state(w).settings.values.jobs.of("final"), 4);
    EXPECT_EQ(AppAccess::state(w).settings.values.jobs.of("qing"), 3);  // not a number: the default
    EXPECT_EQ(AppAccess::state(w).settings.values.output_root, "/o");
    EXPECT_EQ(AppAccess::state(w).settings.values.fill_dir, "");

    AppFixture g(R"({"schedule_time": ""})");
    EXPECT_EQ(AppAccess::state(*g.win).settings.values.schedule_time, "21:00");
    AppFixture h(R"({"schedule_time": null})");
    EXPECT_EQ(AppAccess::state(*h.win).settings.values.schedule_time, "21:00");
}

TEST(MainWindow, InputStampTakesPressesKeysAndWheelsOnly)
{
    AppFixture f;
    HalvaneApp& w = *f.win;
    QWidget other;
    AppAccess::state(w).cards.user_touch_at = 1.0;
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&other, &move);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(&other, &release);
    EXPECT_EQ(AppAccess::state(w).cards.user_touch_at, 1.0);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(&other, &press);
    EXPECT_GT(AppAccess::state(w).cards.user_touch_at, 1e9);
    AppAccess::state(w).cards.user_touch_at = 1.0;
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&other, &click);
    EXPECT_GT(AppAccess::state(w).cards.user_touch_at, 1e9);
    EXPECT_FALSE(w.eventFilter(&other, &press));  // consumes nothing
}

// The program's own icon, installed beside the executable by the build, is the
// window's; a desktop without a tray (offscreen here) is said in the log, and
// what the tray menu offers stays in the window.
TEST(MainWindow, OwnIconAndNoTrayIsLogged)
{
    ASSERT_TRUE(QFile::exists(QDir(install_dir()).filePath(QStringLiteral("app.png"))));
    AppFixture f;
    HalvaneApp& w = *f.win;
    const QIcon icon = w.windowIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
    // Its green field and cream ring, as drawn.
    const QImage pic = icon.pixmap(QSize(256, 256)).toImage();
    EXPECT_EQ(pic.pixelColor(128, 30), QColor(0x1f, 0x6f, 0x5c));
    EXPECT_EQ(pic.pixelColor(128, 200), QColor(0xf4, 0xf0, 0xe4));

    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(AppAccess::state(w).tray.icon, nullptr);
    EXPECT_TRUE(QString::fromUtf8(test::read_all(UI_LOG_FILE())).contains(QStringLiteral("[托盘] 桌面没有系统托盘")));
    EXPECT_TRUE(w.findChild<QPushButton*>(QStringLiteral("btn_diag")));  // the export, in the top bar
}

TEST(MainWindow, CloseWithoutTrayClosesAtOnce)
{
    AppFixture f;
    HalvaneApp& w = *f.win;
    bool prompted = false;
    HalvaneApp::close_prompt_hook = [&](QMessageBox&) { prompted = true; };
    QCloseEvent ev;
    w.closeEvent(&ev);
    EXPECT_TRUE(ev.isAccepted());
    EXPECT_TRUE(AppAccess::state(w).tray.closing);
    EXPECT_FALSE(prompted);
    EXPECT_EQ(AppAccess::state(w).cards.flush_calls, 1);
}

TEST(MainWindow, NoPromptVariableMustBeExactlyOne)
{
    for (const QByteArray& value : {QByteArray("true"), QByteArray("01"), QByteArray(" 1"), QByteArray("")}) {
        AppFixture f;
        test::ScopedEnv env("OVX_NO_CLOSE_PROMPT", value);
        HalvaneApp::tray_visible_override = true;
        bool prompted = false;
        HalvaneApp::close_prompt_hook = [&](QMessageBox& box) {
            prompted = true;
            QTimer::singleShot(0, &box, [&box] { box.button(QMessageBox::Cancel)->click(); });
        };
        QCloseEvent ev;
        f.win->closeEvent(&ev);
        EXPECT_TRUE(prompted) << value.constData();
    }
    AppFixture f;
    test::ScopedEnv env("OVX_NO_CLOSE_PROMPT", "1");
    HalvaneApp::tray_visible_override = true;
    bool prompted = false;
    HalvaneApp::close_prompt_hook = [&](QMessageBox&) { prompted = true; };
    QCloseEvent ev;
    f.win->closeEvent(&ev);
    EXPECT_FALSE(prompted);
    EXPECT_TRUE(ev.isAccepted());
    EXPECT_TRUE(AppAccess::state(*f.win).tray.closing);
}

TEST(MainWindow, ClosePromptAnswers)
{
    enum class Act { Minimise, Quit, Cancel, Escape, CloseButton };
    struct Case {
        Act act;
        bool accepted;
        bool closing;
        bool hidden;
        int exit_code;  // -1: the process goes on
    };
    const Case cases[] = {
        {Act::Minimise, false, false, true, -1}, {Act::Quit, true, true, false, 0},
        {Act::Cancel, false, false, false, -1},  {Act::Escape, false, false, false, -1},
        {Act::CloseButton, false, false, false, -1},
    };
    for (const Case& c : cases) {
        AppFixture f;
        HalvaneApp& w = *f.win;
        w.show();
        AppAccess::run_queue(w).set_queued_cards({std::make_shared<BatchCard>(Json("card a"), nullptr, QString()),
                                                  std::make_shared<BatchCard>(Json("card b"), nullptr, QString())});
        HalvaneApp::tray_visible_override = true;
        int ended = -1;
        detail::end_process_hook = [&](int code) { ended = code; };
        // The quit's exit steps would open the engine's stores on this
        // test's folder for the rest of the run.
        const ExitSteps saved = exit_steps();
        exit_steps().flush_pending = [] {};
        exit_steps().wait_used_flushed = [](double) { return true; };
        exit_steps().session_end = [] {};
        QStringList texts;
        bool schedule_held = false;
        HalvaneApp::close_prompt_hook = [&](QMessageBox& box) {
            for (auto b : {QMessageBox::Save, QMessageBox::Discard, QMessageBox::Cancel})
                texts << box.button(b)->text();
            EXPECT_EQ(box.windowTitle(), "Orlavex");
            EXPECT_EQ(box.text(), "关闭程序？\n\n最小化到托盘：程序继续后台运行（推荐）\n退出：停止所有任务并关闭程序");
            EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
            EXPECT_FALSE(box.iconPixmap().isNull());
            schedule_held = !AppAccess::state(w).schedule.timer->isActive();
            QTimer::singleShot(0, &box, [&box, act = c.act] {
                switch (act) {
                case Act::Minimise: box.button(QMessageBox::Save)->click(); break;
                case Act::Quit: box.button(QMessageBox::Discard)->click(); break;
                case Act::Cancel: box.button(QMessageBox::Cancel)->click(); break;
                case Act::Escape: {
                    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QApplication::sendEvent(&box, &esc);
                    break;
                }
                case Act::CloseButton: box.reject(); break;
                }
            });
        };
        QCloseEvent ev;
        w.closeEvent(&ev);
        exit_steps() = saved;
        const int i = int(&c - cases);
        EXPECT_EQ(texts, QStringList({"最小化到托盘", "退出", "取消"})) << i;
        EXPECT_TRUE(schedule_held) << i;
        EXPECT_TRUE(AppAccess::state(w).schedule.timer->isActive()) << i;  // running again whatever the answer
        EXPECT_EQ(ev.isAccepted(), c.accepted) << i;
        EXPECT_EQ(AppAccess::state(w).tray.closing, c.closing) << i;
        EXPECT_EQ(!w.isVisible(), c.hidden) << i;
        EXPECT_EQ(ended, c.exit_code) << i;
        // A quit flushes once more after the window is marked closing.
        EXPECT_EQ(AppAccess::state(w).cards.flush_calls, c.act == Act::Quit ? 2 : 1) << i;
        EXPECT_EQ(!AppAccess::run_queue(w).has_queued_cards(), c.act == Act::Quit) << i;
        if (c.act == Act::Quit) {
            EXPECT_TRUE(is_aborted());
            EXPECT_FALSE(w._has_visible_tray());  // any later close takes the direct way
        }
    }
}

TEST(MainWindow, TrayQuitClosesWithoutPromptAndEndsWithZero)
{
    AppFixture f;
    HalvaneApp& w = *f.win;
    w.show();
    AppAccess::run_queue(w).set_queued_cards({std::make_shared<BatchCard>(Json("x"), nullptr, QString())});
    HalvaneApp::tray_visible_override = true;
    bool prompted = false;
    HalvaneApp::close_prompt_hook = [&](QMessageBox&) { prompted = true; };
    int ended = -1;
    QStringList steps;
    const ExitSteps saved = exit_steps();
    exit_steps().flush_pending = [&] { steps << "flush_pending"; };
    exit_steps().wait_used_flushed = [&](double t) {
        steps << QStringLiteral("wait_used_flushed %1").arg(t);
        return true;
    };
    exit_steps().session_end = [&] { steps << "session_end"; };
    detail::end_process_hook = [&](int code) {
        steps << "end";
        ended = code;
    };
    w._tray_quit();
    exit_steps() = saved;
    // Nothing the engine holds is lost: pending records and the saver first;
    // the quit closes the session, so the next start reports no crash.
    EXPECT_EQ(steps, QStringList({"flush_pending", "wait_used_flushed 1.5", "session_end", "end"}));
    EXPECT_TRUE(is_aborted());
    EXPECT_FALSE(prompted);
    EXPECT_TRUE(AppAccess::state(w).tray.closing);
    EXPECT_FALSE(AppAccess::run_queue(w).has_queued_cards());
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(AppAccess::state(w).cards.flush_calls, 2);  // the close, then the quit once closing
}

// A termination request (SIGTERM at logout) ends the event loop without a
// close request to the window: with a tray the close prompt would come up and
// the program would not end.
TEST(MainWindow, TerminationRequestEndsTheLoopWithoutThePrompt)
{
    AppFixture f;
    HalvaneApp& w = *f.win;
    w.show();
    HalvaneApp::tray_visible_override = true;
    bool prompted = false;
    HalvaneApp::close_prompt_hook = [&](QMessageBox& box) {
        prompted = true;
        QTimer::singleShot(0, &box, [&box] { box.button(QMessageBox::Cancel)->click(); });
    };
    QTimer::singleShot(0, &w, [&w] { end_on_termination_request([&w] { w.prepare_termination(); }); });
    QTimer lost;  // ends the loop only if the request did not
    lost.setSingleShot(true);
    QObject::connect(&lost, &QTimer::timeout, [] { QCoreApplication::exit(42); });
    lost.start(3000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(prompted);
    EXPECT_TRUE(AppAccess::state(w).tray.closing);
    EXPECT_EQ(AppAccess::state(w).cards.flush_calls, 2);  // before and after the window is marked closing
}

// Before the main loop runs (the start-up warning box is open) the request
// still ends the box's loop instead of waiting for the operator.
TEST(MainWindow, TerminationRequestEndsAModalBoxBeforeTheMainLoop)
{
    SoftMessageBox box;
    box.setText("运行环境检查");
    QTimer::singleShot(0, &box, [] { end_on_termination_request(); });
    QTimer fallback;
    fallback.setSingleShot(true);
    bool fell_back = false;
    QObject::connect(&fallback, &QTimer::timeout, &box, [&] {
        fell_back = true;
        box.reject();
    });
    fallback.start(3000);
    box.exec();
    EXPECT_FALSE(fell_back);

    // The request also marks every later loop of this thread as ended; only the
    // main loop's start clears that, and the tests after this one need loops.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QApplication::exec();
}

TEST(Placement, Rule)
{
    const QRect screen(0, 0, 1920, 1040);
    const QList<QRect> screens{screen};
    struct Case {
        const char* what;
        bool maxed;
        QSize client;
        QRect frame;
        bool force;
        std::optional<QRect> want;  // size and position after placement
    };
    const Case cases[] = {
        {"on screen stays", false, {1024, 620}, QRect(100, 100, 1024, 650), false, std::nullopt},
        {"one pixel overlap stays", false, {1024, 620}, QRect(1919, 1039, 1024, 650), false, std::nullopt},
        {"off screen is centred", false, {1024, 620}, QRect(3000, 100, 1024, 650), false, QRect(448, 210, 1024, 620)},
        {"forced is centred", false, {1024, 620}, QRect(0, 0, 1024, 650), true, QRect(448, 210, 1024, 620)},
        {"too wide shrinks", false, {2500, 620}, QRect(5000, 0, 2500, 650), false, QRect(0, 210, 1920, 620)},
        {"too narrow never moves", false, {199, 620}, QRect(5000, 0, 199, 650), true, std::nullopt},
        {"too low never moves", false, {1024, 149}, QRect(5000, 0, 1024, 179), true, std::nullopt},
        {"200 x 150 is handled", false, {200, 150}, QRect(5000, 0, 200, 180), false, QRect(860, 445, 200, 150)},
        {"maximised stays", true, {1024, 620}, QRect(5000, 0, 1024, 650), true, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto p = plan_placement(c.maxed, c.client, c.frame, screens, screen, c.force);
        ASSERT_EQ(p.has_value(), c.want.has_value()) << c.what;
        if (!p)
            continue;
        EXPECT_EQ(QRect(p->pos, p->size), *c.want) << c.what;
        EXPECT_EQ(p->resize, p->size != c.client) << c.what;
    }
    EXPECT_FALSE(plan_placement(false, {1024, 620}, QRect(5000, 0, 10, 10), screens, std::nullopt, true));
}
