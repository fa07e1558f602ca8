// The window's card store: when saves happen, what loading makes of the files,
// and the three use-record buttons.
#include "card_window_fixture.h"
#include "ui/app/app_access.h"

#include "engine/normalize/card_cache.h"
#include "ui/common/toolkit.h"
#include "ui/startup/exit_path.h"
#include "ui/workers/thumb_gate.h"
#include "support/test_time.h"
#include "support/running_card.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

// Each test puts JSON files into a CardWindow fixture, starts the window on them and then calls
// the window's methods directly. Time moves when f.timing is advanced, and the writers are waited
// for before files or write counts are checked. Message boxes are answered through global hooks,
// which have to be cleared again because they can point to a test's locals. The use-record tests
// share UsedWindow, which adds a fixed set of cards and shortcuts to the store and the buttons.
QByteArray cards_text(std::initializer_list<Json> cards)
{
    Json a = Json::array();
    for (const Json& c : cards)
        a.push_back(c);
    return QByteArray::fromStdString(json_dump(a, JsonStyle::compact()));
}

// Returns the live record, from the editor if one is built and otherwise from the list entry, so a
// change made through the pointer is what the next save writes. It can be null for an entry whose
// pending data was cleared.
model::CardRecordPtr record_of(CardListItem* item)
{
    return item->editor() ? card_face(item->editor())->face_record() : item->pending_data();
}

// Answers the next confirmation box with the button of that text.
void answer_confirm(const QString& button, bool* shown = nullptr)
{
    // The hook stays set after the first box, so it answers later ones too until it is replaced or
    // cleared. The flag behind shown must live as long as the hook can run.
    detail::confirm_box_hook = [button, shown](QMessageBox& box) {
        if (shown)
            *shown = true;
        // The click is queued so that it arrives once the box runs its event loop. With the box as
        // context, the timer is dropped if the box goes first.
        QTimer::singleShot(0, &box, [&box, button] {
            for (QAbstractButton* b : box.buttons())
                if (b->text() == button)
                    b->click();
        });
    };
}

}  // namespace

// ---- saving -----------------------------------------------------------------

TEST(CardSaving, ABurstOfChangesIsOnePassAfterTheLast)
{
    CardWindow f;
    f.write("halvane_cards.json", cards_text({make_card("a1", "A")}));
    HalvaneApp& w = f.start();
    ASSERT_EQ(f.store->writes_done(), 0);  // every identity was there: loading writes nothing
    const model::CardRecordPtr rec = record_of(f.items()[0]);

    // Each call starts the wait again. The calls come at 0, 500 and 1000 ms and the loop ends at
    // 1500, so 699 more is 2199, and the next millisecond completes 1200 ms after the last call.
    for (const char* name : {"A1", "A2", "A3"}) {
        (*rec)["product"] = name;
        w.save_cards();
        f.timing.advance(500);
    }
    f.timing.advance(699);  // 1199 ms after the third call
    // Waiting before a check for zero matters: a write already started on another thread would
    // otherwise be missed.
    f.store->wait_writers(test_limit(std::chrono::seconds(5)));
    EXPECT_EQ(f.store->writes_done(), 0);
    f.timing.advance(1);
    f.store->wait_writers(test_limit(std::chrono::seconds(5)));
    EXPECT_EQ(f.store->writes_done(), 2);  // the first pass of a run writes both files
    EXPECT_TRUE(f.cards_file().contains("\"A3\""));
    // No further timer may be left over from the first two calls.
    f.timing.advance(5000);
    f.store->wait_writers(test_limit(std::chrono::seconds(5)));
    EXPECT_EQ(f.store->writes_done(), 2);
}

TEST(CardSaving, NothingWhileLoadingOrClosing)
{
    CardWindow f;
    f.write("halvane_cards.json", cards_text({make_card("a1", "A")}));
    HalvaneApp& w = f.start();
    // The two flags are tested one at a time, so each has to block the save by itself.
    AppAccess::state(w).cards.loading = true;
    w.save_cards(true);
    AppAccess::state(w).cards.loading = false;
    AppAccess::state(w).tray.closing = true;
    w.save_cards(true);
    w.save_cards();
    // Far beyond the 1200 ms delay, so a save that had merely been put off would show up here.
    f.timing.advance(5000);
    f.store->wait_writers(test_limit(std::chrono::seconds(5)));
    EXPECT_EQ(f.store->writes_done(), 0);
}

