// Timed runs in the window: the tick fires, queues or offers plans on a clock
// the test sets (Berlin time), the missed-run bar and its two answers, the
// stamps across midnight and clock changes, the busy queue and Stop, the
// chip, the older single-time controls, the plans dialog and its check.
#include "common/app_files.h"
#include "session/cards/estimate_rules.h"
#include "session/cards/out_root.h"
#include "ui/app/app_access.h"
#include "ui/app/window_fixture.h"
#include "ui/schedule/plans_dialog.h"
#include "support/running_card.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimeZone>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ovx;
using test::spin;
using test::WindowFixture;

namespace {

// Drives a whole window through its schedule check on a clock held in a variable, and compares
// what was run, queued, offered, logged and stored. Timed owns the window and replaces its clock
// and run_all hooks; a tick sets the time and then makes one check, so no case waits for real
// minutes. Stamps are read back from the settings file and messages from the log file, so the
// cases judge what reached the disk. A busy window is made by setting signs on the run queue by
// hand. Dialogs and message boxes block their caller, so with_dialog and BoxAnswers do their work
// from timers inside the nested event loop.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    // Named outright, so that results do not depend on the time zone of the machine that runs the
    // tests.
    static const QTimeZone berlin("Europe/Berlin");
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), berlin);
}

// Takes a moment in UTC and gives it as Berlin time. Around a clock change a local time can be
// missing or come twice, while a UTC time names one moment: 2025-03-30 01:00 UTC is 03:00 in
// Berlin, one second after 01:59:59.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    static const QTimeZone berlin("Europe/Berlin");
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toTimeZone(berlin);
}

// A window whose timed runs read `now` and whose run_all only records.
struct Timed {
    // Read by the clock hook at each call, so an assignment moves the window's time at once, even
    // in the middle of a run_all.
    QDateTime now = at(2025, 3, 7, 12, 0);
    QStringList runs;              // "scope|group|block|silent"
    bool accept = false;           // run_all starts a batch
    std::function<void()> during;  // runs inside run_all
    // Declared last and so destroyed first: the hooks read the members above through this, and
    // those must outlive the window.
    std::unique_ptr<WindowFixture> f;

    explicit Timed(const QByteArray& settings)
    {
        // f stays null until make_unique returns, so w() may be used inside hooks that are called
        // later, but not directly in this callback.
        f = std::make_unique<WindowFixture>(settings, [this] {
            // seams belongs to the class and not to one window, so making a second Timed
            // overwrites the hooks of the first. A case that needs two finishes its ticks on the
            // older one before it makes the next.
            HalvaneApp::seams.clock = [this] { return now; };
            HalvaneApp::seams.run_all = [this](const QString& scope, const QString& group,
                                               const std::optional<QString>& block) {
                runs << QStringLiteral("%1|%2|%3|%4")
                            .arg(scope, group, block.value_or(QStringLiteral("<none>")),
                                 AppAccess::run_queue(w()).auto_silent() ? "silent" : "loud");
                // Comes after the entry in runs and before accept: a hook that throws still leaves
                // its call on record, but starts no batch.
                if (during)
                    during();
                // Batch mode still being on after the return is what makes this a started run.
                // With accept left false the tick logs that the run did not start, and the window
                // stays idle for the next plan.
                if (accept)
                    AppAccess::run_queue(w()).set_batch_mode(true);
            };
        });
    }
    HalvaneApp& w() { return *f->win; }
    AppState& st() { return AppAccess::state(*f->win); }
    // run_all is called before this returns, so runs, notice and stamps can be checked right after
    // it. The clock stays at t until something moves it.
    void tick(const QDateTime& t)
    {
        now = t;
        w()._check_schedule();
    }
    // Parses the file anew at each call, so an index follows the order last stored, which can
    // differ from the order the case wrote its plans in.
    Json stored()
    {
        return json_parse(f->settings_file()).value_or(Json::object())["schedule_plans"];
    }
    QString stored_field(int i, const char* key) { return schedule::plan_text(stored()[std::size_t(i)], key); }
    // Gives the messages that start with prefix, without the stamp in front of them, so expected
    // texts need no clock time. A line "[a] schedule: x" has its first "] " at 2, and mid(4)
    // leaves "schedule: x".
    QStringList log(const QString& prefix = QStringLiteral("schedule: "))
    {
        QStringList out;
        for (const QString& line : QString::fromUtf8(test::read_all(UI_LOG_FILE())).split('\n')) {
            const int at = line.indexOf(QStringLiteral("] "));
            if (at > 0 && line.mid(at + 2).startsWith(prefix))
                out << line.mid(at + 2);
        }
        return out;
    }
    QString notice() { return f->find<QLabel>("lbl_notice")->text(); }
    bool bar_shown() { return test::shown(f->find<QWidget>("wg_missed")); }
    QString bar() { return f->find<QLabel>("lbl_missed")->text(); }
};

// The plans go in as raw JSON text. Both values are handed to one arg call, so a %1 or %2 inside a
// plan's text would stay as it is.
QByteArray settings(const char* plans, bool on = true)
{
    return QStringLiteral(R"({"schedule_enable": %1, "schedule_plans": %2})")
        .arg(on ? "true" : "false", QString::fromUtf8(plans))
        .toUtf8();
}

// Answers every message box that comes up while alive; keeps their texts.
struct BoxAnswers {
    QStringList seen;  // "title\ntext"
    // Called after the text is kept and while the box is still open, for checks on what else is on
    // the screen at that moment.
    std::function<void()> on_box;
    QTimer timer;
    BoxAnswers()
    {
        // A timer goes on firing inside the box's own event loop; that is how the box gets closed
        // although the code that opened it is blocked.
        timer.setInterval(15);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Other modal windows, the plans dialog among them, fail the cast and are left open.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen << box->windowTitle() + "\n" + box->text();
                if (on_box)
                    on_box();
                // Closing the box in the same timeout keeps it to one entry in seen; a box left
                // open would be listed again 15 ms later.
                box->accept();
            }
        });
        timer.start();
    }
};

}  // namespace

