// The side card list in the window: entries with and without editors, the
// walk over every record, the filter with its counts, selection and its
// memory, overtaken selections, the preview refresh, adding, moving,
// removing and deleting cards, and moving cards between blocks.
#include "ui/app/list_support.h"
#include "ui/app/app_access.h"
#include "ui/app/page_fakes.h"
#include "support/running_card.h"

#include "common/values.h"
#include "session/card_store.h"
#include "ui/common/theme.h"
#include "ui/panels/result_grid_panel.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMap>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace ovx;
using namespace ovx::test;

namespace {

class FakeNormPage : public QuietNormPage {
public:
    using QuietNormPage::QuietNormPage;
    QList<QStringList> dropped;
    int drop_paths(const QStringList& paths) override
    {
        dropped << paths;
        return 0;
    }
};

QStackedWidget* stack(WindowFixture& f)
{
    return f.find<QStackedWidget>("detail_stack");
}

// The entries in the order the side list lays out their rows.
QList<CardListItem*> laid_out(WindowFixture& f)
{
    auto* view = f.win->findChild<CardListView*>();
    QMap<int, CardListItem*> rows;
    for (CardListItem* it : AppAccess::state(*f.win).list.items)
        if (const int r = view->row_of(it); r >= 0)
            rows.insert(r, it);
    EXPECT_EQ(rows.size(), view->row_count());
    return rows.values();
}

// The entries of `items` the filter shows, in their order.
QList<CardListItem*> shown_of(const QList<CardListItem*>& items)
{
    QList<CardListItem*> out;
    for (CardListItem* it : items)
        if (it->shown())
            out << it;
    return out;
}

}  // namespace

TEST(CardList, AppendedCardGetsItsEditorPageAndSelection)
{
    WindowFixture f(R"({"card_groups": {"mix": ["A"], "final": []}})");
    auto& st = AppAccess::state(*f.win);
    const CardPtr a = card("a");
    CardListItem* it = f.win->_append_card(a);
    EXPECT_EQ((*a)["uid"].get<std::string>().size(), 32u);
    EXPECT_EQ((*a)["tracks"][0]["tid"].get<std::string>().size(), 32u);
    EXPECT_FALSE(a->contains("groups"));  // the all view adds no group
    ASSERT_TRUE(it->editor());
    EXPECT_EQ(editors::record(it->editor()), a);  // the very map, no copy
    EXPECT_EQ(it->data(), a);
    EXPECT_FALSE(it->pending_data());
    EXPECT_EQ(it->host(), f.win->entry_host());
    EXPECT_EQ(st.cards.card_widgets.size(), 1);
    auto* page = qobject_cast<QScrollArea*>(editors::scroll(it->editor()));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->widgetResizable());
    EXPECT_EQ(page->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(page->styleSheet(), "QScrollArea { background: " + th("frame_bg") + "; border: none; }");
    EXPECT_EQ(stack(f)->currentWidget(), page);
    EXPECT_EQ(st.list.selected_card, it->editor());
    EXPECT_TRUE(it->selected());
    EXPECT_GT(it->last_selected_at(), 0.0);
    EXPECT_EQ(st.list.visible_items, QList<CardListItem*>({it}));
    EXPECT_EQ(laid_out(f), QList<CardListItem*>({it}));

    // In a group view a card without groups joins the group; one with groups
    // keeps them.
    f.win->_switch_group("A");
    const CardPtr b = card("b"), c = card("c", "direct", {"X"});
    f.win->_append_card(b);
    f.win->_append_card(c);
    EXPECT_EQ((*b)["groups"], Json::array({"A"}));
    EXPECT_EQ((*c)["groups"], Json::array({"X"}));
    ASSERT_EQ(st.list.items.size(), 3);  // appended at the bottom
    EXPECT_EQ(st.list.items[2]->data(), c);
    EXPECT_EQ(laid_out(f), QList<CardListItem*>({st.list.items[1]}));  // the group view shows b alone
    QLayout* lay = f.find("list_host")->layout();
    EXPECT_TRUE(lay->itemAt(lay->count() - 1)->spacerItem());  // the rows stand above the stretch
}