TEST(CardSaving, SavesAskedForWhileTheFirstEditorIsBuiltWriteNothing)
{
    CardWindow f;
    f.write("halvane_cards.json", cards_text({make_card("a1", "A"), make_card("b2", "B")}));
    int asked = 0;
    // Set before start(), because the first editor is built inside it. The hook then asks for an
    // immediate save in the middle of loading.
    f.on_make = [&](const Json&, HalvaneApp* w) {
        ASSERT_TRUE(w);
        w->save_cards(true);
        ++asked;
    };
    f.start();
    EXPECT_EQ(asked, 1);  // one editor, the first card's
    EXPECT_EQ(f.store->writes_done(), 0);
}

TEST(CardSaving, ClosingShortlyAfterAnEditWritesIt)
{
    CardWindow f;
    f.write("halvane_cards.json", cards_text({make_card("a1", "A")}));
    HalvaneApp& w = f.start();
    QCloseEvent quiet;
    w.closeEvent(&quiet);  // nothing waits: nothing is written
    EXPECT_EQ(f.store->writes_done(), 0);

    CardWindow g;
    g.write("halvane_cards.json", cards_text({make_card("a1", "A")}));
    HalvaneApp& v = g.start();
    (*record_of(g.items()[0]))["product"] = "改过的";
    v.save_cards();
    // Well short of the 1200 ms delay, so the save is still waiting when the close arrives and the
    // close itself has to write it.
    g.timing.advance(300);
    QCloseEvent ev;
    v.closeEvent(&ev);
    EXPECT_TRUE(ev.isAccepted());
    EXPECT_EQ(g.store->writers_running(), 0);  // the close waited for the writers
    EXPECT_TRUE(g.cards_file().contains("改过的"));
}

TEST(CardSaving, AQuitWritesASaveAskedForWhileThePromptWasOpen)
{
    CardWindow f;
    f.write("halvane_cards.json", cards_text({make_card("a1", "A")}));
    HalvaneApp& w = f.start();
    w.show();
    HalvaneApp::tray_visible_override = true;
    // Stays -1 if the quit never reaches the end of the process. The hook records the exit code
    // and lets the test go on.
    int ended = -1;
    detail::end_process_hook = [&](int code) { ended = code; };
    // The steps are global, so they are copied here and put back after the close.
    const ExitSteps saved = exit_steps();  // the engine's stores are not this test's
    exit_steps().flush_pending = [] {};
    exit_steps().wait_used_flushed = [](double) { return true; };
    exit_steps().session_end = [] {};
    const model::CardRecordPtr rec = record_of(f.items()[0]);
    HalvaneApp::close_prompt_hook = [&](QMessageBox& box) {
        // Queued, so that the edit and its save request arrive while the box is already open. The
        // click on the Discard button then lets the quit go ahead.
        QTimer::singleShot(0, &box, [&] {
            (*rec)["product"] = "提示框开着时改的";  // an edit that arrives while the box is open
            w.save_cards();
            box.button(QMessageBox::Discard)->click();
        });
    };
    QCloseEvent ev;
    w.closeEvent(&ev);
    // Both hooks capture locals by reference and must not outlive them.
    HalvaneApp::close_prompt_hook = nullptr;
    detail::end_process_hook = nullptr;
    exit_steps() = saved;
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(f.cards_file().contains("提示框开着时改的"));
}

// ---- loading ----------------------------------------------------------------

TEST(CardLoading, NoCardsFile)
{
    CardWindow f;
    // Left in the normalisation as if from earlier cards. The call must accept it, or the check
    // below that starting without cards empties the caches would prove nothing.
    const Json old = Json::array({{{"_v", 6},
                                   {"items", {{"t/a.mp4|1", Json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0})}}},
                                   {"extra", {{"t/a.mp4|1", Json::array({1, true, 2, 1})}}}}});
    ASSERT_EQ(normalize::set_card_caches(old), 1);
    HalvaneApp& w = f.start();
    EXPECT_TRUE(f.items().isEmpty());
    EXPECT_TRUE(AppAccess::state(w).cards.cards_ready);
    EXPECT_TRUE(normalize::card_caches()->empty());
    EXPECT_FALSE(f.log().contains("加载卡片"));
    EXPECT_FALSE(f.log().contains("param_cache"));
}