// Walks one plan along the edges of its window: nothing a second early, a run on the minute, and
// on the next day a run at exactly 21:03:00. Both ends count, so a plan is on time from 0 up to
// and including 180 seconds.
TEST(TimedRuns, TickTableForA2100Plan)
{
    Timed t(settings(R"([{"time": "21:00"}])"));
    t.tick(at(2025, 3, 7, 20, 59, 59));
    EXPECT_TRUE(t.runs.isEmpty());
    EXPECT_FALSE(t.bar_shown());

    // accept is false here, so the run does not start, yet the plan gets its stamp. Without it, a
    // run turned away at 21:00:00 would be tried again at each tick for three minutes.
    t.tick(at(2025, 3, 7, 21, 0, 0));
    EXPECT_EQ(t.runs, QStringList{"||mix|silent"});
    EXPECT_FALSE(t.st().run.queue.auto_silent());
    EXPECT_EQ(t.notice(), "⏰ 定时运行：21:00 · 混剪「全部卡」");
    EXPECT_EQ(t.stored_field(0, "last"), "2025-03-07 21:00");
    // A firing writes last; skipped is left to the answer that turns a missed run down.
    EXPECT_FALSE(t.stored()[0].contains("skipped"));
    EXPECT_EQ(t.log(), QStringList({"schedule: 触发计划 21:00（版块 mix / 模式 全部 / 分组 全部）",
                                    "schedule: 触发未开始（预检拦下/无启用卡），今天这个点不再重试"}));

    // Stamped: later ticks today pass it; tomorrow it fires again, to the end of its window.
    t.tick(at(2025, 3, 7, 21, 3, 0));
    t.tick(at(2025, 3, 7, 23, 0, 0));
    EXPECT_EQ(t.runs.size(), 1);
    // Two hours late and still no bar: the stamp rules out the offer as well as a second run.
    EXPECT_FALSE(t.bar_shown());
    t.accept = true;
    t.tick(at(2025, 3, 8, 21, 3, 0));
    EXPECT_EQ(t.runs.size(), 2);
    EXPECT_EQ(t.log().last(), "schedule: 已触发并开始跑批");

    // Half a second past the window: offered, with 180 seconds.
    Timed late(settings(R"([{"time": "21:00"}])"));
    // 180.5 seconds late. Counted in whole seconds this would equal the 180 that still fired
    // above, so the limit has to be compared with the fraction kept; the text then gives whole
    // minutes, 3.
    late.tick(at(2025, 3, 7, 21, 3, 0, 500));
    EXPECT_TRUE(late.runs.isEmpty());
    EXPECT_TRUE(late.bar_shown());
    EXPECT_EQ(late.bar(), "⏰ 错过定时 21:00「全部卡」（3 分钟前），要补跑吗？");
    EXPECT_EQ(late.log(), QStringList{"schedule: 错过计划 21:00（已过 3 分钟）⇒ 等用户点「现在补跑」"});
}

// At 21:00:10 both plans would act if they were on: 21:00 is ten seconds old and would fire, 08:00
// is 13 hours past and would be offered. So neither path may pass over the switch or a plan's own
// enabled flag.
TEST(TimedRuns, SwitchOffOrDisabledPlanDoesNothing)
{
    Timed off(settings(R"([{"time": "21:00"}, {"time": "08:00"}])", false));
    off.tick(at(2025, 3, 7, 21, 0, 10));
    EXPECT_TRUE(off.runs.isEmpty());
    EXPECT_FALSE(off.bar_shown());
    EXPECT_TRUE(off.log().isEmpty());

    Timed disabled(settings(R"([{"time": "21:00", "enabled": false}, {"time": "08:00", "enabled": false}])"));
    disabled.tick(at(2025, 3, 7, 21, 0, 10));
    EXPECT_TRUE(disabled.runs.isEmpty());
    EXPECT_FALSE(disabled.bar_shown());
}

// At noon 08:00 and 09:00 are missed and 23:00 is still to come. The offer goes by time and not by
// place in the list, where 08:00 is second.
TEST(TimedRuns, ProgramClosedOffersEarliestMissedOnceThenTheNext)
{
    Timed t(settings(R"([{"time": "09:00"}, {"time": "08:00"}, {"time": "23:00"}])"));
    // Four ticks, at 0, 20, 40 and 60 seconds, against one expected log line: a bar that is
    // already up is not raised again.
    for (int s = 0; s <= 60; s += 20)
        t.tick(at(2025, 3, 7, 12, 0).addSecs(s));
    EXPECT_TRUE(t.bar_shown());
    EXPECT_EQ(t.bar(), "⏰ 错过定时 08:00「全部卡」（4 小时前），要补跑吗？");
    EXPECT_EQ(t.log(), QStringList{"schedule: 错过计划 08:00（已过 240 分钟）⇒ 等用户点「现在补跑」"});

    t.f->find<QPushButton>("btn_missed_skip")->click();
    EXPECT_FALSE(t.bar_shown());
    EXPECT_EQ(t.log().last(), "schedule: 用户点了「今天不跑」08:00（今天不再提示）");
    EXPECT_EQ(t.stored_field(1, "skipped"), "2025-03-07 08:00");  // stored order kept by a skip

    // The skip leaves 09:00 as the earliest open plan. It is 3 hours, 1 minute and 20 seconds
    // late, and the bar gives the whole hours.
    t.tick(at(2025, 3, 7, 12, 1, 20));
    EXPECT_EQ(t.bar(), "⏰ 错过定时 09:00「全部卡」（3 小时前），要补跑吗？");
    t.f->find<QPushButton>("btn_missed_run")->click();
    EXPECT_FALSE(t.bar_shown());
    EXPECT_EQ(t.runs, QStringList{"||mix|silent"});
    // The stamp is the plan's own time, not that of the click at 12:01:20. Index 0 is still the
    // 09:00 plan, so a run started from the bar keeps the stored order as a skip does.
    EXPECT_EQ(t.stored_field(0, "last"), "2025-03-07 09:00");
    t.tick(at(2025, 3, 7, 12, 1, 40));
    EXPECT_FALSE(t.bar_shown());
    EXPECT_TRUE(t.st().schedule.missed_time.isEmpty());

    // Missed yesterday: not offered after midnight.
    t.tick(at(2025, 3, 8, 0, 30));
    // The 23:00 plan of 7 March was neither run nor skipped, and at 00:30 none of the new day's
    // times has come yet.
    EXPECT_FALSE(t.bar_shown());
}

