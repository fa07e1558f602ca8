// Parameter scans and built editors of the window: idle scans, delayed scans
// and their slots, and trimming the built editors to six. The coverage rule and
// the slots' table are tested in tests/session/card_decisions_test.cpp.
#include "card_window_fixture.h"
#include "ui/app/app_access.h"
#include "support/test_time.h"
#include "support/running_card.h"

#include <QDir>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace ovx;
using namespace ovx::test;

namespace {

QByteArray cards_json(const std::vector<Json>& cards)
{
    Json a = Json::array();
    for (const Json& c : cards)
        a.push_back(c);
    return QByteArray::fromStdString(json_dump(a, JsonStyle::compact()));
}

// Signatures in today's shape (16 values): a cache of them covers its clips.
Json sig_cache(const std::vector<std::string>& keys, int v = 6)
{
    Json c = {{"_v", v}, {"items", Json::object()}};
    Json sig = Json::array({"h264"});
    while (sig.size() < 16)
        sig.push_back(0);
    for (const std::string& k : keys)
        c["items"][k] = sig;
    return c;
}

}  // namespace

// ---- idle scans -------------------------------------------------------------------

namespace {

// A window whose cards are idle-scan candidates (no cache yet), and an
// analysis the test counts and can hold.
struct IdleWindow {
    CardWindow f;
    HalvaneApp* w = nullptr;
    int analysed = 0;
    Json seen_cache;
    Json seen_tracks;
    std::mutex mu;
    std::condition_variable cv;
    bool hold = false;