TEST(CardList, PendingCardsBuildNothingUntilSelected)
{
    WindowFixture f;
    auto& st = AppAccess::state(*f.win);
    const CardPtr p = card("p");
    (*p)["enabled"] = false;
    CardListItem* it = f.win->_pend_card(p);
    EXPECT_FALSE(it->editor());
    EXPECT_EQ(it->pending_data(), p);
    EXPECT_EQ(entry_face(*f.win, it)->lbl_name->styleSheet(), "color: #999; font-size: 13px; font-weight: 500;");
    EXPECT_EQ(stack(f)->count(), 1);  // the empty page only
    EXPECT_TRUE(st.cards.card_widgets.isEmpty());
    EXPECT_FALSE(st.list.selected_card);
    EXPECT_EQ((*p)["uid"].get<std::string>().size(), 32u);

    // The first selection builds the editor on the same record, which the
    // entry keeps.
    f.win->_select_card(it, false);
    ASSERT_TRUE(it->editor());
    EXPECT_EQ(editors::record(it->editor()), p);
    EXPECT_EQ(it->pending_data(), p);
    EXPECT_EQ(st.list.selected_card, it->editor());
    EXPECT_EQ(stack(f)->currentWidget(), editors::scroll(it->editor()));
}

TEST(CardList, EveryRecordOnceEditorsFirst)
{
    WindowFixture f;
    QList<CardPtr> pend{card("p0"), card("p1"), card("p2")};
    QList<CardListItem*> items;
    for (const CardPtr& p : pend)
        items << f.win->_pend_card(p);
    const CardPtr b0 = card("b0"), b1 = card("b1");
    f.win->_append_card(b0);
    f.win->_append_card(b1);
    f.win->_select_card(items[0], false);  // built now, its entry still holds its record
    std::vector<CardPtr> all = f.win->_each_card_data();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], b0);
    EXPECT_EQ(all[1], b1);
    EXPECT_EQ(all[2], pend[0]);
    EXPECT_EQ(all[3], pend[1]);
    EXPECT_EQ(all[4], pend[2]);
    // Two equal maps are two records.
    f.win->_pend_card(std::make_shared<Json>(*pend[1]));
    EXPECT_EQ(f.win->_each_card_data().size(), 6u);
}

TEST(CardList, FilterShowsTheViewAndCountsTheGroupView)
{
    WindowFixture f(R"({"card_groups": {"mix": ["A"], "final": ["F"]}})");
    auto& st = AppAccess::state(*f.win);
    QList<CardListItem*> it;
    it << f.win->_pend_card(card("d1")) << f.win->_pend_card(card("d2")) << f.win->_pend_card(card("d3"))
       << f.win->_pend_card(card("q1", "qing")) << f.win->_pend_card(card("q2", "qing"))
       << f.win->_pend_card(card("ina", "direct", {"A"}))          // in a group of the block
       << f.win->_pend_card(card("gone", "direct", {"deleted"}))   // its group no longer exists
       << f.win->_pend_card(card("fin", "final", {"A"}));          // A is no group of the final block
    it[1]->set_cached_status(QStringLiteral("✅ 完成"));  // it[0] gets its editor: its own status counts
    it[3]->set_cached_status(QStringLiteral("失败"));
    it[4]->set_running(true);
    f.win->_apply_mode_filter();
    auto caption = [&](const char* name) { return f.find<QPushButton>(name)->text(); };
    EXPECT_EQ(st.list.visible_items, QList<CardListItem*>({it[0], it[1], it[2], it[3], it[4], it[6]}));
    EXPECT_EQ(caption("mode_btn_all"), "全部 6");
    EXPECT_EQ(caption("mode_btn_direct"), "直出 4");
    EXPECT_EQ(caption("mode_btn_qing"), "清水 2");
    EXPECT_EQ(f.find<QLabel>("lbl_stats")->text(), "完成 1 · 运行 1 · 失败 1 · 待跑 3");
    EXPECT_FALSE(it[5]->shown());
    EXPECT_FALSE(it[7]->shown());

    // The mode filter narrows the view, not the counts or the line; the
    // selected card left the view, so the first shown is selected.
    f.win->_select_card(it[4], false);
    const int before = f.win->findChildren<QObject*>().size();
    f.win->_switch_mode("direct");
    EXPECT_EQ(f.win->findChildren<QObject*>().size(), before);  // a pass builds no widget
    EXPECT_EQ(st.list.visible_items, QList<CardListItem*>({it[0], it[1], it[2], it[6]}));
    EXPECT_EQ(caption("mode_btn_qing"), "清水 2");
    EXPECT_EQ(f.find<QLabel>("lbl_stats")->text(), "完成 1 · 运行 1 · 失败 1 · 待跑 3");
    EXPECT_EQ(st.list.selected_card, it[0]->editor());
    EXPECT_EQ(f.find<QPushButton>("btn_run_all")->text(), "▶ 运行本区（直出）");

    // The selected card stays while it is shown: no new selection.
    f.win->_select_card(it[2], false);
    const quint64 token = st.list.selection_request;
    f.win->_apply_mode_filter();
    EXPECT_EQ(st.list.selection_request, token);
    EXPECT_EQ(st.list.selected_card, it[2]->editor());

    // The final block: its final cards in no final group; no mode button checked.
    f.win->_switch_block("final");
    EXPECT_EQ(st.list.visible_items, QList<CardListItem*>({it[7]}));
    EXPECT_EQ(f.find<QPushButton>("btn_run_all")->text(), "▶ 运行本区（去重）");
    for (const char* b : {"mode_btn_all", "mode_btn_direct", "mode_btn_qing"})
        EXPECT_FALSE(f.find<QPushButton>(b)->isChecked()) << b;
    EXPECT_EQ(f.find<QLabel>("lbl_stats")->text(), "完成 0 · 运行 0 · 失败 0 · 待跑 1");
}