// The two plans differ in their block alone. If an answer were matched by time and group, one skip
// would silence both.
TEST(TimedRuns, BarNamesGroupAndSkipsOnlyItsOwnBlock)
{
    Timed t(settings(R"([{"time": "21:00", "block": "mix", "group": "直播"},
                         {"time": "21:00", "block": "final", "group": "直播"}])"));
    t.tick(at(2025, 3, 7, 22, 0));
    EXPECT_EQ(t.bar(), "⏰ 错过定时 21:00「直播」（1 小时前），要补跑吗？");
    t.f->find<QPushButton>("btn_missed_skip")->click();
    EXPECT_EQ(t.stored_field(0, "skipped"), "2025-03-07 21:00");
    EXPECT_EQ(t.stored_field(1, "skipped"), "");
    t.tick(at(2025, 3, 7, 22, 0, 20));
    EXPECT_TRUE(t.bar_shown());  // the other block's plan is offered next
    t.f->find<QPushButton>("btn_missed_run")->click();
    EXPECT_EQ(t.runs, QStringList{"|直播|final|silent"});
    EXPECT_EQ(t.stored_field(1, "last"), "2025-03-07 21:00");
    // A hide while no bar shows leaves it alone.
    t.f->find<QWidget>("wg_missed")->setVisible(true);
    // The bar was made visible by hand, with no offer behind it. That it stays shows that the hide
    // does not go by the widget's visibility.
    t.w()._hide_missed_prompt();
    EXPECT_TRUE(t.bar_shown());
}

TEST(TimedRuns, StampsCarryTheDayOfTheOccurrenceAcrossMidnight)
{
    // A firing that ends after midnight stamps the day it fired for.
    Timed t(settings(R"([{"time": "23:59"}])"));
    // Moves the clock over midnight inside run_all. A stamp taken from the clock after the return
    // would name 8 March, and that evening's run at 23:59 would then be passed over.
    t.during = [&t] { t.now = at(2025, 3, 8, 0, 0, 2); };
    t.tick(at(2025, 3, 7, 23, 59, 59));
    // Cleared, or the hook would set the clock back to 00:00:02 at the next firing.
    t.during = {};
    EXPECT_EQ(t.stored_field(0, "last"), "2025-03-07 23:59");
    // The window of 23:59 reaches into the new day: 00:00:20 is 80 seconds after it, well within
    // 180. What prevents a second run here is the stamp for the 7th.
    for (QDateTime now = at(2025, 3, 8, 0, 0, 20); now <= at(2025, 3, 8, 0, 3); now = now.addSecs(20))
        t.tick(now);
    EXPECT_EQ(t.runs.size(), 1);
    t.tick(at(2025, 3, 8, 23, 59, 20));
    EXPECT_EQ(t.runs.size(), 2);

    // A bar raised in the evening and answered after midnight answers that evening.
    for (const char* button : {"btn_missed_skip", "btn_missed_run"}) {
        Timed b(settings(R"([{"time": "23:00"}])"));
        b.tick(at(2025, 3, 7, 23, 50));
        ASSERT_TRUE(b.bar_shown());
        // Moves the clock without a tick, so the bar raised at 23:50 is still the one being
        // answered at 00:00:10.
        b.now = at(2025, 3, 8, 0, 0, 10);
        b.f->find<QPushButton>(button)->click();
        const char* key = QByteArray(button) == "btn_missed_skip" ? "skipped" : "last";
        EXPECT_EQ(b.stored_field(0, key), "2025-03-07 23:00") << button;
        // The skip has made no run and the late run has made one, so the next evening is counted
        // from whatever is there.
        const int before = int(b.runs.size());
        b.tick(at(2025, 3, 8, 23, 0, 20));
        EXPECT_EQ(b.runs.size(), before + 1) << button << ": the next day's run happens";
    }
}

TEST(TimedRuns, ClockChangesRunA0230PlanOnceANight)
{
    // In March Berlin goes from 02:00 straight to 03:00, so 02:30 does not exist and the plan
    // fires at the first tick after the jump, 01:00:05 UTC or 03:00:05. In October 02:30 comes
    // twice, at 00:30 and 01:30 UTC; the first one fires, at 00:30:05 UTC or 02:30:05, and the
    // second must not.
    for (const auto& [from, to, fired] :
         {std::tuple{utc(2025, 3, 29, 23, 50, 5), utc(2025, 3, 30, 3, 0), "2025-03-30 03:00:05"},
          std::tuple{utc(2025, 10, 25, 23, 50, 5), utc(2025, 10, 26, 3, 0), "2025-10-26 02:30:05"}}) {
        Timed t(settings(R"([{"time": "02:30"}])"));
        QStringList when;
        t.during = [&] { when << t.now.toString("yyyy-MM-dd HH:mm:ss"); };
        // addSecs counts elapsed seconds and <= compares moments, so the ticks stay 20 seconds
        // apart while the local time jumps.
        for (QDateTime now = from; now <= to; now = now.addSecs(20))
            t.tick(now);
        EXPECT_EQ(when, QStringList{fired});
        // The plan must not be taken for missed either, on the night without a 02:30 or on the one
        // with two.
        EXPECT_FALSE(t.bar_shown());
    }
}