TEST(CardLoading, MissingIdentitiesAreGivenAndSavedAtOnce)
{
    CardWindow f;
    // This card is given no uid and its track loses its tid. It is the second card, so the new
    // identities have to reach a record that has no editor.
    Json b = make_card("", "B");
    b["tracks"][0].erase("tid");
    f.write("halvane_cards.json", cards_text({make_card("a1", "A"), b, make_card("c3", "C")}));
    HalvaneApp& w = f.start();
    ASSERT_EQ(f.items().size(), 3);
    CardListItem* first = f.items()[0];
    ASSERT_TRUE(first->editor());
    EXPECT_EQ(AppAccess::state(w).list.selected_card.data(), first->editor());
    EXPECT_EQ(f.editors.size(), 1u);
    for (CardListItem* pending : {f.items()[1], f.items()[2]}) {
        EXPECT_FALSE(pending->editor());
        EXPECT_TRUE(pending->pending_data());
    }
    const Json& rb = *f.items()[1]->pending_data();
    const QString uid = str_or(rb, "uid");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(uid).hasMatch()) << uid.toStdString();
    EXPECT_EQ(str_or(rb["tracks"][0], "tid").size(), 32);
    // The mark is down again once the save it called for has been made.
    EXPECT_FALSE(AppAccess::state(w).cards.ids_migrated);
    EXPECT_EQ(f.store->writes_done(), 2);  // both files, once, right after loading
    EXPECT_TRUE(f.cards_file().contains(uid));
}

TEST(CardLoading, RetiredModeChangesInMemoryOnly)
{
    CardWindow f;
    Json a = make_card("a1", "A");
    a["dedup_mode"] = "double";
    Json b = make_card("b2", "B");
    b["dedup_mode"] = "single";
    f.write("halvane_cards.json", cards_text({a, b}));
    HalvaneApp& w = f.start();
    // "double" is turned into "final", while "single" is left as it is. Unlike missing identities,
    // this change does not cause a write of its own.
    EXPECT_EQ(str_or(*record_of(f.items()[0]), "dedup_mode"), "final");
    EXPECT_EQ(str_or(*record_of(f.items()[1]), "dedup_mode"), "single");
    EXPECT_TRUE(f.cards_file().contains("\"double\""));  // until the next save of any kind
    w.save_cards(true);
    f.store->wait_writers(test_limit(std::chrono::seconds(5)));
    EXPECT_FALSE(f.cards_file().contains("\"double\""));
    EXPECT_TRUE(f.cards_file().contains("\"single\""));
}

TEST(CardLoading, AnUnreadableCacheFileIsIgnoredWithOneLine)
{
    CardWindow f;
    Json a = make_card("a1", "A");
    a["param_cache"] = {{"own", 1}};
    f.write("halvane_cards.json", cards_text({a, make_card("b2", "B")}));
    // Valid JSON but a list, so the file is refused for its shape and not for its syntax.
    f.write("param_cache.json", "[1, 2]");
    f.start();
    EXPECT_EQ(f.items().size(), 2);
    EXPECT_EQ(f.log().count("param_cache 读取失败（忽略，下次扫素材会重建）：ValueError('"), 1);
    // The cache the card carries itself is untouched by the refused file.
    EXPECT_EQ((*record_of(f.items()[0]))["param_cache"], Json({{"own", 1}}));
}

TEST(CardLoading, ACardThatFailsIsLoggedAndKeptInTheFile)
{
    CardWindow f;
    // Without a product, yet it must load: a missing name alone is no failure.
    Json nameless = make_card("n0", "");
    nameless.erase("product");
    f.write("halvane_cards.json", cards_text({make_card("a1", "A"), nameless, make_card("c3", "C")}));
    // Throws for the first card, so loading has to go on past a failure at the start of the file.
    f.on_make = [](const Json& rec, HalvaneApp*) {
        if (str_or(rec, "uid") == "a1")
            throw std::runtime_error("no editor");
    };
    HalvaneApp& w = f.start();
    ASSERT_EQ(f.items().size(), 2);  // the other two, entered pending
    // The loop built no editor; the list filter then opened the first card
    // in view, and only that one.
    ASSERT_EQ(f.editors.size(), 1u);
    EXPECT_EQ(f.editor_of(f.items()[0]), f.editors[0].data());
    EXPECT_EQ(AppAccess::state(w).list.selected_card, f.editors[0].data());
    EXPECT_FALSE(f.items()[1]->editor());
    EXPECT_EQ(f.log().count("加载卡片失败（已跳过）：A ⇒ runtime_error: no editor"), 1);

    // The failed card stays in the file: written back after the listed ones.
    w.save_cards(true);
    f.store->wait_writers(test_limit(std::chrono::seconds(5)));
    const Json saved = Json::parse(f.cards_file().toStdString());
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0]["uid"], "n0");
    EXPECT_EQ(saved[1]["uid"], "c3");
    EXPECT_EQ(saved[2]["uid"], "a1");
}

