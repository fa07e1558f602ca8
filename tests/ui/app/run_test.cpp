// The window's runs: busy refusals and the queue of waiting timed batches,
// the one-card run's token around its folder boxes, its background scan
// (exclusions, Stop, time-out, the editor closed) and the batch pre-check's
// end after a Stop.
#include "../cards/card_test_support.h"
#include "ui/app/app_access.h"

#include "common/values.h"
#include "session/settings_keys.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "support/test_time.h"
#include "support/running_card.h"

#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace ovx;
using namespace ovx::test;

namespace {

class Runs : public CardTest {
protected:
    void TearDown() override
    {
        release();
        HalvaneApp::seams = {};
        HalvaneApp::card_seams.timing = {};
        CardTest::TearDown();
    }
    CardWidget& card(Json c)
    {
        CardWidget& w = make_in_window(std::move(c));
        AppAccess::state(*win).cards.card_widgets.append(&w);
        return w;
    }
    Json basic(const QString& src, const QString& out)
    {
        return Json{{"product", "P"}, {"dedup_mode", "direct"}, {"src_dir", u8(src)}, {"out_dir", u8(out)},
                    {"tracks", Json::array()}, {"excluded", Json::array({u8(src + "/A/bad.mp4")})}};
    }
    // Records every run box and closes it; `inside` runs while it is open.
    void boxes_closed(std::function<void(QMessageBox&)> inside = {})
    {
        HalvaneApp::seams.before_box = [this, inside](QMessageBox& box) {
            boxes << box.windowTitle();
            if (inside)
                inside(box);
            QTimer::singleShot(0, &box, [&box] { box.reject(); });
        };
    }
    // A folder scan that waits for release().
    void gated_scan()
    {
        HalvaneApp::seams.scan = [this](const QString&, const QSet<QString>& excl) {
            std::unique_lock lock(m);
            seen_excluded = excl;
            scanning = true;
            cv.wait(lock, [this] { return open; });
            return Json::array();
        };
    }
    void release()
    {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    static bool wait_for(const std::function<bool()>& cond, int ms = 5000)
    {
        const Deadline until{std::chrono::milliseconds(ms)};
        while (!cond() && !until.passed())
            pump(10);
        return cond();
    }
    QString status(CardWidget& w) { return part<QLabel>(w, "lbl_status")->text(); }
    RunState& run() { return AppAccess::state(*win).run; }

    TempDir dir;
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool scanning = false;
    QSet<QString> seen_excluded;
};

TEST_F(Runs, BusyRefusesOperatorsAndQueuesAtMostFiveTimedBatches)
{
    CardWidget& w = card(basic({}, {}));
    boxes_closed();
    run().queue.set_running_card(test::card_on(&w));
    run().queue.set_auto_silent(true);
    for (int i = 0; i < 6; ++i)
        win->run_all(QStringLiteral("qing"), QStringLiteral("G%1").arg(i), std::nullopt);
    run().queue.set_auto_silent(false);
    ASSERT_EQ(run().queue.timed().size(), 5);
    EXPECT_EQ(run().queue.timed()[0].dump(), R"({"scope":"qing","group":"G0","block":null})");
    win->run_all();
    EXPECT_EQ(boxes, QStringList{"忙"});
    EXPECT_EQ(run().queue.timed().size(), 5);
    // Still busy: the queue waits.
    win->_start_pending_batch();
    EXPECT_EQ(run().queue.timed().size(), 5);
    win->stop_all();
    EXPECT_TRUE(run().queue.timed().isEmpty());
}

TEST_F(Runs, TimedRunInsideTheFolderBoxWaitsForTheCardThenStarts)
{
    const QString blocked = dir.write("a_file", "x") + "/out";  // cannot be made: the folder box opens
    CardWidget& w = card(basic({}, blocked));
    bool busy_inside = false;
    boxes_closed([&](QMessageBox&) {
        busy_inside = win->_is_busy();
        run().queue.set_auto_silent(true);  // a timed plan falls due while the box is open
        win->run_all(std::nullopt, std::nullopt, std::nullopt);
        run().queue.set_auto_silent(false);
    });
    HalvaneApp::seams.precheck = [](const std::vector<PrecheckInput>& in) {
        PrecheckResult r;
        for (int i = 0; i < int(in.size()); ++i)
            r.prepared.push_back({i, nullptr, QStringLiteral("跳过（测试）")});
        return r;
    };
    w.set_locked(true);
    win->run_one(&w);
    EXPECT_EQ(boxes, QStringList{"产出目录不可用"});
    EXPECT_TRUE(busy_inside);
    // The refusal ended the preparation and started the waiting batch.
    EXPECT_FALSE(run().queue.preparing());
    EXPECT_TRUE(run().queue.timed().isEmpty());
    EXPECT_TRUE(run().queue.batch_mode());
    ASSERT_TRUE(wait_for([&] { return !run().queue.batch_mode(); }));
    EXPECT_TRUE(part<QWidget>(w, "btn_run")->isEnabled());
}

// A plan that falls due while the question of a card run alone is open runs
// at its time: the card is given up and says so; the question starts nothing.
TEST_F(Runs, APlanDueWhileTheCardsQuestionIsOpenRunsAtItsTime)
{
    Json c = basic({}, dir.file("out"));
    c["tracks"] = Json::array({Json{{"name", "A"}, {"clips", Json::array({"/m/a.mp4"})}}});
    CardWidget& w = card(c);
    RunState& r = run();
    AppState& st = AppAccess::state(*win);
    st.settings.values.schedule_enable = true;
    st.settings.values.put(setting::schedule_plans, Json::parse(R"([{"time": "21:00"}])"));
    HalvaneApp::seams.clock = [] { return QDateTime(QDate(2025, 3, 7), QTime(21, 0)); };
    QStringList plans_run;
    HalvaneApp::seams.run_all = [&](const QString&, const QString&, const std::optional<QString>&) {
        plans_run << QStringLiteral("run");
    };
    HalvaneApp::seams.estimate = [](QWidget*) {
        CardEstimate e;
        e.avail = mix::BigUInt(std::uint64_t(2));
        e.target = 5;
        e.ok = false;
        return std::optional<CardEstimate>(e);
    };
    int workers = 0;
    HalvaneApp::seams.make_worker = [&](Json, long long, QString, mix::MixWorkerOptions) -> mix::MixWorker* {
        ++workers;
        return nullptr;
    };
    boxes_closed([&](QMessageBox& box) {
        if (box.windowTitle() == QStringLiteral("素材不足"))
            win->_check_schedule();  // the 20-second tick, while the question is open
    });
    win->run_one(&w);
    EXPECT_EQ(boxes, QStringList{"素材不足"});
    EXPECT_EQ(plans_run, QStringList{"run"});
    EXPECT_TRUE(r.queue.timed().isEmpty()) << "fired, not queued";
    EXPECT_EQ(workers, 0);
    EXPECT_EQ(status(w), QStringLiteral("没有开跑：到点的定时任务先跑了"));
    EXPECT_FALSE(win->_is_busy());
}

TEST_F(Runs, ScanPassesExclusionsAndStopEndsThePreparation)
{
    const QString src = dir.file("src");
    QDir().mkpath(src + "/A");
    CardWidget& w = card(basic(src, dir.file("out")));
    boxes_closed();
    gated_scan();
    int launches = 0;
    HalvaneApp::seams.make_worker = [&](Json, long long, QString, mix::MixWorkerOptions) -> mix::MixWorker* {
        ++launches;  // never reached: Stop ends the preparation first
        return nullptr;
    };
    win->run_one(&w);
    EXPECT_EQ(status(w), QStringLiteral("扫描素材中..."));
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(m);
        return scanning;
    }));
    EXPECT_EQ(seen_excluded, QSet<QString>{src + "/A/bad.mp4"});
    win->stop_all();
    EXPECT_EQ(status(w), QStringLiteral("已停止"));
    release();
    pump(300);
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(launches, 0);
    EXPECT_FALSE(win->_is_busy());
}