TEST(TimedRuns, BusyRunQueuesDuePlansOnceAndStopDropsThem)
{
    Timed t(settings(R"([{"time": "21:00", "mode": "qing"}, {"time": "21:01"}, {"time": "21:01"},
                         {"time": "21:02"}, {"time": "21:02"}, {"time": "21:02", "block": ""},
                         {"time": "08:00"}])"));
    // Marks a batch as running without starting one, so that due plans take the queue path.
    t.st().run.queue.set_batch_mode(true);
    t.tick(at(2025, 3, 7, 21, 0, 30));
    ASSERT_EQ(t.st().run.queue.timed().size(), 1);
    // The plan's mode is entered twice: as the scope, which is the form run_all takes it in, and
    // as the mode itself.
    EXPECT_EQ(t.st().run.queue.timed()[0].dump(),
              R"({"scope":"qing","group":"","block":"mix","time":"21:00","mode":"qing"})");
    EXPECT_EQ(t.stored_field(1, "last"), "2025-03-07 21:00");  // saved in time order
    EXPECT_EQ(t.notice(), "⏰ 定时任务已排队：21:00，当前这批跑完自动开始");
    EXPECT_EQ(t.log(), QStringList{"schedule: 批跑中到点 ⇒ 排队 ['21:00']（当前批结束后自动开始，队列 1 个）"});
    EXPECT_FALSE(t.bar_shown());  // the missed 08:00 is not offered while busy
    // 21:00 is 50 seconds old and still inside its window. It was stamped on being queued, not on
    // being run, which keeps this tick from queueing it twice.
    t.tick(at(2025, 3, 7, 21, 0, 50));
    EXPECT_EQ(t.st().run.queue.timed().size(), 1);

    // Five due at once with one waiting: four fit, one line for the rest.
    t.tick(at(2025, 3, 7, 21, 2, 10));
    // At 21:02:10 the two 21:01 plans are 70 seconds old and the three 21:02 plans ten. With one
    // waiting and a limit of five, four get in; the last, the one with the empty block, is turned
    // away and gets no stamp.
    EXPECT_EQ(t.st().run.queue.timed().size(), 5);
    EXPECT_EQ(t.log().mid(1), QStringList({"schedule: 排队已满 5 个，丢弃 21:02",
                                           "schedule: 批跑中到点 ⇒ 排队 ['21:01', '21:01', '21:02', '21:02']"
                                           "（当前批结束后自动开始，队列 5 个）"}));
    EXPECT_EQ(t.notice(), "⏰ 定时任务已排队：21:01、21:01、21:02、21:02，当前这批跑完自动开始");
    EXPECT_TRUE(t.runs.isEmpty());

    t.w().stop_all();
    EXPECT_TRUE(t.st().run.queue.timed().isEmpty());
    EXPECT_EQ(t.log("stop_all: "), (QStringList{"stop_all: 点击（立即停止）", "stop_all: 取消 5 个排队中的定时批次"}));
    // The stamped plans are neither fired nor offered once the run has ended;
    // the one turned away by the full queue is fired while still on time.
    t.st().run.queue.set_batch_mode(false);
    t.tick(at(2025, 3, 7, 21, 2, 30));
    EXPECT_EQ(t.runs, QStringList{"||<none>|silent"});
    t.tick(at(2025, 3, 7, 21, 30));
    EXPECT_EQ(t.runs.size(), 1);
    // The plans dropped by Stop keep the stamps they got on being queued, which leaves 08:00 as
    // the one open plan. 13 and a half hours late reads as 13 hours.
    EXPECT_EQ(t.bar(), "⏰ 错过定时 08:00「全部卡」（13 小时前），要补跑吗？");
}

TEST(TimedRuns, EveryBusySignQueuesInsteadOfFiring)
{
    // Each case sets one sign and leaves batch mode off, so a busy check that looked at batch mode
    // alone would fire here and fail.
    struct Case {
        const char* name;
        std::function<void(AppState&, QObject*)> make_busy;
    };
    const Case cases[] = {
        {"a card runs", [](AppState& s, QObject* o) { s.run.queue.set_running_card(test::card_on(o)); }},
        {"a worker lives", [](AppState& s, QObject* o) { s.run.queue.add_worker(o); }},
        {"a one-card run is prepared", [](AppState& s, QObject*) { s.run.queue.set_preparing(true); }},
    };
    for (const Case& c : cases) {
        Timed t(settings(R"([{"time": "21:00"}])"));
        QWidget thing;
        c.make_busy(t.st(), &thing);
        t.tick(at(2025, 3, 7, 21, 0));
        EXPECT_TRUE(t.runs.isEmpty()) << c.name;
        EXPECT_EQ(t.st().run.queue.timed().size(), 1) << c.name;
    }
}

