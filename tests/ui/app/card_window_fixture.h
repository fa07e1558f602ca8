/*
 * CardWindow::start() builds the stores, points the static HalvaneApp::card_seams at them and at
 * lambdas that capture the fixture, and only then constructs the window. FakeTiming keeps one
 * millisecond count from which both clocks, the fake timers and the delayed calls take their time,
 * and advance() is what runs the callbacks. Each editor made through the seam is a FakeEditor
 * noted in editors, so a test can flip its switches and read its counters. Because the seams are
 * static, one CardWindow is in force at a time, and its destructor clears them once the window is
 * gone.
 */
#pragma once
// A main window on a fresh program folder whose card part runs on a clock and
// timers the test moves by hand, stores of its own, stand-in card editors with
// switches for every busy mark, and an idle-scan analysis the test controls.

#include "common/app_files.h"
#include "ui/app/app_access.h"
#include "common/json.h"
#include "engine/mix_engine/stores/ov_used.h"
#include "engine/mix_engine/stores/used_store.h"
#include "session/card_store.h"
#include "support/temp_dirs.h"
#include "ui/app/app.h"
#include "ui/cards/card_editor_face.h"
#include "ui/cards/card_list_item.h"
#include "ui/widgets/soft_dialogs.h"
#include "support/test_time.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace ovx::test {

// Timers and clocks that move only when the test says so.
class FakeTiming {
public:
    // Writing this directly moves both clocks but fires nothing; whatever became overdue runs in
    // the next advance().
    double now_ms = 0.0;
    static constexpr double WALL0 = 1700000000.0;
    static constexpr double MONO0 = 5000.0;

    // Seconds, while now_ms is milliseconds: at now_ms = 1500, wall() is 1700000001.5 and mono()
    // is 5001.5.
    double wall() const { return WALL0 + now_ms / 1000.0; }
    double mono() const { return MONO0 + now_ms / 1000.0; }

    // Its QObject parent deletes it, while the hub holds only a plain pointer. The hub must
    // therefore outlive its timers, since the destructor still reaches into it.
    class Timer : public QObject, public WinTimer {
    public:
        Timer(FakeTiming* hub, QObject* owner, bool single, std::function<void()> fire)
            : QObject(owner), hub_(hub), single_(single), fire_(std::move(fire))
        {
            hub_->timers_.push_back(this);
        }
        ~Timer() override { std::erase(hub_->timers_, this); }
        // Starting a running timer arms it afresh from the present time and puts it behind others
        // already due at the same moment.
        void start(int ms) override
        {
            on_ = true;
            ms_ = ms;
            due_ = hub_->now_ms + ms;
            seq_ = hub_->seq_++;
        }
        // Leaves ms_ and due_ alone, so interval() and due() still answer for a stopped timer.
        void stop() override { on_ = false; }
        bool active() const override { return on_; }
        int interval() const override { return ms_; }
        double due() const { return due_; }

    private:
        friend class FakeTiming;
        FakeTiming* hub_;
        bool single_;
        std::function<void()> fire_;
        bool on_ = false;
        int ms_ = 0;
        double due_ = 0.0;
        long long seq_ = 0;
    };

    // The functions capture this object, so it must neither move nor go away while anything holds
    // the returned CardTiming.
    CardTiming timing()
    {
        CardTiming t;
        t.wall = [this] { return wall(); };
        t.mono = [this] { return mono(); };
        t.timer = [this](QObject* owner, bool single, std::function<void()> fire) -> WinTimer* {
            return new Timer(this, owner, single, std::move(fire));
        };
        t.later = [this](QObject* owner, int ms, std::function<void()> fn) {
            // The QPointer turns null when the owner is deleted, and advance() then drops the
            // call. A call given a null owner never runs.
            laters_.push_back({QPointer<QObject>(owner), now_ms + ms, seq_++, std::move(fn)});
        };
        return t;
    }