    explicit IdleWindow(const std::vector<Json>& cards)
    {
        f.write("halvane_cards.json", cards_json(cards));
        f.analyze = [this](const Json& tracks, const Json& cache) {
            std::unique_lock lk(mu);
            cv.wait(lk, [this] { return !hold; });
            ++analysed;
            seen_tracks = tracks;
            seen_cache = cache;
            return Json{{"_v", 6}, {"items", {{"scanned", 1}}}};
        };
        w = &f.start();
    }
    void release()
    {
        {
            std::lock_guard lk(mu);
            hold = false;
        }
        cv.notify_all();
    }
    // Waits for the scan thread, then lets its result reach the window.
    void finish()
    {
        for (int i = 0; i < 500 && AppAccess::state(*w).cards.idle->busy.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        CardWindow::settle();
    }
    void idle_for(double seconds) { AppAccess::state(*w).cards.user_touch_at = f.timing.wall() - seconds; }
    int scans()
    {
        std::lock_guard lk(mu);
        return analysed;
    }
};

}  // namespace

TEST(IdleScan, TheFirstTickComesAboutHundredSecondsAfterStart)
{
    IdleWindow i(std::vector<Json>{make_card("a1", "A")});
    EXPECT_FALSE(AppAccess::state(*i.w).cards.idle_timer);
    i.f.timing.advance(90000);
    ASSERT_TRUE(AppAccess::state(*i.w).cards.idle_timer);  // armed, not yet ticked
    EXPECT_EQ(AppAccess::state(*i.w).cards.idle_timer->interval(), 10000);
    WinTimer* first = AppAccess::state(*i.w).cards.idle_timer;
    i.w->_idle_scan_arm();
    EXPECT_EQ(AppAccess::state(*i.w).cards.idle_timer, first);
    EXPECT_EQ(i.scans(), 0);
    i.f.timing.advance(10000);  // no input since construction: 100 s idle
    i.finish();
    EXPECT_EQ(i.scans(), 1);
    // The first card is built at start: its editor holds the record.
    ASSERT_TRUE(i.f.editor_of(i.f.items()[0]));
    EXPECT_EQ((*i.f.editor_of(i.f.items()[0])->face_record())["param_cache"]["items"]["scanned"], 1);
    EXPECT_TRUE(AppAccess::state(*i.w).cards.idle->need_save.load());
    EXPECT_TRUE(i.f.log().contains("空闲补扫：A"));
}

TEST(IdleScan, WaitsForNinetySecondsOfQuietAndNothingBusy)
{
    IdleWindow i(std::vector<Json>{make_card("a1", "A")});
    i.idle_for(89);
    i.w->_idle_scan_tick();
    i.finish();
    EXPECT_EQ(i.scans(), 0);

    QWidget running;
    struct Busy {
        const char* name;
        std::function<void()> set, clear;
    };
    const Busy busy[] = {
        {"a card runs", [&] { AppAccess::run_queue(*i.w).set_running_card(test::card_on(&running)); }, [&] { AppAccess::run_queue(*i.w).clear_running_card(); }},
        {"a batch", [&] { AppAccess::run_queue(*i.w).set_batch_mode(true); }, [&] { AppAccess::run_queue(*i.w).set_batch_mode(false); }},
        {"an editor scan", [&] { i.w->_param_slot_acquire(&running); }, [&] { i.w->_param_slot_drop(); }},
        {"an idle scan", [&] { AppAccess::state(*i.w).cards.idle->busy = true; }, [&] { AppAccess::state(*i.w).cards.idle->busy = false; }},
    };
    i.hold = true;  // a scan started by mistake would stay under way
    for (const Busy& b : busy) {
        SCOPED_TRACE(b.name);
        i.idle_for(90);
        b.set();
        AppAccess::state(*i.w).cards.idle->need_save = true;
        i.w->_idle_scan_tick();
        EXPECT_EQ(AppAccess::state(*i.w).cards.idle->busy.load(), std::string(b.name) == "an idle scan");
        EXPECT_FALSE(AppAccess::state(*i.w).cards.idle->need_save.load());  // the save still happens
        EXPECT_TRUE(AppAccess::state(*i.w).cards.save_timer && AppAccess::state(*i.w).cards.save_timer->active());
        b.clear();
    }
    i.release();
    i.idle_for(90);
    i.w->_idle_scan_tick();
    i.finish();
    EXPECT_EQ(i.scans(), 1);
}

TEST(IdleScan, PicksTheFirstCardWithTracksWhoseCacheFallsShort)
{
    TempDir clips;
    const std::string c1 = u8(clips.write("t1/1.mp4", "abc"));
    Json covered = make_card("a1", "Covered");
    covered["tracks"] = Json::array({{{"name", "t1"}, {"clips", {c1}}}});
    covered["param_cache"] = sig_cache({"t1/1.mp4|3"});
    Json bare = make_card("b2", "NoTracks");
    bare["tracks"] = Json::array();
    Json wanted = make_card("c3", "一个非常非常长的产品名字超过二十个字符的卡片");
    wanted["param_cache"] = Json::array({1});  // no map: the scan starts from an empty cache
    wanted["tracks"][0]["enabled"] = false;
    wanted["tracks"][0]["clips"].push_back("");
    IdleWindow i(std::vector<Json>{covered, bare, wanted});
    EXPECT_EQ(i.w->_next_idle_card().get(), i.f.items()[2]->pending_data().get());
    i.idle_for(120);
    i.w->_idle_scan_tick();
    i.finish();
    ASSERT_EQ(i.scans(), 1);
    EXPECT_EQ(i.seen_cache, Json::object());
    EXPECT_EQ(i.seen_tracks, Json::array({{{"name", "t1"},
                                           {"clips", {"/clips/一个非常非常长的产品名字超过二十个字符的卡片/t1/c1.mp4",
                                                      "/clips/一个非常非常长的产品名字超过二十个字符的卡片/t1/c2.mp4"}},
                                           {"enabled", false}}}));
    EXPECT_TRUE(i.f.log().contains("空闲补扫：一个非常非常长的产品名字超过二十个字符的\n"));
}

TEST(IdleScan, ACardRemovedWhileItIsScannedGetsNothing)
{
    IdleWindow i(std::vector<Json>{make_card("a1", "A"), make_card("b2", "B")});
    // A is covered by what the fake analysis files; B is what the scan takes.
    (*i.f.editors[0]->face_record())["tracks"] = Json::array();
    i.hold = true;
    i.idle_for(100);
    i.w->_idle_scan_tick();
    ASSERT_TRUE(AppAccess::state(*i.w).cards.idle->busy.load());
    CardListItem* b = i.f.items()[1];
    std::weak_ptr<Json> record = b->pending_data();
    AppAccess::state(*i.w).list.items.removeAll(b);
    delete b;
    i.release();
    i.finish();
    EXPECT_EQ(i.scans(), 1);
    EXPECT_TRUE(record.expired());
    EXPECT_FALSE(AppAccess::state(*i.w).cards.idle->need_save.load());
    EXPECT_FALSE(AppAccess::state(*i.w).cards.idle->busy.load());
}

TEST(IdleScan, AFinishedScanIsSavedByTheNextTick)
{
    IdleWindow i(std::vector<Json>{make_card("a1", "A")});
    i.idle_for(100);
    i.w->_idle_scan_tick();
    i.finish();
    AppAccess::state(*i.w).cards.user_touch_at = i.f.timing.wall() + 1000;  // the operator is back and stays
    i.f.timing.advance(90000 + 10000 + 1200);               // arming, a tick, the save delay
    i.f.store->wait_writers(test_limit(std::chrono::seconds(5)));
    EXPECT_TRUE(i.f.cache_file().contains("\"scanned\":1"));
}

// ---- delayed scans and slots ------------------------------------------------------------

namespace {

struct ScanWindow {
    CardWindow f;
    HalvaneApp* w = nullptr;
    std::vector<std::unique_ptr<FakeEditor>> cards;
    ScanWindow()
    {
        w = &f.start();
        for (int k = 0; k < 3; ++k)
            cards.push_back(std::make_unique<FakeEditor>(std::make_shared<Json>(Json::object()), nullptr));
    }
    FakeEditor* card(int k) { return cards[std::size_t(k)].get(); }
};

}  // namespace

TEST(DelayedScan, RecentlyScannedCardsWait)
{
    ScanWindow s;
    s.card(0)->last_scan = s.f.timing.wall() - 10;
    s.w->_schedule_param_scan(s.card(0));
    s.f.timing.advance(1000);
    EXPECT_EQ(s.card(0)->scans, 0);
    s.card(0)->last_scan = s.f.timing.wall() - 15;
    s.w->_schedule_param_scan(s.card(0));
    s.f.timing.advance(600);
    EXPECT_EQ(s.card(0)->scans, 1);
}

TEST(DelayedScan, OnlyTheCardSettledOnIsScanned)
{
    ScanWindow s;
    for (int k = 0; k < 3; ++k) {
        s.w->_schedule_param_scan(s.card(k));
        s.f.timing.advance(200);
    }
    s.f.timing.advance(399);
    EXPECT_EQ(s.card(2)->scans, 0);
    s.f.timing.advance(1);  // 600 ms after the third call
    EXPECT_EQ(s.card(0)->scans + s.card(1)->scans, 0);
    EXPECT_EQ(s.card(2)->scans, 1);
}

TEST(DelayedScan, WaitsWhileTheOperatorIsBusy)
{
    ScanWindow s;
    s.w->_schedule_param_scan(s.card(0));
    // Input every 0.5 s, the last at 1.45 s.
    for (int t = 0; t <= 1500; t += 500) {
        AppAccess::state(*s.w).cards.user_touch_at = s.f.timing.wall() - (t == 1500 ? 0.05 : 0.0);
        s.f.timing.advance(t < 1500 ? 500 : 0);
    }
    // Firings at 0.6, 0.9, 1.2, 1.5, 1.8 s meet input younger than 0.6 s; 2.1 s does not.
    s.f.timing.advance(599);
    EXPECT_EQ(s.card(0)->scans, 0);
    s.f.timing.advance(1);
    EXPECT_EQ(s.card(0)->scans, 1);
    EXPECT_EQ(AppAccess::state(*s.w).cards.scan_delay_timer->interval(), 300);
}

TEST(DelayedScan, AGoneOrFreshlyScannedCardIsNotStarted)
{
    ScanWindow s;
    s.w->_schedule_param_scan(s.card(0));
    s.cards[0].reset();  // deleted while pending
    s.f.timing.advance(600);
    EXPECT_FALSE(AppAccess::state(*s.w).cards.pending_scan_card);

    s.w->_schedule_param_scan(s.card(1));
    s.f.timing.advance(300);
    s.card(1)->last_scan = s.f.timing.wall();  // its scan ended meanwhile
    s.f.timing.advance(300);
    EXPECT_EQ(s.card(1)->scans, 0);
}

TEST(ScanSlotsWindow, AReleaseStartsTheOldestWaitingCardLater)
{
    ScanWindow s;
    QWidget x, y;
    ASSERT_TRUE(s.w->_param_slot_acquire(&x));
    ASSERT_TRUE(s.w->_param_slot_acquire(&y));
    for (int k = 0; k < 3; ++k)
        EXPECT_FALSE(s.w->_param_slot_acquire(s.card(k)));
    s.cards[0].reset();
    s.w->_param_slot_release(&x);
    EXPECT_EQ(s.card(1)->scans_now, 0);  // through a zero-delay timer
    s.f.timing.advance(0);
    EXPECT_EQ(s.card(1)->scans_now, 1);
    EXPECT_EQ(s.card(2)->scans_now, 0);
    EXPECT_EQ(AppAccess::state(*s.w).cards.slots.running(), 2);
}

// ---- built editors ------------------------------------------------------------------------

namespace {

struct EditorWindow {
    CardWindow f;
    HalvaneApp* w = nullptr;
    explicit EditorWindow(int cards)
    {
        std::vector<Json> recs;
        for (int k = 0; k < cards; ++k)
            recs.push_back(make_card(QStringLiteral("u%1").arg(k), QStringLiteral("卡%1").arg(k)));
        f.write("halvane_cards.json", cards_json(recs));
        w = &f.start();
        // Build every editor; selection times 10, 20, 30, … in list order.
        for (int k = 0; k < cards; ++k) {
            CardListItem* it = f.items()[k];
            w->_ensure_card(it);
            it->set_last_selected_at(10.0 * (k + 1));
        }
        AppAccess::state(*w).list.selected_card = nullptr;
    }
    FakeEditor* ed(int k) { return f.editor_of(f.items()[k]); }
    QList<int> built()
    {
        QList<int> out;
        for (int k = 0; k < f.items().size(); ++k)
            if (f.items()[k]->editor())
                out << k;
        return out;
    }
};

}  // namespace

TEST(Trimming, TheLeastRecentlySelectedIdleEditorGoes)
{
    EditorWindow e(7);
    FakeEditor* gone = e.ed(1);
    (*gone->face_record())["enabled"] = false;
    gone->status = "已完成 3/5";
    gone->color = "#1f6f5c";
    QPointer<QWidget> page = gone->scroll;
    e.f.items()[0]->set_last_selected_at(70);  // selected last but one
    AppAccess::state(*e.w).list.selected_card = e.ed(6);
    e.w->_trim_materialized_cards();
    EXPECT_EQ(e.built(), QList<int>({0, 2, 3, 4, 5, 6}));
    CardListItem* it = e.f.items()[1];
    EXPECT_FALSE(it->shown_enabled());
    EXPECT_EQ(it->cached_status(), "已完成 3/5");
    EXPECT_EQ(it->cached_status_color(), "#1f6f5c");
    CardWindow::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(page);
    EXPECT_EQ(AppAccess::state(*e.w).cards.card_widgets.size(), 6);

    // Opened again: the same record, the status line back.
    QWidget* again = e.w->_ensure_card(it);
    auto* fresh = dynamic_cast<FakeEditor*>(again);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->face_record().get(), it->pending_data().get());
    EXPECT_EQ((*fresh->face_record())["enabled"], false);
    EXPECT_EQ(fresh->status, "已完成 3/5");
}