TEST(CardLoading, AFailingCardWithoutProductIsLoggedWithAQuestionMark)
{
    CardWindow f;
    Json a = make_card("a1", "A");
    a.erase("product");
    f.write("halvane_cards.json", cards_text({a}));
    f.on_make = [](const Json&, HalvaneApp*) { throw std::runtime_error("boom"); };
    f.start();
    EXPECT_TRUE(f.log().contains("加载卡片失败（已跳过）：? ⇒ runtime_error: boom"));
}

TEST(CardLoading, AnUnreadableCardsFileIsNeverReplacedByAnEmptyList)
{
    CardWindow f;
    // Cut off in the middle of an object, so it cannot be parsed.
    f.write("halvane_cards.json", "[{\"uid\": \"a1\", ");
    HalvaneApp& w = f.start();
    EXPECT_FALSE(AppAccess::state(w).cards.cards_ready);
    EXPECT_TRUE(QFileInfo::exists(CARDS_FILE() + ".unreadable-20240506-070809"));
    EXPECT_TRUE(f.log().contains("[WARN] 加载卡片 | 卡片文件读不了"));
    // Even an immediate save must leave the file as it is. The window shows no cards at this
    // point, and writing that list would lose what the broken file still holds.
    w.save_cards(true);
    f.store->wait_writers(test_limit(std::chrono::seconds(5)));
    EXPECT_EQ(f.cards_file(), "[{\"uid\": \"a1\", ");
}

TEST(CardLoading, FeedingTheNormalisationTakesMapsOnly)
{
    CardWindow f;
    HalvaneApp& w = f.start();
    auto cache = [](const char* key) {
        return Json{{"_v", 6},
                    {"items", {{key, Json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0})}}},
                    {"extra", {{key, Json::array({1, true, 2, 1})}}}};
    };
    // Just the first record has a usable cache. The others hold null, a list around a cache that
    // would be valid by itself, and a record that is no object at all; they are passed over
    // without an error.
    const Json a = {{"param_cache", cache("t/a.mp4|1")}};
    const Json b = {{"param_cache", nullptr}};
    const Json c = {{"param_cache", Json::array({cache("t/c.mp4|1")})}};
    const Json d = Json::array({1});
    w._feed_norm_cache(std::vector<const Json*>{&a, &b, &c, &d});
    EXPECT_EQ(normalize::card_caches()->size(), 1u);
    // Each call replaces the caches rather than adding to them, so an empty list clears them.
    w._feed_norm_cache(std::vector<const Json*>{});
    EXPECT_TRUE(normalize::card_caches()->empty());
}

// ---- use records -------------------------------------------------------------

namespace {

// Cards A (built) and B (pending), and today's records: some listed by a card,
// some not.
struct UsedWindow {
    CardWindow f;
    HalvaneApp* w = nullptr;
    UsedWindow()
    {
        f.write("halvane_cards.json", cards_text({make_card("a1", "A"), make_card("b2", "B")}));
        w = &f.start();
        // Fill clips count as in use although no card lists them, which keeps their records out of
        // a clean-up.
        AppAccess::state(*w).settings.fill_clips = {"/fill/f1.mp4"};
    }
    // The hook is global and may hold a pointer to a flag in the test that set it.
    ~UsedWindow() { detail::confirm_box_hook = nullptr; }
    mix::UsedStore& used() { return *f.used; }
    // Without uid and tid the use is recorded under no particular card or track.
    void record(const QStringList& paths, const QString& uid = {}, const QString& tid = {})
    {
        used().record_used_batch(paths, true, 50, uid, tid);
    }
    QString notice() { return w->findChild<QLabel*>("lbl_notice")->text(); }
    QPushButton* undo() { return w->findChild<QPushButton*>("btn_undo_all"); }
    QSet<QString> paths() { return used().used_all_paths(); }
};

}  // namespace