TEST(CardList, EmptyViewShowsTheHintAndTheEmptyPage)
{
    WindowFixture f;
    CardListItem* q = f.win->_append_card(card("q", "qing"));
    EXPECT_EQ(AppAccess::state(*f.win).list.selected_card, q->editor());
    f.win->_switch_mode("direct");
    EXPECT_TRUE(AppAccess::state(*f.win).list.visible_items.isEmpty());
    EXPECT_FALSE(f.find("lbl_list_empty")->isHidden());
    EXPECT_EQ(stack(f)->currentWidget(), f.find("_empty_detail"));
    EXPECT_FALSE(AppAccess::state(*f.win).list.selected_card);
    EXPECT_EQ(f.find<QPushButton>("mode_btn_direct")->text(), "直出");
    EXPECT_EQ(f.find<QPushButton>("mode_btn_all")->text(), "全部 1");
}

TEST(CardList, SelectionIsRememberedPerBlockAndGroup)
{
    WindowFixture f(R"({"card_groups": {"mix": ["A"], "final": []}})");
    auto& st = AppAccess::state(*f.win);
    CardListItem* x = f.win->_pend_card(card("x"));
    CardListItem* x2 = f.win->_pend_card(card("x2"));
    CardListItem* y = f.win->_pend_card(card("y", "direct", {"A"}));
    CardListItem* y2 = f.win->_pend_card(card("y2", "direct", {"A"}));
    f.win->_apply_mode_filter();
    f.win->_select_card(x2);
    f.win->_switch_group("A");
    EXPECT_EQ(st.list.selected_card, y->editor());  // the first of the group view
    f.win->_select_card(y2);
    f.win->_switch_group("");
    EXPECT_EQ(st.list.selected_card, x2->editor());  // brought back, not the first
    const QPair<QString, QString> all{"mix", ""}, in_a{"mix", "A"};
    EXPECT_EQ(st.list.sel_mem.value(all), x2);
    EXPECT_EQ(st.list.sel_mem.value(in_a), y2);
    f.win->_switch_group("A");
    EXPECT_EQ(st.list.selected_card, y2->editor());

    // A remembered entry that the filter hides is kept; one removed is forgotten.
    EXPECT_EQ(f.win->_remembered_item({y, y2}), y2);
    EXPECT_EQ(f.win->_remembered_item({y}), nullptr);
    EXPECT_EQ(st.list.sel_mem.value(in_a), y2);
    CardListItem* gone = f.win->_pend_card(card("gone", "direct", {"A"}));
    st.list.sel_mem.insert(in_a, gone);
    f.win->remove_pending(gone);
    EXPECT_EQ(f.win->_remembered_item({y, y2}), nullptr);
    EXPECT_FALSE(st.list.sel_mem.contains(in_a));
    (void)x;
}