TEST_F(Runs, EditorClosedWhileItsScanRunsEndsThePreparationAndAWaitingBatchStarts)
{
    const QString src = dir.file("src");
    QDir().mkpath(src);
    CardWidget* w = &card(basic(src, dir.file("out")));
    boxes_closed();
    gated_scan();
    HalvaneApp::seams.precheck = [](const std::vector<PrecheckInput>& in) {
        PrecheckResult r;
        for (int i = 0; i < int(in.size()); ++i)
            r.prepared.push_back({i, nullptr, QStringLiteral("跳过（测试）")});
        return r;
    };
    win->run_one(w);
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(m);
        return scanning;
    }));
    run().queue.set_auto_silent(true);  // a timed batch falls due while the scan runs: it waits
    win->run_all(std::nullopt, std::nullopt, std::nullopt);
    run().queue.set_auto_silent(false);
    ASSERT_EQ(run().queue.timed().size(), 1);
    for (auto& e : editors)
        if (e.get() == w)
            e.reset();
    // The scan still runs; the closed editor alone ends the wait.
    ASSERT_TRUE(wait_for([&] { return !run().queue.preparing(); }));
    EXPECT_TRUE(run().queue.timed().isEmpty());
    release();
    pump(200);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(Runs, ScanTimeOutGoesOnWithTheStoredTracks)
{
    const QString src = dir.file("src");
    QDir().mkpath(src);
    CardWidget& w = card(basic(src, dir.file("out")));
    // The minute's wait is held here; every other delayed call keeps its timer.
    std::function<void()> time_out;
    HalvaneApp::card_seams.timing.later = [&](QObject* owner, int ms, std::function<void()> fn) {
        if (ms == 60000)
            time_out = [owner = QPointer<QObject>(owner), fn] {
                if (owner)
                    fn();
            };
        else
            CardTiming::system().later(owner, ms, std::move(fn));
    };
    boxes_closed();
    gated_scan();
    win->run_one(&w);
    pump(250);
    EXPECT_TRUE(boxes.isEmpty());
    ASSERT_TRUE(time_out);
    time_out();
    ASSERT_TRUE(wait_for([&] { return !boxes.isEmpty(); }));
    // No stored tracks: the folder opens but holds nothing usable.
    EXPECT_EQ(boxes, QStringList{"目录里没有可用素材"});
    EXPECT_FALSE(run().queue.preparing());
    EXPECT_TRUE(part<QWidget>(w, "btn_run")->isEnabled());
}