// A box before a run holds no plan: with a card's question open and no
// worker, the plan fires at its time; the question closes unanswered and its
// card says why it did not start. With a worker still listed it waits.
TEST(TimedRuns, APlanDueWhileAQuestionIsOpenGoesFirst)
{
    Timed t(settings(R"([{"time": "21:00"}])"));
    // A card being started whose drive question is open: no worker yet.
    QWidget editor;
    // A running card is by itself enough to make a plan wait, as the case before shows. Here the
    // open question is what lets the plan go first.
    t.st().run.queue.set_running_card(test::card_on(&editor));
    QMessageBox question;
    question.setWindowTitle(QStringLiteral("磁盘空间偏紧"));
    question.show();
    // The queue is told that a question is open, and asking_boxes gives the window the box it has
    // to close. Both are needed: one lets the plan through, the other makes the question go away.
    t.st().run.queue.question_opened();
    t.st().run.asking_boxes << &question;
    t.tick(at(2025, 3, 7, 21, 0));
    EXPECT_EQ(t.runs.size(), 1) << t.runs.join(' ').toStdString();
    EXPECT_TRUE(t.st().run.queue.timed().isEmpty());
    EXPECT_FALSE(t.st().run.queue.running_card()) << "the card being started is given up";
    EXPECT_FALSE(question.isVisible()) << "the question closes unanswered";
    EXPECT_EQ(t.log().filter(QStringLiteral("先跑定时任务")).size(), 1);
    // No code that asks a question is running here, so the case itself ends what question_opened
    // began.
    t.st().run.queue.question_closed();

    // A worker still listed: the plan waits for it, box or not.
    Timed w(settings(R"([{"time": "21:00"}])"));
    // Declared after w and so destroyed before the window; the last line of the case takes it out
    // of the queue while it still exists.
    QObject worker;
    w.st().run.queue.add_worker(&worker);
    w.st().run.queue.question_opened();
    w.tick(at(2025, 3, 7, 21, 0));
    EXPECT_TRUE(w.runs.isEmpty());
    EXPECT_EQ(w.st().run.queue.timed().size(), 1);
    w.st().run.queue.question_closed();
    (void)w.st().run.queue.drop_worker(&worker);
}

TEST(TimedRuns, EqualPlansFireEachOnceAndFailuresRetry)
{
    // Same time, group and block, different modes: each fires once.
    Timed t(settings(R"([{"time": "21:00", "mode": "direct"}, {"time": "21:00", "mode": "qing"}])"));
    // Ten ticks, from 21:00:00 to 21:03:00, cover the whole window. accept is false, so the first
    // run leaves the window idle and the second plan fires instead of being queued. A stamp
    // matched without the mode would mark both plans at the first firing.
    for (QDateTime now = at(2025, 3, 7, 21, 0); now <= at(2025, 3, 7, 21, 3); now = now.addSecs(20))
        t.tick(now);
    EXPECT_EQ(t.runs, QStringList({"direct||mix|silent", "qing||mix|silent"}));

    // A failing run_all: silent flag reset, nothing stamped, the next tick tries again.
    Timed f(settings(R"([{"time": "21:00"}])"));
    f.during = [] { throw std::runtime_error("run_all failed"); };
    // The error passes through the check to its caller. The silent flag has to come down on that
    // way out too, or a later run would still count as silent.
    EXPECT_THROW(f.tick(at(2025, 3, 7, 21, 0)), std::runtime_error);
    EXPECT_FALSE(f.st().run.queue.auto_silent());
    // A run_all that throws differs from one that returns without starting: the latter is stamped
    // and done for the day, the former stays open.
    EXPECT_EQ(f.stored_field(0, "last"), "");
    f.during = {};
    f.tick(at(2025, 3, 7, 21, 0, 20));
    // Two entries, because the failing call was recorded before the hook threw.
    EXPECT_EQ(f.runs.size(), 2);
    EXPECT_EQ(f.stored_field(0, "last"), "2025-03-07 21:00");
}

// An empty block and a missing one differ. A plan without the key runs as mix, one with "" runs
// every block and reaches run_all with no value.
TEST(TimedRuns, EveryBlockPlanHandsNoBlock)
{
    Timed t(settings(R"([{"time": "21:00", "block": "", "mode": ""}, {"time": "22:00", "block": "final", "group": "主推"}])"));
    t.tick(at(2025, 3, 7, 21, 0));
    EXPECT_EQ(t.runs, QStringList{"||<none>|silent"});
    EXPECT_EQ(t.notice(), "⏰ 定时运行：21:00 · 全部版块「全部启用卡」");
    EXPECT_EQ(t.log()[0], "schedule: 触发计划 21:00（版块 全部 / 模式 全部 / 分组 全部）");
    EXPECT_EQ(t.stored_field(0, "last"), "2025-03-07 21:00");
    // The save that adds the stamp must leave the empty text as it is; filled in with mix, the
    // plan would run one block from the next day on.
    EXPECT_EQ(t.stored_field(0, "block"), "");
    t.tick(at(2025, 3, 7, 22, 0));
    EXPECT_EQ(t.notice(), "⏰ 定时运行：22:00 · 去重「主推」");
    EXPECT_EQ(t.runs.last(), "|主推|final|silent");
}

TEST(TimedRuns, PlanStoreReadsAndWrites)
{
    // With no plans stored, one plan is made from the older single-time settings, here at their
    // defaults of 21:00 and mix.
    Timed t("{}");
    Json plans = t.w()._schedule_plans();
    EXPECT_EQ(plans.dump(), R"([{"time":"21:00","block":"mix","group":"","mode":"","enabled":true,"last":"","skipped":""}])");
    plans[0]["time"] = "07:00";  // a read is a copy
    EXPECT_EQ(t.w()._schedule_plans()[0]["time"], "21:00");
    // The writer stores maps as given, other keys included.
    t.w()._save_schedule_plans(Json::parse(R"([{"time": "06:00", "note": "x"}])"), QStringLiteral("定时计划"));
    EXPECT_EQ(t.stored().dump(), R"([{"time":"06:00","note":"x"}])");
    // An empty list stored: the older single time again.
    t.w()._save_schedule_plans(Json(), QStringLiteral("定时计划"));
    EXPECT_EQ(t.stored().dump(), "[]");
    // Emptying the list therefore does not end timed runs; the switch does that.
    EXPECT_EQ(t.w()._schedule_plans().size(), 1u);
}