TEST(CardList, NewerPressDuringTheOpeningPageWins)
{
    WindowFixture f;
    auto& st = AppAccess::state(*f.win);
    CardListItem* a = f.win->_pend_card(card("甲"));
    CardListItem* b = f.win->_pend_card(card("乙"));
    CardListItem* c = f.win->_append_card(card("丙"));
    QString opening_while_b;
    QTimer::singleShot(0, f.win.get(), [&] {
        f.win->_select_card(b);
        opening_while_b = f.win->findChild<QLabel*>("_opening_lbl")->text();
    });
    f.win->_select_card(a);
    EXPECT_FALSE(a->editor());  // the older press gave up without building
    ASSERT_TRUE(b->editor());
    EXPECT_EQ(st.list.selected_card, b->editor());
    EXPECT_TRUE(b->selected());
    EXPECT_FALSE(c->selected());
    EXPECT_EQ(f.win->findChild<QLabel*>("_opening_lbl")->text(), "正在打开「乙」…");
    (void)opening_while_b;

    // A group change meanwhile makes the opening give up too.
    QTimer::singleShot(0, f.win.get(), [&] { f.win->_invalidate_card_selection(); });
    f.win->_select_card(a);
    EXPECT_FALSE(a->editor());
    EXPECT_EQ(st.list.selected_card, b->editor());

    // A record without a product opens as "正在打开…".
    CardListItem* n = f.win->_pend_card(std::make_shared<Json>(Json::parse(R"({"product": ""})")));
    QString shown;
    QTimer::singleShot(0, f.win.get(), [&] { shown = f.win->findChild<QLabel*>("_opening_lbl")->text(); });
    f.win->_select_card(n);
    EXPECT_EQ(shown, "正在打开…");
}

TEST(CardList, EntryRemovedWhileItOpensSelectsNothing)
{
    WindowFixture f;
    auto& st = AppAccess::state(*f.win);
    CardListItem* keep = f.win->_append_card(card("keep"));
    CardListItem* gone = f.win->_pend_card(card("gone"));
    QPointer<CardListItem> watch(gone);
    // The press that selects the entry processes events; meanwhile the entry
    // is removed and destroyed. Neither the selection nor the press touches
    // it afterwards.
    bool destroyed_inside = false;
    QTimer::singleShot(0, f.win.get(), [&] {
        f.win->remove_pending(gone);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        destroyed_inside = watch.isNull();
    });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(entry_face(*f.win, gone), &press);
    spin(20);
    EXPECT_TRUE(destroyed_inside);
    EXPECT_FALSE(watch);
    EXPECT_EQ(st.list.items, QList<CardListItem*>({keep}));
    EXPECT_EQ(st.list.selected_card, keep->editor());
    EXPECT_EQ(st.cards.card_widgets.size(), 1);
}

TEST(CardList, AnyButtonSelects)
{
    WindowFixture f;
    CardListItem* a = f.win->_pend_card(card("a"));
    CardListItem* b = f.win->_pend_card(card("b"));
    f.win->_apply_mode_filter();
    for (auto [btn, it] : {std::pair{Qt::RightButton, b}, std::pair{Qt::MiddleButton, a}}) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), btn, btn, Qt::NoModifier);
        QApplication::sendEvent(entry_face(*f.win, it), &press);
        EXPECT_EQ(AppAccess::state(*f.win).list.selected_card, it->editor());
    }
}

TEST(CardList, PreviewRefreshesOnlyTheCardStillSelected)
{
    // The real grid, on frame workers that make nothing.
    ResultGridPanel* panel = nullptr;
    WindowFixture f({}, [&] {
        HalvaneApp::seams.result_panel = [&](QWidget* parent) {
            GridWorkers none;
            none.start_thumbs = [](const QStringList&, int, QObject*, GridWorkers::ThumbOk) {
                return std::function<bool()>([] { return false; });
            };
            none.start_big = [](const QString&, int, bool, QObject*, GridWorkers::BigDone) {};
            return panel = new ResultGridPanel(parent, {}, none);
        };
    });
    ASSERT_TRUE(panel);
    CardListItem* a = f.win->_pend_card(card("a"));
    CardListItem* b = f.win->_pend_card(card("b"));
    f.win->_select_card(a);
    f.win->_select_card(b);
    // An editor's own change hook may show its card at once; the list's
    // refresh 600 ms after a selection goes only to the card still selected,
    // so a card left behind never comes back once the next one is shown.
    PreviewCard* const want = dynamic_cast<PreviewCard*>(b->editor());
    ASSERT_TRUE(want);
    bool b_shown = false;
    QList<PreviewCard*> after_b;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        PreviewCard* c = panel->shown_card();
        b_shown = b_shown || c == want;
        if (b_shown && !after_b.contains(c))
            after_b << c;
    }
    EXPECT_EQ(after_b, QList<PreviewCard*>({want}));
    EXPECT_EQ(panel->requested_card(), want);
}