TEST_F(Runs, PreCheckResultAfterStopChangesNothing)
{
    CardWidget& w = card(basic({}, dir.file("out")));
    boxes_closed();
    std::atomic<bool> let_go{false};
    HalvaneApp::seams.precheck = [&](const std::vector<PrecheckInput>& in) {
        while (!let_go)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        PrecheckResult r;
        for (int i = 0; i < int(in.size()); ++i)
            r.prepared.push_back({i, nullptr, std::nullopt});
        return r;
    };
    win->run_all();
    ASSERT_TRUE(run().batch_preparation);
    EXPECT_FALSE(part<QWidget>(w, "btn_run")->isEnabled());
    win->stop_all();
    EXPECT_TRUE(part<QWidget>(w, "btn_run")->isEnabled());
    w.set_locked(true);  // whatever the card shows now, the late result leaves it
    let_go = true;
    pump(200);
    EXPECT_FALSE(run().queue.has_queued_cards());
    EXPECT_FALSE(run().queue.batch_mode());
    EXPECT_FALSE(part<QWidget>(w, "btn_run")->isEnabled());
}

}  // namespace

// A plan that falls due while a card of a run of all cards asks its disk
// question runs at its time: the batch given up must not end the plan's
// batch when its question closes, and the plan's card starts.
TEST_F(Runs, APlanDueWhileABatchCardsDiskQuestionIsOpenStillRuns)
{
    Json c = basic({}, dir.file("out"));
    c["tracks"] = Json::array({Json{{"name", "A"}, {"clips", Json::array({"/m/a.mp4"})}}});
    card(c);
    RunState& r = run();
    AppState& st = AppAccess::state(*win);
    st.settings.values.schedule_enable = true;
    st.settings.values.put(setting::schedule_plans, Json::parse(R"([{"time": "21:00"}])"));
    HalvaneApp::seams.clock = [] { return QDateTime(QDate(2025, 3, 7), QTime(21, 0)); };
    std::atomic<int> prechecks{0};
    HalvaneApp::seams.precheck = [&](const std::vector<PrecheckInput>& in) {
        // The plan's check reads its folders: it ends after the box has closed.
        if (++prechecks > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PrecheckResult res;
        for (int i = 0; i < int(in.size()); ++i)
            res.prepared.push_back({i, nullptr, std::nullopt});
        return res;
    };
    // 1 GB everywhere: an operator's run asks, a timed one goes on.
    HalvaneApp::seams.disk_free = [](const QString&) { return std::optional<quint64>(quint64(1) << 30); };
    std::atomic<int> workers{0};
    HalvaneApp::seams.make_worker = [&](Json, long long, QString, mix::MixWorkerOptions) -> mix::MixWorker* {
        ++workers;
        throw std::runtime_error("no worker in this test");
    };
    bool fired = false;
    boxes_closed([&](QMessageBox& box) {
        if (box.windowTitle() == QStringLiteral("磁盘空间偏紧") && !fired) {
            fired = true;
            win->_check_schedule();  // the 20-second tick, while the question is open
        }
    });
    win->run_all();
    ASSERT_TRUE(wait_for([&] { return fired; }));
    // The plan's batch: its card starts (its worker is asked for) and the
    // batch is not left with cards queued that never start.
    EXPECT_TRUE(wait_for([&] { return workers.load() > 0; })) << boxes.join(" / ").toStdString();
    EXPECT_FALSE(r.queue.has_queued_cards());
}