TEST(UsedRecords, CleanUpDropsWhatNoCardLists)
{
    UsedWindow u;
    u.w->_clean_stale_used();
    EXPECT_EQ(u.notice(), "没有已用记录可清理");

    // Whether a record is stale depends on its path being listed by some card, not on the card it
    // was recorded under.
    u.record({"/clips/A/t1/c1.mp4", "/clips/B/t1/c2.mp4"}, "a1", "a1-t1");  // B's clip under A's scope
    u.record({"/fill/f1.mp4"});
    u.w->_clean_stale_used();
    EXPECT_EQ(u.notice(), "没有陈旧记录（所有记录都在用）");

    // Switched off by hand, so that finding it enabled later proves the clean-up did it.
    u.undo()->setEnabled(false);
    u.record({"/clips/A/T1/c1.mp4", "/old/gone.mp4"});                   // other case; no card
    u.record({"/old/gone.mp4", "/clips/A/t1\\c2.mp4"}, "b2", "b2-t1");  // twice, other separator
    const int refreshed = u.f.editors[0]->used_refreshes;
    u.w->_clean_stale_used();
    // Three distinct paths go: the one with T1, the one with the backslash, and /old/gone.mp4,
    // which counts once although it was recorded twice. Paths are compared as written, so other
    // case or another separator makes another path.
    EXPECT_EQ(u.notice(), "已清理 3 条陈旧记录（可点撤销恢复这次清掉的部分）");
    EXPECT_EQ(u.paths(), QSet<QString>({"/clips/A/t1/c1.mp4", "/clips/B/t1/c2.mp4", "/fill/f1.mp4"}));
    EXPECT_TRUE(u.undo()->isEnabled());
    EXPECT_EQ(u.f.editors[0]->used_refreshes, refreshed + 1);

    u.w->_undo_all_used();
    // The three that were kept and the three brought back.
    EXPECT_EQ(u.paths().size(), 6);
    EXPECT_EQ(u.notice(), "已恢复全部已用记录（6 个素材有记录）");
}

TEST(UsedRecords, AnEntryWithoutEditorOrRecordListsNothing)
{
    UsedWindow u;
    CardListItem* b = u.f.items()[1];
    // The entry stays in the list, so the clean-up meets a null record and has to go on. Card B
    // then lists no clips, and its path goes as stale while A's stays.
    b->set_pending_data(nullptr);  // its editor was deleted and nothing was kept
    u.record({"/clips/B/t1/c1.mp4", "/clips/A/t1/c1.mp4"});
    u.w->_clean_stale_used();
    EXPECT_EQ(u.paths(), QSet<QString>({"/clips/A/t1/c1.mp4"}));
}

TEST(UsedRecords, ResetAndUndo)
{
    UsedWindow u;
    // Together with the next line, c1 has been used twice and c2 once: two paths, three uses.
    u.record({"/clips/A/t1/c1.mp4", "/clips/A/t1/c2.mp4"}, "a1", "a1-t1");
    u.record({"/clips/A/t1/c1.mp4"}, "a1", "a1-t1");
    u.f.ov_used->save({{"/ov/1.png", Json{{"n", 2}, {"t", 1.0}}}});
    ASSERT_FALSE(u.f.ov_used->load().empty());
    // A marker text: if it is still there after the cancelled reset, no notice was set.
    u.w->findChild<QLabel*>("lbl_notice")->setText("before");
    u.undo()->setEnabled(false);

    bool shown = false;
    answer_confirm("取消", &shown);
    u.w->_reset_all_used();
    EXPECT_TRUE(shown);
    EXPECT_EQ(u.notice(), "before");
    EXPECT_EQ(u.paths().size(), 2);
    EXPECT_FALSE(u.undo()->isEnabled());

    // Confirmed while a card runs: the box first, then the refusal.
    QWidget running;
    AppAccess::run_queue(*u.w).set_running_card(test::card_on(&running));
    shown = false;
    answer_confirm("确定执行", &shown);
    u.w->_reset_all_used();
    EXPECT_TRUE(shown);
    EXPECT_EQ(u.notice(), "⚠ 运行/排队中不能重置或恢复记录，等跑完再操作");
    EXPECT_EQ(u.paths().size(), 2);
    // The run queue must let go of the card before the next reset, which would be refused
    // otherwise.
    AppAccess::run_queue(*u.w).clear_running_card();

    u.f.editors[0]->ov_fails = true;  // one editor's overlay rows fail; the refresh goes on
    u.w->_reset_all_used();
    // The number counts paths, not uses, so it is 2 and not 3.
    EXPECT_EQ(u.notice(), "已重置全部素材次数（2 条）✅ 已出排列保留，可点撤销恢复");
    EXPECT_TRUE(u.paths().isEmpty());
    EXPECT_TRUE(u.f.ov_used->load().empty());
    EXPECT_TRUE(u.undo()->isEnabled());
    EXPECT_EQ(u.f.editors[0]->ov_refreshes, 1);

    u.record({"/clips/A/t1/c1.mp4"}, "a1", "a1-t1");  // a run uses a clip after the reset
    u.w->_undo_all_used();
    EXPECT_EQ(u.notice(), "已恢复全部已用记录（2 个素材有记录）");
    // The undo adds the saved counts to what was recorded since: 2 from before the reset and 1
    // after it make 3.
    EXPECT_EQ(u.used().used_for_scope("a1", "a1-t1")["/clips/A/t1/c1.mp4"]["n"], 3);
    EXPECT_TRUE(u.f.ov_used->load().empty());  // overlay counts are not part of the undo

    u.w->_undo_all_used();  // nothing left to undo: the same notice, the same counts
    EXPECT_EQ(u.notice(), "已恢复全部已用记录（2 个素材有记录）");
    // The first undo used up the snapshot. Adding it again would give 5.
    EXPECT_EQ(u.used().used_for_scope("a1", "a1-t1")["/clips/A/t1/c1.mp4"]["n"], 3);
}