TEST(CardList, AddingACardFromAFolder)
{
    WindowFixture f(R"({"output_root": "/out", "card_groups": {"mix": ["G"], "final": []}})");
    auto& st = AppAccess::state(*f.win);
    TempDir media;
    media.write("口红/开头/1.mp4", "x");
    media.write("口红/开头/2.mp4", "x");
    media.write("口红/展示/1.mp4", "x");
    media.write("空/readme.txt", "x");
    QString chosen;
    HalvaneApp::seams.choose_card_dir = [&](QWidget*, const QString& caption) {
        EXPECT_EQ(caption, "选择产品素材文件夹（一个文件夹 = 一个产品）");
        return chosen;
    };
    Dialogs dialogs;
    dialogs.install([&](QDialog& d) { return click(d, "取消"); });

    chosen.clear();  // cancelled
    f.win->add_card();
    EXPECT_TRUE(st.list.items.isEmpty());
    EXPECT_TRUE(dialogs.titles.isEmpty());

    chosen = media.file("空");
    dialogs.install([&](QDialog& d) { return click(d, "OK"); });
    f.win->add_card();
    EXPECT_EQ(dialogs.titles, QStringList({"提示"}));
    EXPECT_EQ(dialogs.texts.last(), "「空」没有找到可用的视频素材\n\n请选择含视频的产品文件夹（视频直接放里面，或按段分子目录）。");
    EXPECT_TRUE(st.list.items.isEmpty());

    chosen = media.file("口红");
    f.win->_switch_group("G");
    f.win->add_card();
    ASSERT_EQ(st.list.items.size(), 1);
    const CardPtr rec = f.win->_src_data_of(st.list.items[0]);
    EXPECT_EQ((*rec)["product"], "口红");
    EXPECT_EQ((*rec)["src_dir"], u8(chosen));
    EXPECT_EQ((*rec)["out_dir"], "");  // the group has no folder: no root, no fallback
    EXPECT_EQ((*rec)["groups"], Json::array({"G"}));
    EXPECT_EQ(notice(f), "已添加工作流：口红（2 段轨道：展示(1) / 开头(2)）");
    EXPECT_TRUE(st.cards.save_timer && st.cards.save_timer->active());

    // The same folder again, or one inside it: the overlap question names the
    // card; "取消" adds nothing, "仍然添加" adds it all the same.
    dialogs.install([&](QDialog& d) { return click(d, "取消"); });
    chosen = media.file("口红/开头");
    f.win->add_card();
    EXPECT_EQ(dialogs.titles.last(), "素材目录重复");
    EXPECT_EQ(dialogs.texts.last(), "素材目录与已有工作流「口红」重复/包含：\n" + chosen + "\n（已有：" +
                                        media.file("口红") +
                                        "）\n\n共用素材会共享已用记录，次数制下两张卡会互相消耗素材，不建议添加。");
    EXPECT_EQ(st.list.items.size(), 1);
    dialogs.install([&](QDialog& d) { return click(d, "仍然添加"); });
    f.win->_switch_group("");
    f.win->add_card();
    EXPECT_EQ(st.list.items.size(), 2);
    EXPECT_FALSE(f.win->_src_data_of(st.list.items[1])->contains("groups"));  // the all view: no group
    EXPECT_EQ((*f.win->_src_data_of(st.list.items[1]))["out_dir"], "/out");
}

TEST(CardList, FindingOverlappingFoldersReadsEveryEntry)
{
    WindowFixture f;
    const CardPtr hidden = card("hidden", "final");
    (*hidden)["src_dir"] = "/m/素材/a";
    f.win->_pend_card(hidden);
    const CardPtr empty = card("e");
    (*empty)["src_dir"] = "";
    f.win->_pend_card(empty);
    EXPECT_EQ(f.win->_find_card_dup("/m/素材/a/b"), hidden);  // a card of the other block counts
    EXPECT_EQ(f.win->_find_card_dup("/m/素材"), hidden);
    EXPECT_EQ(f.win->_find_card_dup("/m/素材/ab"), nullptr);
    EXPECT_TRUE(f.win->_card_dup("/"));
    EXPECT_FALSE(f.win->_card_dup("/n"));
}