TEST(TimedRuns, ChipShowsSwitchAndEarliestPlan)
{
    Timed on(settings(R"([{"time": "21:00", "block": "mix", "mode": "direct"}])"));
    // Lets the event loop run for a moment before the chip is read.
    spin(20);
    EXPECT_EQ(on.f->find<QLabel>("lbl_schedule_next")->text(), "21:00 混剪 「全部卡」 · 直出");
    EXPECT_EQ(on.f->find<QLabel>("schedule_dot")->styleSheet(), "background: #2f8f5b; border-radius: 4px;");
    // Compared as whole text, so a change to a colour or a space in the window's style has to be
    // made here as well.
    EXPECT_EQ(on.f->find<QFrame>("schChip")->styleSheet(),
              "QFrame#schChip { background: #EAF3DE; border: 1px solid #97C459; border-radius: 11px; }");
    EXPECT_EQ(on.f->find<QPushButton>("btn_schedule_plans")->styleSheet(),
              "QPushButton { border: none; background: transparent; font-size: 12px; font-weight: 600; padding: 0; "
              "color: #27500A; }");

    Timed off(settings(R"([{"time": "21:00"}])", false));
    spin(20);
    EXPECT_EQ(off.f->find<QLabel>("lbl_schedule_next")->text(), "未启用");
    EXPECT_EQ(off.f->find<QLabel>("lbl_schedule_next")->styleSheet(),
              "font-size: 11px; background: transparent; color: #633806;");
    EXPECT_EQ(off.f->find<QLabel>("schedule_dot")->styleSheet(), "background: #c0392b; border-radius: 4px;");
}

TEST(TimedRuns, OlderSingleTimeControls)
{
    // An empty list is what puts the older keys in charge, so the effect of these controls can be
    // seen in _schedule_plans.
    Timed t(settings("[]"));
    auto* hour = t.f->find<QSpinBox>("sp_schedule_hour");
    auto* minute = t.f->find<QSpinBox>("sp_schedule_min");
    // Turning the boxes only announces the new time; the file keeps the old one until the confirm
    // button is clicked.
    hour->setValue(7);
    minute->setValue(5);
    EXPECT_EQ(t.notice(), "定时时间已改动：07:05（点「确定」生效）");
    EXPECT_FALSE(t.f->settings_file().contains("07:05"));

    // Planted so that its removal can be seen. Confirming a time clears the older stamp, which
    // fits the notice that the new time counts from the same day.
    t.st().settings.values.schedule_last_fired = "2025-03-07 21:00";
    t.f->find<QPushButton>("btn_schedule_confirm")->click();
    const Json s = json_parse(t.f->settings_file()).value();
    EXPECT_EQ(s["schedule_time"], "07:05");
    EXPECT_EQ(s["schedule_last_fired"], "");
    EXPECT_EQ(t.notice(), "✅ 定时已设为每天 07:05（当天生效，重启保留）");
    EXPECT_EQ(t.log().last(), "schedule: 确定定时 07:05");
    EXPECT_EQ(t.w()._schedule_plans()[0]["time"], "07:05");  // the plan the older keys make

    // Unlike the time, a mode is stored as soon as it is picked, with no confirm. Items are looked
    // up by their data, so their order and labels may change freely.
    auto* mode = t.f->find<QComboBox>("cb_schedule_mode");
    mode->setCurrentIndex(mode->findData("qing"));
    EXPECT_EQ(json_parse(t.f->settings_file()).value()["schedule_mode"], "qing");
    EXPECT_EQ(t.st().settings.values.schedule_mode, "qing");
    mode->setCurrentIndex(mode->findData(""));
    EXPECT_EQ(json_parse(t.f->settings_file()).value()["schedule_mode"], "");

    // With timed runs off, editing the time says nothing.
    Timed off(settings("[]", false));
    off.f->find<QSpinBox>("sp_schedule_hour")->setValue(9);
    EXPECT_EQ(off.notice(), "");
}

namespace {

// Opens the plans dialog of `t`; `act` runs once it is up and must close it.
void with_dialog(Timed& t, const std::function<void(schedule::PlansDialog&)>& act)
{
    // Has to be set up before the dialog is opened, since that call returns only when the dialog
    // is closed. The zero timer then fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&t, act] {
        auto* d = qobject_cast<schedule::PlansDialog*>(t.st().schedule.plans_dialog.data());
        ASSERT_TRUE(d);
        act(*d);
        // Closes the dialog if act came back early, for example from a failed ASSERT, which leaves
        // just the function it stands in. Otherwise the call below would not return.
        if (d->isVisible())
            d->reject();
    });
    t.w()._open_schedule_plans();
}

}  // namespace

TEST(TimedRuns, DialogSaveStoresPlansSwitchAndChecksCards)
{
    Timed t(settings(R"([{"time": "21:00"}])", false));
    // Must be alive before the save: the check that follows it opens a message box, and nothing
    // else here would answer that.
    BoxAnswers boxes;
    with_dialog(t, [](schedule::PlansDialog& d) {
        d.rows()[0].time->setTime(QTime(6, 30));
        d.switch_box()->setChecked(true);
        d.save_button()->click();
    });
    EXPECT_EQ(t.stored_field(0, "time"), "06:30");
    EXPECT_TRUE(t.st().settings.values.schedule_enable);
    EXPECT_EQ(json_parse(t.f->settings_file()).value()["schedule_enable"], true);
    EXPECT_EQ(t.f->find<QLabel>("lbl_schedule_next")->text(), "06:30 混剪 「全部卡」");
    // No card in the window: the plans match nothing, and the check says so.
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(boxes.seen[0], "定时检查\n" + schedule::no_match_text());

    // Switched off: saved, nothing checked.
    with_dialog(t, [](schedule::PlansDialog& d) {
        d.switch_box()->setChecked(false);
        d.save_button()->click();
    });
    // Still the one box from the first save.
    EXPECT_EQ(boxes.seen.size(), 1);
    EXPECT_EQ(t.f->find<QLabel>("lbl_schedule_next")->text(), "未启用");

    // Cancel stores nothing.
    with_dialog(t, [](schedule::PlansDialog& d) {
        // Adds a second row to the dialog, so a cancel that stored anything would leave two plans
        // in the file.
        d.add_plan();
        d.cancel_button()->click();
    });
    EXPECT_EQ(t.stored().size(), 1u);
    EXPECT_FALSE(t.st().schedule.plans_dialog);
}