    // Moves the clock on by `ms`, firing every timer and delayed call that
    // falls due on the way, in time order.
    void advance(double ms)
    {
        const double target = now_ms + ms;
        // Searches afresh each round, because a callback may start, stop or delete timers and
        // queue more calls; those due by target still run in this advance. A repeating 400 ms
        // timer started at 0 fires at 400 and 800 under advance(1000), then waits for 1200.
        for (;;) {
            Timer* t_next = nullptr;
            for (Timer* t : timers_)
                if (t->on_ && t->due_ <= target && (!t_next || t->due_ < t_next->due_ ||
                                                    (t->due_ == t_next->due_ && t->seq_ < t_next->seq_)))
                    t_next = t;
            auto l_next = std::min_element(laters_.begin(), laters_.end(), [](const Later& a, const Later& b) {
                return a.due < b.due || (a.due == b.due && a.seq < b.seq);
            });
            const bool have_l = l_next != laters_.end() && l_next->due <= target;
            if (!t_next && !have_l)
                break;
            // Timers and delayed calls draw seq from one counter, so at equal due times the one
            // armed first goes first.
            if (have_l && (!t_next || l_next->due < t_next->due_ ||
                           (l_next->due == t_next->due_ && l_next->seq < t_next->seq_))) {
                // Taken out before it runs: fn may queue another call, and growing the vector
                // would invalidate l_next.
                Later l = std::move(*l_next);
                laters_.erase(l_next);
                // An overdue entry runs at the present time; the clock never steps back for it.
                now_ms = std::max(now_ms, l.due);
                if (l.owner)
                    l.fn();
                continue;
            }
            now_ms = std::max(now_ms, t_next->due_);
            // Settled before the callback, so a single-shot timer can start itself again and a
            // callback's stop() holds. The next due time counts from the last one, not from the
            // clock. A repeating interval must be above 0 for due_ to get past target.
            if (t_next->single_)
                t_next->on_ = false;
            else
                t_next->due_ += t_next->ms_;
            // Runs a copy, since the callback may delete the timer and its fire_ with it.
            std::function<void()> fire = t_next->fire_;
            fire();
        }
        now_ms = target;
    }

private:
    struct Later {
        QPointer<QObject> owner;
        double due;
        long long seq;
        std::function<void()> fn;
    };
    std::vector<Timer*> timers_;
    std::vector<Later> laters_;
    long long seq_ = 0;
};

// A card editor with every busy mark and reply as a switch.
class FakeEditor : public QWidget, public CardEditorFace {
public:
    FakeEditor(model::CardRecordPtr data, QWidget* parent) : QWidget(parent), data_(std::move(data))
    {
        // A real Qt timer, which advance() does not move; it goes with the editor.
        timer = new QTimer(this);
        timer->start(60000);
    }

    model::CardRecordPtr face_record() const override { return data_; }
    model::CardRecordPtr face_params() override
    {
        // Throws before counting, so params_calls holds successful calls only.
        if (params_fail)
            throw std::runtime_error("widgets gone");
        ++params_calls;
        // The same shared record as face_record(), not a copy.
        return data_;
    }
    void face_adopt_scan(const Json&) override { ++adopted_scans; }
    QString face_status_text() const override { return status; }
    std::optional<QString> face_status_color() const override { return color; }
    void face_restore_status(const QString& text, const std::optional<QString>& c) override
    {
        status = text;
        color = c;
    }
    bool face_scanning() const override { return scanning; }
    bool face_counting() const override { return counting; }
    bool face_worker_running() const override
    {
        if (worker_fails)
            throw std::runtime_error("no answer");
        return worker;
    }
    double face_last_scan() const override { return last_scan; }
    QWidget* face_scroll() const override { return scroll; }
    void face_set_scroll(QWidget* page) override { scroll = page; }
    void face_start_scan() override { ++scans; }
    void face_start_scan_now() override { ++scans_now; }
    void face_refresh_used() override { ++used_refreshes; }
    void face_refresh_ov_labels() override
    {
        // Counted before the throw, so failed refreshes show in ov_refreshes too.
        ++ov_refreshes;
        if (ov_fails)
            throw std::runtime_error("overlay rows gone");
    }

    QString status;
    std::optional<QString> color;
    bool scanning = false, counting = false, worker = false, worker_fails = false;
    bool params_fail = false, ov_fails = false;
    double last_scan = 0.0;
    // Reads as null once the page is deleted elsewhere.
    QPointer<QWidget> scroll;
    QTimer* timer = nullptr;
    int scans = 0, scans_now = 0, used_refreshes = 0, ov_refreshes = 0, params_calls = 0, adopted_scans = 0;

private:
    model::CardRecordPtr data_;
};

// The day is fixed and the seconds are settable, so changing now does not change the date. The
// clock points into this object, which must outlive the store using it.
struct UsedClockFake {
    std::atomic<double> now{1710000000.0};
    mix::UsedClock clock()
    {
        return {[] { return QDate(2024, 3, 9); }, [this] { return now.load(); }};
    }
};

// The window and everything its card part stands on.
class CardWindow {
public:
    // Declared first and so destroyed last, after the stores that have files in the folder.
    ScopedBaseDir base;
    FakeTiming timing;
    std::unique_ptr<CardStore> store;
    std::unique_ptr<KeptStores> kept;  // the settings and effect files, one per start
    UsedClockFake used_clock;
    std::unique_ptr<mix::UsedStore> used;
    std::unique_ptr<mix::OvUsedStore> ov_used;
    // An entry turns null when its editor is deleted but keeps its index; start() does not clear
    // the list.
    std::vector<QPointer<FakeEditor>> editors;  // every editor made, in order
    // Called with each record an editor is made for and the window (may throw).
    std::function<void(const Json&, HalvaneApp*)> on_make;
    // While unset, the analysis hands back its second argument unchanged.
    std::function<Json(const Json&, const Json&)> analyze;
    std::unique_ptr<HalvaneApp> win;