TEST(CardList, MovingACardInTheList)
{
    WindowFixture f;
    auto& st = AppAccess::state(*f.win);
    QList<CardListItem*> it;
    for (int i = 0; i < 7; ++i)
        it << f.win->_pend_card(card(QStringLiteral("c%1").arg(i), i == 1 ? "final" : "direct"));
    f.win->_apply_mode_filter();
    QWidget* selected = st.list.selected_card;
    const int flushes = st.cards.flush_calls;

    f.win->_move_list_item(it[2], 0);
    EXPECT_EQ(notice(f), "已挪到第 1 张（共 7 张）");
    EXPECT_EQ(st.list.items, QList<CardListItem*>({it[2], it[0], it[1], it[3], it[4], it[5], it[6]}));
    EXPECT_EQ(laid_out(f), shown_of(st.list.items));
    EXPECT_FALSE(it[1]->shown());  // a hidden card stays hidden
    EXPECT_EQ(st.list.selected_card, selected);
    EXPECT_TRUE(st.cards.save_timer->active());
    EXPECT_EQ(st.cards.flush_calls, flushes);  // the save is the debounced one

    f.win->_move_list_item(it[1], 99);
    EXPECT_EQ(st.list.items.last(), it[1]);
    EXPECT_EQ(notice(f), "已挪到第 7 张（共 7 张）");
    f.win->_set_notice("unchanged");
    f.win->_move_list_item(it[2], -1);  // the first up: nothing
    f.win->_move_list_item(it[1], 7);   // the last down: nothing
    CardListItem stray(card("x"));
    f.win->_move_list_item(&stray, 0);
    EXPECT_EQ(notice(f), "unchanged");
    EXPECT_EQ(laid_out(f), shown_of(st.list.items));
}

TEST(CardList, RemovalIsRefusedWhileACardRunsOrWaits)
{
    WindowFixture f;
    auto& st = AppAccess::state(*f.win);
    CardListItem* a = f.win->_append_card(card("甲"));
    CardListItem* b = f.win->_append_card(std::make_shared<Json>(Json::parse(R"({"dedup_mode": "direct"})")));
    Dialogs dialogs;
    dialogs.install([&](QDialog& d) { return click(d, "删除"); });

    st.run.queue.set_running_card(test::card_on(a->editor()));
    f.win->remove_card(a->editor());
    EXPECT_EQ(notice(f), "⚠ 运行中/排队中不能删卡——先停止或等它完成");
    EXPECT_TRUE(ui_log_text().contains("remove_card: 拒绝删除运行中/排队中的卡 甲\n"));
    st.run.queue.clear_running_card();
    b->set_batch_locked(true);
    f.win->remove_card(b->editor());
    EXPECT_TRUE(ui_log_text().contains("remove_card: 拒绝删除运行中/排队中的卡 ?\n"));  // no product key
    EXPECT_EQ(st.list.items.size(), 2);
    EXPECT_TRUE(dialogs.titles.isEmpty());
    // The ✕ of a locked entry does nothing either.
    b->_delete_item();
    EXPECT_TRUE(dialogs.titles.isEmpty());
}

TEST(CardList, RemovalAsksAndTearsTheCardDown)
{
    WindowFixture f;
    auto& st = AppAccess::state(*f.win);
    CardListItem* a = f.win->_append_card(card("甲"));
    CardListItem* b = f.win->_append_card(card(""));
    Dialogs dialogs;
    QMessageBox* seen = nullptr;
    dialogs.install([&](QDialog& d) {
        seen = qobject_cast<QMessageBox*>(&d);
        d.reject();  // Esc or the close button
        return 0;
    });
    f.win->_set_notice("before");
    f.win->remove_card(b->editor());
    EXPECT_EQ(dialogs.titles, QStringList({"删除卡片"}));
    EXPECT_EQ(dialogs.texts, QStringList({"确定删除卡片「未命名卡片」？"}));
    EXPECT_EQ(st.list.items.size(), 2);

    dialogs.install([&](QDialog& d) {
        seen = qobject_cast<QMessageBox*>(&d);
        EXPECT_EQ(seen->informativeText(),
                  "会连同该卡的素材轨、模式参数、素材目录设置一起删除，无法恢复。\n（输出目录里已生成的成片文件不受影响）");
        EXPECT_EQ(seen->defaultButton()->text(), "取消");
        return click(d, "删除");
    });
    QPointer<QWidget> editor = b->editor();
    QPointer<QWidget> page = editors::scroll(b->editor());
    f.win->_watch_snapshot();  // the editor gets its watch id
    const quint64 wid = editor->property("ovx_watch_id").value<quint64>();
    {
        std::lock_guard lk(st.scan.shared->sig_mu);
        st.scan.shared->dir_sig[wid] = FolderSig{1, 2, 3};
    }
    f.win->remove_card(b->editor());
    EXPECT_EQ(st.list.items, QList<CardListItem*>({a}));
    EXPECT_EQ(st.cards.card_widgets.size(), 1);
    EXPECT_EQ(stack(f)->indexOf(page), -1);
    {
        std::lock_guard lk(st.scan.shared->sig_mu);
        EXPECT_EQ(st.scan.shared->dir_sig.count(wid), 0u);
    }
    EXPECT_TRUE(editor->isHidden());
    EXPECT_TRUE(editor->signalsBlocked());
    EXPECT_EQ(notice(f), "before");  // asked: no notice afterwards
    EXPECT_EQ(st.list.selected_card, a->editor());  // the filter selects what is left
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editor);

    // Without asking: the notice says so; the last card leaves the empty page.
    f.win->remove_card(a->editor(), false);
    EXPECT_EQ(notice(f), "已删除卡片「甲」（它不属于其他组，已彻底删除）");
    EXPECT_FALSE(st.list.selected_card);
    EXPECT_EQ(stack(f)->currentWidget(), f.find("_empty_detail"));
    EXPECT_EQ(dialogs.titles.size(), 2);
}