TEST(UsedRecords, ACleanUpAfterAResetIsWhatTheUndoBringsBack)
{
    UsedWindow u;
    u.record({"/clips/A/t1/c1.mp4"}, "a1", "a1-t1");
    answer_confirm("确定执行");
    u.w->_reset_all_used();
    u.record({"/old/gone.mp4", "/clips/A/t1/c2.mp4"});
    // This takes a new snapshot holding just what it drops, in place of the one from the reset.
    // The undo therefore brings back /old/gone.mp4, while c1 from before the reset stays gone.
    u.w->_clean_stale_used();
    EXPECT_EQ(u.paths(), QSet<QString>({"/clips/A/t1/c2.mp4"}));
    u.w->_undo_all_used();
    EXPECT_EQ(u.paths(), QSet<QString>({"/clips/A/t1/c2.mp4", "/old/gone.mp4"}));
}

TEST(UsedRecords, AResetWithNoRecordsLeavesAnEmptySnapshot)
{
    UsedWindow u;
    answer_confirm("确定执行");
    u.w->_reset_all_used();
    EXPECT_EQ(u.notice(), "已重置全部素材次数（0 条）✅ 已出排列保留，可点撤销恢复");
    // An empty snapshot can be undone as well, and restores nothing.
    u.w->_undo_all_used();
    EXPECT_TRUE(u.paths().isEmpty());
}

// The preview's thumbnails wait from a batch's first report to its first
// output or its end, batch after batch; a window that goes lets them go.
TEST(CardThumbnails, WaitForEachBatchsFirstOutput)
{
    CardWindow f;
    HalvaneApp& w = f.start();
    RunQueue& q = AppAccess::run_queue(w);
    const QueuedCardPtr card = test::card_on(nullptr);
    EXPECT_FALSE(thumbs_held());
    // The second round also shows that a finished batch leaves nothing behind: its first status
    // has to hold the thumbnails again.
    for (const bool ends_early : {false, true}) {
        SCOPED_TRACE(ends_early ? "a batch that ends before any output" : "a batch with outputs");
        Q_EMIT q.worker_status(card, QStringLiteral("正在核对素材规格…"));
        EXPECT_TRUE(thumbs_held());
        // Progress 0 of 20 reports no output yet, so the hold stays.
        Q_EMIT q.worker_progress(card, 0, 20);
        EXPECT_TRUE(thumbs_held());
        if (!ends_early) {
            Q_EMIT q.worker_progress(card, 1, 20);
            EXPECT_FALSE(thumbs_held());
            // A later status of the same batch must not start the hold again once an output is
            // there.
            Q_EMIT q.worker_status(card, QStringLiteral("第 2/20 条"));
            EXPECT_FALSE(thumbs_held());
        }
        Q_EMIT q.worker_ended(std::make_shared<WorkerRun>());  // a worker the window does not follow
        EXPECT_FALSE(thumbs_held());
    }
    Q_EMIT q.worker_status(card, QStringLiteral("正在核对素材规格…"));
    EXPECT_TRUE(thumbs_held());
    // Destroys the window in the middle of a hold. The hold is global and would otherwise outlast
    // it; w and q must not be used after this line.
    f.win.reset();
    EXPECT_FALSE(thumbs_held());
}