TEST(TimedRuns, PlanFiredWhileTheDialogIsOpenKeepsItsStamp)
{
    Timed t(settings(R"([{"time": "21:00"}, {"time": "08:00", "last": "2025-03-07 08:00"}])"));
    // Sets the clock without a tick, ten seconds before the plan is due, so the dialog opens on a
    // 21:00 plan that has no stamp yet.
    t.now = at(2025, 3, 7, 20, 59, 50);
    BoxAnswers boxes;
    with_dialog(t, [&t](schedule::PlansDialog& d) {
        t.tick(at(2025, 3, 7, 21, 0, 10));  // the window's tick runs inside the dialog
        ASSERT_EQ(t.runs.size(), 1);
        d.rows()[0].mode->setCurrentIndex(d.rows()[0].mode->findData("direct"));
        // The rows were read before the firing and know nothing of its stamp. Stored as they stand
        // they would wipe it out, and the tick at 21:00:30, still inside the window, would run the
        // plan again.
        d.save_button()->click();
    });
    const Json stored = t.stored();
    // The save puts the plans in time order, so the 21:00 plan edited in row 0 is now at index 1.
    EXPECT_EQ(schedule::plan_text(stored[0], "time"), "08:00");
    EXPECT_EQ(schedule::plan_text(stored[1], "last"), "2025-03-07 21:00");
    EXPECT_EQ(schedule::plan_text(stored[1], "mode"), "direct");
    t.tick(at(2025, 3, 7, 21, 0, 30));
    EXPECT_EQ(t.runs.size(), 1);
}

TEST(TimedRuns, CheckShowsBusyNoteFromFourCardsAndClosesItFirst)
{
    // Three and four cards lie on the two sides of the limit from which the note is shown.
    for (int cards : {3, 4}) {
        Timed t(settings("[]"));
        std::vector<std::unique_ptr<QWidget>> editors;
        for (int i = 0; i < cards; ++i) {
            editors.push_back(std::make_unique<QWidget>());
            t.st().cards.card_widgets << editors.back().get();
        }
        QStringList notes;
        // The note comes and goes within the check's own call, before this code has control again,
        // so it can be caught only by its Show event, with a filter on the whole application.
        struct Watch : QObject {
            QStringList* notes;
            bool eventFilter(QObject* o, QEvent* e) override
            {
                if (e->type() == QEvent::Show && o->objectName() == "busyPop")
                    if (auto* l = o->findChild<QLabel*>())
                        *notes << l->text();
                // Passes the event on; true would swallow it for the widget it was meant for.
                return false;
            }
        } watch;
        watch.notes = &notes;
        qApp->installEventFilter(&watch);
        BoxAnswers boxes;
        bool pop_on_screen = false;
        boxes.on_box = [&] {
            // Runs while the message box is up. The note has to be gone by then, or two modal
            // windows would be open at once.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "busyPop" && w->isVisible())
                    pop_on_screen = true;
        };
        t.w()._precheck_schedule_dialog(Json::parse(R"([{"time": "21:00", "block": ""}])"), true);
        qApp->removeEventFilter(&watch);
        EXPECT_EQ(notes, cards >= 4 ? QStringList{"正在检查这 4 张卡…"} : QStringList()) << cards;
        EXPECT_FALSE(pop_on_screen);
        ASSERT_EQ(boxes.seen.size(), 1);
        // Editors whose records are not readable yet: none has an output root.
        EXPECT_TRUE(boxes.seen[0].startsWith(QStringLiteral("定时检查\n⚠ 有 %1 张卡到点会出问题：\n\n· ? — 没选输出目录").arg(cards)))
            << boxes.seen[0].toStdString();
    }
}

TEST(TimedRuns, CheckReadsTheCardsOfBuiltEditors)
{
    Timed t(settings("[]"));
    const QString here = t.f->dir.path();
    auto card = [&](const char* product, const QString& src, const QString& out) {
        Json c = {{"product", product}, {"src_dir", u8(src)}, {"out_dir", u8(out)}, {"dedup_mode", "final"},
                  {"tracks", Json::array({{{"name", "t1"}, {"clips", {u8(here + "/c1.mp4")}}}})}};
        return std::make_shared<Json>(std::move(c));
    };
    // One fault to a card: 甲 has an output folder but a source folder that does not exist, 乙 has a
    // source folder but no output folder. Each line of the box can so be traced to one cause.
    t.w()._append_card(card("甲", here + "/gone", here));
    t.w()._append_card(card("乙", here, ""));
    ASSERT_EQ(t.st().cards.card_widgets.size(), 2);
    BoxAnswers boxes;
    t.w()._precheck_schedule_dialog(Json::parse(R"([{"time": "21:00", "block": ""}])"), true);
    ASSERT_EQ(boxes.seen.size(), 1);
    // Each editor's record is checked and named; 乙's editor has no output
    // folder either.
    EXPECT_TRUE(boxes.seen[0].startsWith(QStringLiteral("定时检查\n⚠ 有 2 张卡到点会出问题：\n\n"
                                                        "· 甲 — 素材目录不存在，到点直接跳过\n"
                                                        "· 乙 — 没选输出目录")))
        << boxes.seen[0].toStdString();
}