TEST(CardList, RemovalDropsTheFolderRowsNoOtherCardUses)
{
    FakeNormPage* norm = nullptr;
    WindowFixture f({}, [&] {
        HalvaneApp::seams.norm_page = [&](QWidget* parent) { return norm = new FakeNormPage(parent); };
    });
    ASSERT_TRUE(norm);
    CardListItem* gone = f.win->_append_card(card("x", "direct", {}, {"/m/a/1.mp4", "/m/b/1.mp4", "/m/B/2.mp4", "/m/c/../a/3.mp4"}));
    f.win->_pend_card(card("y", "direct", {}, {"/m/b/9.mp4"}));  // without an editor, still a user
    CardListItem* bare = f.win->_append_card(card("z", "direct", {}, {"bare.mp4"}));
    f.win->remove_card(gone->editor(), false);
    ASSERT_EQ(norm->dropped.size(), 1);
    EXPECT_EQ(norm->dropped[0], QStringList({"/m/B", "/m/a"}));
    f.win->remove_card(bare->editor(), false);
    EXPECT_EQ(norm->dropped.size(), 1);  // bare names name no folder: no call
}

TEST(CardList, DeleteButtonFollowsTheGroupShown)
{
    WindowFixture f(R"({"card_groups": {"mix": ["A", "B"], "final": []}})");
    auto& st = AppAccess::state(*f.win);
    // The built card comes first: the group view selects it, so the others
    // stay without editors.
    CardListItem* built = f.win->_append_card(card("built", "direct", {"A"}));
    CardListItem* both = f.win->_pend_card(card("both", "direct", {"A", "B"}));
    CardListItem* only = f.win->_pend_card(card("only", "direct", {"A"}));
    CardListItem* other = f.win->_pend_card(card("other", "direct", {"B"}));
    CardListItem* loose = f.win->_pend_card(card("loose"));
    CardListItem* loose_built = f.win->_append_card(card("loose2"));
    Dialogs dialogs;
    dialogs.install([&](QDialog& d) { return click(d, "取消"); });
    f.win->_switch_group("A");
    ASSERT_EQ(st.list.selected_card, built->editor());

    both->_delete_item();
    EXPECT_EQ((*both->pending_data())["groups"], Json::array({"B"}));
    EXPECT_EQ(notice(f), "已从分组「A」移出（还在其他组）");
    EXPECT_FALSE(both->shown());

    only->_delete_item();
    EXPECT_EQ(notice(f), "已删除卡片「only」");
    EXPECT_FALSE(st.list.items.contains(only));

    built->_delete_item();  // only in A, with an editor: no question
    EXPECT_FALSE(st.list.items.contains(built));
    other->_delete_item();  // not in A: nothing
    EXPECT_TRUE(st.list.items.contains(other));
    EXPECT_TRUE(dialogs.titles.isEmpty());

    // The all view asks first, with or without a built editor.
    f.win->_switch_group("");
    loose->_delete_item();
    loose_built->_delete_item();
    EXPECT_EQ(dialogs.titles, QStringList({"删除卡片", "删除卡片"}));
    EXPECT_EQ(dialogs.texts[0], "确定删除卡片「loose」？");
    EXPECT_TRUE(st.list.items.contains(loose));
    EXPECT_TRUE(st.list.items.contains(loose_built));
    dialogs.install([&](QDialog& d) { return click(d, "删除"); });
    loose->_delete_item();
    loose_built->_delete_item();
    EXPECT_FALSE(st.list.items.contains(loose));
    EXPECT_FALSE(st.list.items.contains(loose_built));
}