    CardWindow() { install_soft_dialogs(); }
    // The window goes first, while the stores and timers it uses still exist. Pending writes then
    // get up to the limit to finish before the folder goes, and the seams are cleared because they
    // point into this object.
    ~CardWindow()
    {
        win.reset();
        if (store)
            store->wait_writers(test_limit(std::chrono::seconds(5)));
        HalvaneApp::card_seams = {};
        HalvaneApp::tray_visible_override.reset();
    }

    // Writes the program folder's files before the window starts.
    void write(const char* name, const QByteArray& text) { base_dir_write(name, text); }

    HalvaneApp& start()
    {
        // This clock stands still: advance() does not change the time the store sees.
        store = std::make_unique<CardStore>(CardStorePaths::program(),
                                            CardStoreClock{[] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); }});
        used = std::make_unique<mix::UsedStore>(mix::UsedStorePaths::in_folder(base.path()), used_clock.clock());
        HalvaneApp::card_seams.timing = timing.timing();
        HalvaneApp::card_seams.store = store.get();
        kept = std::make_unique<KeptStores>(KeptStorePaths::program(),
                                            [] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); });
        HalvaneApp::card_seams.kept = kept.get();
        HalvaneApp::card_seams.used = used.get();
        ov_used = std::make_unique<mix::OvUsedStore>(base.file(QStringLiteral("ov_used.json")));
        HalvaneApp::card_seams.ov_used = ov_used.get();
        // Looks at analyze on each call, so a test can set or replace it after start().
        HalvaneApp::card_seams.analyze = [this](const Json& t, const Json& c) {
            return analyze ? analyze(t, c) : c;
        };
        HalvaneApp::card_seams.make_editor = [this](model::CardRecordPtr data, QWidget* parent) -> QWidget* {
            // Runs before the editor exists, so a throw leaves neither an editor nor an entry in
            // editors. It also has to come before data is moved away.
            if (on_make)
                on_make(*data, qobject_cast<HalvaneApp*>(parent->window()));
            auto* e = new FakeEditor(std::move(data), parent);
            editors.push_back(e);
            return e;
        };
        win = std::make_unique<HalvaneApp>();
        // Lets card writes begun during construction finish, so a test does not read a file
        // halfway.
        store->wait_writers(test_limit(std::chrono::seconds(5)));
        return *win;
    }

    HalvaneApp& w() { return *win; }
    QList<CardListItem*> items() { return AppAccess::state(*win).list.items; }
    // Null when the item has no editor or one of another type.
    FakeEditor* editor_of(CardListItem* item) { return dynamic_cast<FakeEditor*>(item->editor()); }
    // Reads what is on disk now; a write still pending in the store is not in it.
    QString cards_file() const { return QString::fromUtf8(read_all(CARDS_FILE())); }
    QString cache_file() const { return QString::fromUtf8(read_all(PARAM_CACHE_FILE())); }
    QString log() const { return QString::fromUtf8(read_all(UI_LOG_FILE())); }
    // Lets queued calls (an idle scan's result) reach the window.
    static void settle()
    {
        // Several passes, since handling one event may post another. This neither waits for other
        // threads nor moves the fake clock.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

private:
    void base_dir_write(const char* name, const QByteArray& text)
    {
        QFile f(base.file(QString::fromLatin1(name)));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(text);
    }
};

// A card record with `tracks` tracks of `clips` clip paths under `root`
// ("<root>/<product>/t<k>/c<j>.mp4"); no file is made.
inline Json make_card(const QString& uid, const QString& product, const QString& root = QStringLiteral("/clips"),
                      int tracks = 1, int clips = 2)
{
    // With uid "u1" and product "p", the defaults give one track "t1" with tid "u1-t1" and clips
    // "/clips/p/t1/c1.mp4" and "/clips/p/t1/c2.mp4". An empty uid leaves the key out, and the tid
    // becomes "-t1".
    Json c = Json::object();
    if (!uid.isEmpty())
        c["uid"] = u8(uid);
    c["product"] = u8(product);
    c["src_dir"] = u8(root + QLatin1Char('/') + product);
    Json ts = Json::array();
    for (int t = 1; t <= tracks; ++t) {
        Json cl = Json::array();
        for (int j = 1; j <= clips; ++j)
            cl.push_back(u8(QStringLiteral("%1/%2/t%3/c%4.mp4").arg(root, product).arg(t).arg(j)));
        ts.push_back({{"name", u8(QStringLiteral("t%1").arg(t))}, {"tid", u8(uid + QStringLiteral("-t%1").arg(t))},
                      {"clips", cl}});
    }
    // Present even with tracks = 0, then as an empty array.
    c["tracks"] = ts;
    return c;
}

}  // namespace ovx::test