// The check reads the music a plan's run will be given (the mode's effect
// set, as the launch reads it): a folder moved away is the card's line, and
// once it is back the card passes.
TEST(TimedRuns, CheckNamesTheMusicACardsRunWouldGoWithout)
{
    Timed t(settings("[]"));
    const QString here = t.f->dir.path();
    // Gives the card an output folder although its record names none, which leaves the music as
    // the one thing to report.
    t.st().settings.values.final_out_root = here;
    // The music setting sits in the effect set for the card's mode and not in the card's record,
    // so the check has to look there.
    t.st().run.global_dedup_params["final"] = {{"bgm_enable", true}, {"bgm_dir", u8(here + "/usb/songs")}};
    Json c = {{"product", "甲"}, {"src_dir", u8(here)}, {"dedup_mode", "final"}, {"count", 1},
              {"tracks", Json::array({{{"name", "t1"}, {"clips", {u8(here + "/c1.mp4")}}}})}};
    t.w()._append_card(std::make_shared<Json>(std::move(c)));
    const Json plans = Json::parse(R"([{"time": "21:00", "block": ""}])");
    {
        // Lives in a block of its own, so it is gone before the second BoxAnswers starts; two at
        // once could both list the same box.
        BoxAnswers boxes;
        t.w()._precheck_schedule_dialog(plans, true);
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_TRUE(boxes.seen[0].startsWith(
            QStringLiteral("定时检查\n⚠ 有 1 张卡到点会出问题：\n\n· 甲 — 找不到 BGM，出片将无背景音\n")))
            << boxes.seen[0].toStdString();
    }
    // Puts a song where the setting already points. Plans, card and settings stay as they were, so
    // the new result comes from the folder alone.
    t.f->dir.write("usb/songs/a.mp3", "x");
    BoxAnswers boxes;
    t.w()._precheck_schedule_dialog(plans, true);
    ASSERT_EQ(boxes.seen.size(), 1);
    EXPECT_TRUE(boxes.seen[0].startsWith(QStringLiteral("定时检查\n✅ 检查通过"))) << boxes.seen[0].toStdString();
}

// A card with its own folder for a group, timed by a plan for that group:
// the check judges the folder the plan's run writes into, not the card's
// folder for no group or for the group the window shows.
TEST(TimedRuns, CheckJudgesTheFolderOfThePlansGroup)
{
    // The two rounds differ in the folder that the stored verdict names. The plan is for group A
    // both times, so it writes into gA and a verdict about the card's own folder must not count
    // against it.
    for (const bool group_used_up : {true, false}) {
        SCOPED_TRACE(group_used_up ? "the group's folder used up" : "the folder for no group used up");
        Timed t(R"({"card_groups": {"mix": ["A", "B"]}})");
        const QString here = t.f->dir.path();
        Json clips = Json::array();
        for (int i = 1; i <= 5; ++i)
            clips.push_back(u8(here + QStringLiteral("/c%1.mp4").arg(i)));
        // No source folder: the card runs on its stored tracks.
        Json card = {{"product", "甲"}, {"uid", "u1"}, {"src_dir", ""}, {"dedup_mode", "direct"},
                     {"compress", true}, {"out_bitrate", "small"}, {"count", 3}, {"groups", {"A", "B"}},
                     {"out_dir", u8(here + "/own")},
                     {"out_dir_by_group", {{"A", u8(here + "/gA")}}},
                     {"tracks", Json::array({{{"name", "t1"}, {"clips", clips}}})}};
        mix::BatchStop used_up;
        used_up.kind = mix::BatchStop::Kind::used_up;
        const QString folder = here + (group_used_up ? "/gA" : "/own");
        // The verdict is tied to the batch folder worked out from the card and folder, and is
        // stored in the card's record before the window loads it.
        card["run_verdict"] = *verdict_after_run(card, run_batch_dir(card, folder), 0, used_up, {}, {});
        t.w()._append_card(std::make_shared<Json>(card));
        t.st().list.current_group = QStringLiteral("B");  // shown, with the card's folder for no group
        BoxAnswers boxes;
        t.w()._precheck_schedule_dialog(Json::parse(R"([{"time": "21:00", "block": "mix", "group": "A"}])"), true);
        ASSERT_EQ(boxes.seen.size(), 1);
        if (group_used_up)
            EXPECT_TRUE(boxes.seen[0].startsWith(QStringLiteral(
                "定时检查\n⚠ 有 1 张卡到点会出问题：\n\n· 甲（分组「A」） — 这个产出目录里能出的组合都出过了")))
                << boxes.seen[0].toStdString();
        else
            EXPECT_TRUE(boxes.seen[0].startsWith(QStringLiteral("定时检查\n✅ 检查通过")))
                << boxes.seen[0].toStdString();
    }
}

TEST(TimedRuns, BusyNoteIsCentredOnTheWindowWithoutTitleBar)
{
    Timed t("{}");
    t.w().setGeometry(140, 90, 1100, 700);
    t.w().show();
    QDialog* pop = t.w()._busy_pop("正在检查这 5 张卡…");
    EXPECT_TRUE(pop->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(pop->isModal());
    // The frame's rectangle includes the title bar, so the note is centred on the window as seen.
    // With no frame, 1100 by 700 at (140, 90) has its centre at (689, 439), and the note's corner
    // lies half its own size up and to the left.
    const QRect g = t.w().frameGeometry();
    EXPECT_EQ(pop->pos(), QPoint(g.center().x() - pop->width() / 2, g.center().y() - pop->height() / 2));
    pop->close();
    // The note is handed to the caller, who closes and deletes it.
    delete pop;
}