TEST(CardList, MovingCardsBetweenBlocks)
{
    WindowFixture f;
    auto& st = AppAccess::state(*f.win);
    CardListItem* q = f.win->_append_card(card("q", "qing"));
    f.win->_append_card(card("r"));  // selected, and stays in view
    CardListItem* p = f.win->_pend_card(card("p"));
    // The mode each card has in the cards file (no event loop runs here, so
    // only a save made at once can have reached it).
    auto filed = [](const char* product) -> std::string {
        card_store().wait_writers(std::chrono::seconds(5));
        const Json cards = Json::parse(read_all(CARDS_FILE()).toStdString(), nullptr, false);
        if (cards.is_array())
            for (const Json& c : cards)
                if (c.value("product", "") == product)
                    return c.value("dedup_mode", "");
        return "(not filed)";
    };
    const int requests = st.cards.save_requests;

    q->set_batch_locked(true);
    f.win->_set_notice("");
    f.win->_move_card_to_block(q, "final");
    EXPECT_EQ((*editors::record(q->editor()))["dedup_mode"], "qing");
    EXPECT_EQ(st.cards.save_requests, requests);  // nothing saved
    EXPECT_EQ(notice(f), "");
    q->set_batch_locked(false);

    f.win->_move_card_to_block(q, "final");
    EXPECT_EQ((*editors::record(q->editor()))["dedup_mode"], "final");
    EXPECT_EQ(editors::mode_combo(q->editor())->currentIndex(), 1);
    EXPECT_EQ(q->accent(), "#BA7517");  // the entry took the new accent
    EXPECT_EQ(q->mode_tag(), "去重");
    EXPECT_EQ(notice(f), "已移到「去重」版块");
    EXPECT_EQ(filed("q"), "final");  // saved at once
    EXPECT_FALSE(q->shown());        // it left the block shown
    f.win->_move_card_to_block(q, "mix");
    EXPECT_EQ((*editors::record(q->editor()))["dedup_mode"], "direct");  // back as direct, not qing
    EXPECT_EQ(notice(f), "已移回「混剪工作台」");
    EXPECT_EQ(filed("q"), "direct");
    const int before = st.cards.save_requests;
    f.win->_move_card_to_block(q, "mix");  // already direct: written directly, saved again
    EXPECT_EQ(st.cards.save_requests, before + 1);
    EXPECT_EQ(filed("q"), "direct");

    f.win->_move_card_to_block(p, "final");
    EXPECT_EQ((*p->pending_data())["dedup_mode"], "final");
    EXPECT_FALSE(p->editor());  // no editor built for it
    EXPECT_EQ(p->accent(), "#BA7517");
    EXPECT_EQ(filed("p"), "final");
}

TEST(CardList, BlockScopeSwitchesTheEffectAreaOncePerBlock)
{
    WindowFixture f;
    auto& st = AppAccess::state(*f.win);
    CardListItem* it = f.win->_append_card(card("f", "final"));
    QWidget* w = it->editor();
    const int base = st.list.scope_switches;
    f.win->_switch_block("final");  // the selected editor, heavy
    EXPECT_EQ(st.list.scope_switches, base + 1);
    EXPECT_TRUE(editors::mode_combo(w)->isHidden());
    f.win->_apply_block_scope(w, true);
    EXPECT_EQ(st.list.scope_switches, base + 1);  // already scoped: nothing
    f.win->_apply_block_scope(w, false);
    EXPECT_FALSE(w->property("_scope_applied").isValid());
    f.win->_apply_block_scope(w, true);
    EXPECT_EQ(st.list.scope_switches, base + 2);
    EXPECT_EQ(w->property("_scope_applied").toString(), "final");
    f.win->_switch_block("video");
    f.win->_apply_block_scope(w, true);
    EXPECT_TRUE(editors::mode_combo(w)->isHidden());
    EXPECT_EQ(w->property("_scope_applied").toString(), "video");
    f.win->_switch_block("mix");
    EXPECT_FALSE(editors::mode_combo(w)->isHidden());
}