TEST(Trimming, BusyEditorsStayAndCount)
{
    struct Case {
        const char* name;
        int cards;
        std::function<void(EditorWindow&)> busy;  // marks editors busy
        int spare;                                 // index of the selected editor, -1 none
        QList<int> left;
    };
    const Case cases[] = {
        {"all six others busy", 7,
         [](EditorWindow& e) {
             AppAccess::run_queue(*e.w).set_running_card(test::card_on(e.ed(0)));
             AppAccess::state(*e.w).cards.slots.acquire(nullptr, 1);
             AppAccess::state(*e.w).cards.slots.acquire(nullptr, 1);
             AppAccess::state(*e.w).cards.slots.acquire(e.ed(1), 1);  // queued for a slot
             e.ed(2)->scanning = true;
             e.ed(3)->counting = true;
             e.f.items()[4]->set_batch_locked(true);
             e.ed(5)->worker_fails = true;  // cannot be asked: counts as running
         },
         6, {0, 1, 2, 3, 4, 5, 6}},
        {"nine, three busy", 9,
         [](EditorWindow& e) {
             e.ed(0)->worker = true;
             e.ed(2)->scanning = true;
             e.ed(4)->counting = true;
         },
         -1, {0, 2, 4, 6, 7, 8}},
        {"never selected first, then list order", 8,
         [](EditorWindow& e) {
             e.f.items()[5]->set_last_selected_at(0);
             e.f.items()[6]->set_last_selected_at(0);
         },
         -1, {0, 1, 2, 3, 4, 7}},
        {"a dead editor is not built", 7, [](EditorWindow& e) { delete e.ed(3); }, -1, {0, 1, 2, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorWindow e(c.cards);
        c.busy(e);
        if (c.spare >= 0)
            AppAccess::state(*e.w).list.selected_card = e.ed(c.spare);
        e.w->_trim_materialized_cards();
        EXPECT_EQ(e.built(), c.left);
        AppAccess::run_queue(*e.w).clear_running_card();
    }
}

TEST(Trimming, AFailedDropIsLoggedAndTheNextGoesInstead)
{
    EditorWindow e(7);
    e.ed(0)->params_fail = true;
    e.w->_trim_materialized_cards(e.ed(6));
    EXPECT_EQ(e.built(), QList<int>({0, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(e.f.log().contains("卡片控件回收失败：runtime_error"));
}

TEST(BuiltEditors, OnDemandAndTheOpeningPage)
{
    EditorWindow e(2);
    auto empty = std::make_unique<CardListItem>(nullptr);
    EXPECT_EQ(e.w->_ensure_card(empty.get()), nullptr);
    EXPECT_EQ(e.f.editors.size(), 2u);

    auto* stack = e.w->findChild<QStackedWidget*>("detail_stack");
    const int pages = stack->count();
    QWidget* p = e.w->_opening_page();
    EXPECT_EQ(e.w->_opening_page(), p);
    EXPECT_EQ(stack->count(), pages + 1);
    EXPECT_EQ(stack->indexOf(p), pages);
}
