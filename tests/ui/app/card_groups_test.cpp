// Card groups in the window: the store in the settings file, the button row
// and its menu, switching with its log line, creating, renaming (the group
// keeps its folders), deleting (only removed cards count), output folders,
// a card's membership, and copies of a card into a group.
#include "ui/app/list_support.h"
#include "ui/app/app_access.h"

#include "common/values.h"
#include "ui/common/theme.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>

using namespace ovx;
using namespace ovx::test;

namespace {

// The group row's buttons, left to right.
QList<QPushButton*> row(WindowFixture& f)
{
    // Read from the layout at each call, so a test gets the buttons of the present row and needs
    // to keep no pointer across a rebuild. Items that are not push buttons, such as a stretch, are
    // skipped.
    QList<QPushButton*> out;
    QLayout* lay = f.find("_group_row_host")->layout();
    for (int i = 0; i < lay->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(lay->itemAt(i)->widget()))
            out << b;
    return out;
}

QStringList labels(WindowFixture& f)
{
    // A star marks a checked button, so one comparison covers order, shortened text and check
    // marks: 全部 checked and 甲 not checked give "全部*", "甲".
    QStringList t;
    for (QPushButton* b : row(f))
        t << b->text() + (b->isChecked() ? "*" : "");
    return t;
}

Json settings_file(WindowFixture& f)
{
    // Parsed from the file on disk, not from the state in memory, which is how the tests tell a
    // stored change from one made in memory alone.
    return Json::parse(f.settings_file().toStdString());
}

// Answers a text dialog with `text`, or cancels it.
std::function<int(QDialog&)> type(const QString& text, bool ok = true)
{
    // The text is captured by value, since the function is called after type() has returned. It is
    // put in even when the answer is to cancel, so a test can show that text typed before
    // cancelling is ignored. A dialog of another kind just gets the answer.
    return [text, ok](QDialog& d) {
        if (auto* in = qobject_cast<QInputDialog*>(&d))
            in->setTextValue(text);
        return ok ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
}

}  // namespace

TEST(CardGroups, OlderListIsConvertedAndWrittenOnce)
{
    // The older flat list becomes the mix list: " 甲 " is trimmed, the blank name and the number 3
    // are dropped, and the object keeps its folder " /o " with the blanks. Final starts empty.
    WindowFixture f(R"({"card_groups": [" 甲 ", "  ", {"name": "乙", "out": " /o "}, 3]})");
    // Building the window built the row, which read the store.
    const Json want = Json::parse(R"({"mix": [{"name": "甲", "out": ""}, {"name": "乙", "out": " /o "}], "final": []})");
    EXPECT_EQ(AppAccess::state(*f.win).settings.values.record().at("card_groups"), want);
    EXPECT_EQ(settings_file(f)["card_groups"], want);
    EXPECT_EQ(labels(f), QStringList({"全部*", "甲", "乙", "＋"}));
    f.win->_switch_block("video");
    EXPECT_EQ(f.win->_groups_key(), "mix");
    EXPECT_EQ(f.win->_card_groups(), QStringList({"甲", "乙"}));
    EXPECT_EQ(f.win->_group_dir("乙"), " /o ");
    // Names are looked up exactly as stored: with a trailing blank there is no such group, and the
    // answer is an empty folder.
    EXPECT_EQ(f.win->_group_dir("乙 "), "");
}

TEST(CardGroups, MissingStoreStaysInMemory)
{
    WindowFixture f(R"({"record_use": true})");
    EXPECT_EQ(f.win->_card_groups(), QStringList());
    // Reading creates the list for the block asked about, mix, and nothing for final. Unlike the
    // conversion above, this does not write the file.
    EXPECT_EQ(AppAccess::state(*f.win).settings.values.record().at("card_groups"), Json::parse(R"({"mix": []})"));
    EXPECT_FALSE(settings_file(f).contains("card_groups"));
}

TEST(CardGroups, ButtonRowAndItsLogLine)
{
    WindowFixture f(R"({"card_groups": {"mix": ["短名", "七个字的组名字", "同名", "同名"], "final": []}})");
    auto& st = AppAccess::state(*f.win);
    // Names are cut for display: the seven characters of 七个字的组名字 become the first six and an
    // ellipsis. Equal names are not merged and get a button each.
    EXPECT_EQ(labels(f), QStringList({"全部*", "短名", "七个字的组名…", "同名", "同名", "＋"}));
    const QList<QPushButton*> b = row(f);
    EXPECT_EQ(b[0]->contextMenuPolicy(), Qt::DefaultContextMenu);  // no menu on the all button
    EXPECT_EQ(b[1]->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_TRUE(b[2]->toolTip().isEmpty());
    EXPECT_EQ(b[1]->height(), 24);
    EXPECT_EQ(b[1]->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(b[1]->styleSheet(),
              "QPushButton { font-size: 10px; border: 1px solid " + th("card_border") + "; border-radius: 4px; background: " +
                  th("card_bg") + "; color: " + th("text_main") +
                  "; padding: 0 6px; }QPushButton:checked { background: #BA7517; color: white; border-color: #BA7517; }");
    EXPECT_EQ(b.last()->size(), QSize(24, 24));
    EXPECT_EQ(b.last()->toolTip(), "新建分组");

    // Two groups of one name: the later button is the one checked.
    f.win->_switch_group("同名");
    EXPECT_EQ(labels(f), QStringList({"全部", "短名", "七个字的组名…", "同名", "同名*", "＋"}));

    // A current group the rebuilt row has no button for goes back to all,
    // with one log line naming it, the row's names and the callers.
    st.settings.values.edit(setting::card_groups)["mix"] = Json::parse(R"(["短名", "短名"])");
    f.win->_rebuild_group_btns();
    EXPECT_EQ(st.list.current_group, "");
    EXPECT_EQ(labels(f), QStringList({"全部*", "短名", "短名", "＋"}));
    // The expected text holds this test's generated class name and the file name, so renaming
    // either breaks it; it stops at the colon to leave out the line number. The group names are
    // listed without repeats: two 短名 buttons, one 短名 in the log.
    const QString log = ui_log_text();
    EXPECT_TRUE(log.contains("分组按钮重建：当前组 '同名' 不在组表 ['短名'] 里 ⇒ 回到「全部」 | "
                             "CardGroups_ButtonRowAndItsLogLine_Test::TestBody (card_groups_test.cpp:"))
        << log.toStdString();
    f.win->_rebuild_group_btns();  // an empty current group writes nothing
    EXPECT_EQ(ui_log_text().count("分组按钮重建"), 1);
}

TEST(CardGroups, SwitchingLogsTheGroupTheSourceAndTheCallers)
{
    WindowFixture f(R"({"card_groups": {"mix": ["A组"], "final": []}})");
    auto& st = AppAccess::state(*f.win);
    // An empty name is logged as 全部, and with no button behind the call the source is given as
    // 程序调用. The click below names its button instead.
    f.win->_switch_group("");
    QString log = ui_log_text();
    EXPECT_TRUE(log.contains("切分组 → '全部'（来源 程序调用）| CardGroups_SwitchingLogsTheGroupTheSourceAndTheCallers_Test::TestBody (card_groups_test.cpp:"))
        << log.toStdString();

    row(f)[1]->click();
    EXPECT_EQ(st.list.current_group, "A组");
    EXPECT_TRUE(ui_log_text().contains("切分组 → 'A组'（来源 QPushButton「A组」）| HalvaneApp::_mk (app_groups.cpp:"))
        << ui_log_text().toStdString();
    EXPECT_EQ(st.list.group_mem.value("mix"), "A组");
    EXPECT_EQ(f.find<QLabel>("lbl_out_group")->text(), "A组");
    EXPECT_EQ(f.find<QLabel>("lbl_out_root")->text(), "未选择（「A组」还没设输出目录）");

    // The group shown again: the button stays checked, the selection in
    // progress is not given up.
    const quint64 token = st.list.selection_request;
    row(f)[1]->click();
    EXPECT_TRUE(row(f)[1]->isChecked());
    EXPECT_FALSE(row(f)[0]->isChecked());
    EXPECT_EQ(st.list.selection_request, token);
    // The empty name, the first click and the repeated click: a switch to the group already shown
    // is logged too.
    EXPECT_EQ(ui_log_text().count("切分组"), 3);

    // A name without a button unchecks them all.
    f.win->_switch_group("nowhere");
    for (QPushButton* b : row(f))
        EXPECT_FALSE(b->isChecked()) << b->text().toStdString();
    // A real change of group raises the counter, so a selection begun under the older number is
    // out of date; the repeated click above left it equal.
    EXPECT_GT(st.list.selection_request, token);
}

TEST(CardGroups, GroupMenuRenamesDeletesOrDoesNothing)
{
    WindowFixture f(R"({"card_groups": {"mix": ["A"], "final": []}})");
    Dialogs dialogs;
    dialogs.install(type("B"));
    QStringList rows;
    int pick = -1;
    HalvaneApp::seams.menu_pick = [&](QMenu& m) -> QAction* {
        rows.clear();
        for (QAction* a : m.actions())
            rows << a->text();
        return pick < 0 ? nullptr : m.actions()[pick];
    };
    // The signal is emitted by hand, which reaches the menu without a real right click. The row is
    // read anew for each request because the rename in between changes it.
    Q_EMIT row(f)[1]->customContextMenuRequested(QPoint(1, 1));
    EXPECT_EQ(rows, QStringList({"改名…", "删除这个分组"}));
    EXPECT_TRUE(dialogs.titles.isEmpty());  // closed: nothing
    pick = 0;
    Q_EMIT row(f)[1]->customContextMenuRequested(QPoint(1, 1));
    EXPECT_EQ(f.win->_card_groups(), QStringList({"B"}));
    dialogs.install([](QDialog& d) { return click(d, "&Yes"); });
    pick = 1;
    Q_EMIT row(f)[1]->customContextMenuRequested(QPoint(1, 1));
    EXPECT_EQ(dialogs.titles.last(), "删除分组");
    EXPECT_EQ(f.win->_card_groups(), QStringList());
}

TEST(CardGroups, CreatingAGroup)
{
    WindowFixture f(R"({"card_groups": {"mix": [{"name": "A", "out": "/a"}], "final": [{"name": "F", "out": ""}]}})");
    auto& st = AppAccess::state(*f.win);
    Dialogs dialogs;
    dialogs.install(type("  新组  ", false));
    f.win->_new_group();
    EXPECT_EQ(dialogs.titles, QStringList({"新建分组"}));
    EXPECT_EQ(f.win->_card_groups(), QStringList({"A"}));
    dialogs.install(type("   "));
    f.win->_new_group();
    dialogs.install(type(" A "));  // the block has it: nothing, not even a notice
    // A marker: finding it unchanged afterwards proves that no notice was set.
    f.win->_set_notice("before");
    f.win->_new_group();
    EXPECT_EQ(notice(f), "before");
    EXPECT_EQ(f.win->_card_groups(), QStringList({"A"}));

    dialogs.install(type("  新组  "));
    row(f).last()->click();
    EXPECT_EQ(settings_file(f)["card_groups"]["mix"],
              Json::parse(R"([{"name": "A", "out": "/a"}, {"name": "新组", "out": ""}])"));
    EXPECT_EQ(st.list.current_group, "新组");
    EXPECT_EQ(labels(f), QStringList({"全部", "A", "新组*", "＋"}));
    // The switch names the group button and the calls that led to it.
    EXPECT_TRUE(ui_log_text().contains("切分组 → '新组'（来源 QPushButton「＋」）| HalvaneApp::_new_group (app_groups.cpp:"))
        << ui_log_text().toStdString();

    // A name of the other block is free here.
    f.win->_switch_block("final");
    dialogs.install(type("A"));
    f.win->_new_group();
    EXPECT_EQ(f.win->_card_groups(), QStringList({"F", "A"}));
    EXPECT_EQ(settings_file(f)["card_groups"]["mix"].size(), 2u);
}

TEST(CardGroups, RenamingKeepsTheGroupsFolders)
{
    WindowFixture f(R"({"card_groups": {"mix": [{"name": "旧", "out": "/out/旧"}, {"name": "新", "out": ""},
                                                 {"name": "C", "out": "/c"}],
                                         "final": [{"name": "旧", "out": ""}]}})");
    auto& st = AppAccess::state(*f.win);
    // The test keeps this pointer and reads the result through it, so the rename must change the
    // card's own record and not a copy of it.
    const CardPtr a = card("a", "direct", {"X", "旧"});
    (*a)["out_dir_by_group"] = Json::parse(R"({"旧": "/a/旧", "X": "/a/x"})");
    const CardPtr fin = card("f", "final", {"旧"});
    const CardPtr c = card("c", "qing", {"C"});
    f.win->_pend_card(a);
    f.win->_pend_card(fin);
    f.win->_append_card(c);
    Dialogs dialogs;

    dialogs.install(type(" 新 "));
    // The typed name is trimmed before the comparison, so " 新 " clashes with 新 and the rename is
    // refused with a notice.
    f.win->_rename_group("旧");
    EXPECT_EQ(notice(f), "⚠ 已经有同名分组「新」");
    dialogs.install(type("旧 "));  // the same name with a blank: nothing at all
    f.win->_set_notice("before");
    f.win->_rename_group("旧");
    EXPECT_EQ(notice(f), "before");

    // Makes the group the current one, so the rename has to carry the view and its checked button
    // along to the new name.
    f.win->_switch_group("旧");
    dialogs.install(type("改后"));
    f.win->_rename_group("旧");
    EXPECT_EQ(notice(f), "分组「旧」已改名为「改后」");
    EXPECT_EQ(settings_file(f)["card_groups"]["mix"],
              Json::parse(R"([{"name": "改后", "out": "/out/旧"}, {"name": "新", "out": ""}, {"name": "C", "out": "/c"}])"));
    EXPECT_EQ((*a)["groups"], Json::parse(R"(["X", "改后"])"));
    // The key follows the new name, the folder does not: it stays /a/旧 although the path holds the
    // old name, as does the group's own /out/旧. Renaming a group leaves paths alone.
    EXPECT_EQ((*a)["out_dir_by_group"], Json::parse(R"({"改后": "/a/旧", "X": "/a/x"})"));
    EXPECT_EQ((*fin)["groups"], Json::parse(R"(["旧"])"));  // the final block's group of that name
    EXPECT_EQ(st.list.current_group, "改后");
    EXPECT_EQ(labels(f), QStringList({"全部", "改后*", "新", "C", "＋"}));

    // A card holding both names keeps one, where the earlier stood.
    (*c)["groups"] = Json::parse(R"(["新", "X", "Y"])");
    dialogs.install(type("Y"));
    // Y is on the card but not in the group list, so the rename is not refused as a clash.
    // Replacing 新 in ["新", "X", "Y"] gives Y twice; the first stays and the second goes, leaving
    // ["Y", "X"].
    f.win->_rename_group("新");
    EXPECT_EQ((*c)["groups"], Json::parse(R"(["Y", "X"])"));
    EXPECT_EQ(st.list.current_group, "改后");  // another group's rename leaves the view alone
}

TEST(CardGroups, DeletingAGroupCountsOnlyTheCardsThatWent)
{
    WindowFixture f(R"({"card_groups": {"mix": [{"name": "G", "out": "/g"}, {"name": "H", "out": "/h"}],
                                         "final": [{"name": "G", "out": ""}]}})");
    auto& st = AppAccess::state(*f.win);
    // The cases behind the counts in the question: only, twice, locked and built are in G alone,
    // which makes 4, since G listed twice is still one group. Multi is also in H and makes the 1.
    // Other is a final card and belongs to the final block's G, so it is not counted.
    CardListItem* only = f.win->_pend_card(card("only", "direct", {"G"}));
    CardListItem* twice = f.win->_pend_card(card("twice", "direct", {"G", "G"}));
    CardListItem* locked = f.win->_pend_card(card("locked", "direct", {"G"}));
    CardListItem* built = f.win->_append_card(card("built", "qing", {"G"}));
    CardListItem* multi = f.win->_pend_card(card("multi", "direct", {"G", "H", "G"}));
    CardListItem* other = f.win->_pend_card(card("other", "final", {"G"}));
    locked->set_batch_locked(true);
    f.win->_switch_group("G");
    Dialogs dialogs;
    dialogs.install([](QDialog& d) { return click(d, "&No"); });
    f.win->_delete_group("G");
    EXPECT_EQ(dialogs.texts.last(),
              "删除分组「G」？\n\n· 4 张卡只在这个组里，会一起删除。\n· 1 张卡还在别的组，只从这组移出。\n\n"
              "（素材和已生成的成片文件不受影响）");
    EXPECT_EQ(f.win->_card_groups(), QStringList({"G", "H"}));
    EXPECT_EQ(st.list.items.size(), 6);

    dialogs.install([](QDialog& d) { return click(d, "&Yes"); });
    f.win->_delete_group("G");
    EXPECT_EQ(notice(f), "分组「G」已删除（3 张卡一并删除）");  // the locked card stayed
    EXPECT_EQ(st.list.items, QList<CardListItem*>({locked, multi, other}));
    // Both entries of G go from ["G", "H", "G"], and the card itself stays because H is left.
    EXPECT_EQ((*multi->pending_data())["groups"], Json::parse(R"(["H"])"));
    EXPECT_EQ((*other->pending_data())["groups"], Json::parse(R"(["G"])"));  // the other block's group
    EXPECT_EQ(settings_file(f)["card_groups"]["mix"], Json::parse(R"([{"name": "H", "out": "/h"}])"));
    EXPECT_EQ(st.list.current_group, "");
    EXPECT_EQ(labels(f), QStringList({"全部*", "H", "＋"}));
    EXPECT_EQ(dialogs.titles.count("删除卡片"), 0);  // removed without their own question
    (void)only, (void)twice, (void)built;

    // An empty group: the question says so, the notice counts 0.
    dialogs.install(type("E"));
    f.win->_new_group();
    dialogs.install([](QDialog& d) { return click(d, "&Yes"); });
    f.win->_delete_group("E");
    EXPECT_TRUE(dialogs.texts.last().contains("组里没有卡片。\n"));
    EXPECT_EQ(notice(f), "分组「E」已删除（0 张卡一并删除）");
}

TEST(CardGroups, FoldersAndMembership)
{
    WindowFixture f(R"({"output_root": "/all", "final_out_root": "/fin",
                        "card_groups": {"mix": ["A", {"name": "B", "out": "/b"}], "final": []}})");
    // No group is current, so the general root applies; in a group its own folder takes over, and
    // in final it is final_out_root.
    EXPECT_EQ(f.win->_effective_output_root(), "/all");
    f.win->_set_group_dir("A", "/a");
    EXPECT_EQ(settings_file(f)["card_groups"]["mix"],
              Json::parse(R"([{"name": "A", "out": "/a"}, {"name": "B", "out": "/b"}])"));
    f.win->_switch_group("B");
    EXPECT_EQ(f.win->_effective_output_root(), "/b");
    f.win->_set_group_dir("B", "");
    EXPECT_EQ(f.win->_effective_output_root(), "");  // no fallback to the general root
    f.win->_switch_block("final");
    EXPECT_EQ(f.win->_effective_output_root(), "/fin");
    f.win->_refresh_out_label();
    EXPECT_EQ(f.find<QLabel>("lbl_out_group")->text(), "去重");
    EXPECT_EQ(f.find<QLabel>("lbl_out_root")->text(), "/fin");
    f.win->_switch_block("mix");
    EXPECT_EQ(AppAccess::state(*f.win).list.current_group, "B");  // remembered for the block

    CardListItem* it = f.win->_pend_card(card("x", "direct", {"B", "A", "B", "gone"}));
    // Filtered by the group list but not tidied: "gone" is dropped since no such group exists,
    // while the order and the second B remain.
    EXPECT_EQ(f.win->_item_groups(it), QStringList({"B", "A", "B"}));
    // Takes out the first B and leaves the second, so ["B", "A", "B", "gone"] becomes ["A", "B",
    // "gone"]. The toggle works on the names as the card holds them: "gone" stays, and the C added
    // next need not be in the group list.
    f.win->_toggle_card_group(it, "B");
    EXPECT_EQ((*it->pending_data())["groups"], Json::parse(R"(["A", "B", "gone"])"));
    f.win->_toggle_card_group(it, "C");
    EXPECT_EQ((*it->pending_data())["groups"], Json::parse(R"(["A", "B", "gone", "C"])"));
    // A final card is judged against the mix list while the mix block shows.
    CardListItem* fin = f.win->_pend_card(card("f", "final", {"F", "A"}));
    EXPECT_EQ(f.win->_item_groups(fin), QStringList({"A"}));
    CardListItem bare(card("bare"));
    EXPECT_EQ(f.win->_item_groups(&bare), QStringList());  // neither editor nor record
    f.win->_toggle_card_group(&bare, "A");
    EXPECT_FALSE(bare.data()->contains("groups"));
}

TEST(CardGroups, CopiesIntoAGroup)
{
    WindowFixture f(R"({"card_groups": {"mix": ["G"], "final": []}})");
    auto& st = AppAccess::state(*f.win);
    const CardPtr src = card(" A ", "qing", {"G", "X"});
    (*src)["uid"] = "src";
    CardListItem* it = f.win->_pend_card(src);
    // This card holds the highest copy number of product A, so new copies start at 3. The source
    // is named " A " yet counts as the same product, since the name is trimmed.
    f.win->_pend_card(std::make_shared<Json>(Json::parse(R"({"product": "A", "copy_index": 2})")));
    f.win->_switch_group("G");

    // The dialog starts on 2 copies and the group shown.
    Dialogs dialogs;
    dialogs.install([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "添加副本");
        EXPECT_EQ(d.findChild<QSpinBox*>("dup_count")->value(), 2);
        EXPECT_EQ(d.findChild<QSpinBox*>("dup_count")->maximum(), 9);
        EXPECT_EQ(d.findChild<QComboBox*>("dup_group")->currentData().toString(), "G");
        EXPECT_EQ(d.findChild<QComboBox*>("dup_group")->itemText(0), "（不分组，只在「全部」里）");
        return int(QDialog::Rejected);
    });
    f.win->_dup_cards_dialog(it);
    EXPECT_EQ(st.list.items.size(), 2);

    dialogs.install([](QDialog& d) {
        d.findChild<QSpinBox*>("dup_count")->setValue(2);
        // Index 0 is the entry for no group. It must win over the group shown, and over G and X on
        // the source, so the copies end up with an empty list.
        d.findChild<QComboBox*>("dup_group")->setCurrentIndex(0);  // no group, in a group view
        return int(QDialog::Accepted);
    });
    f.win->_dup_cards_dialog(it);
    ASSERT_EQ(st.list.items.size(), 4);
    // Places 2 and 3 follow the two cards from the start and hold the copies; their copy numbers
    // are the place plus 1, so 3 and 4. The dedup_mode is carried over from the source, the uid is
    // not, as two cards would then share it.
    for (int i : {2, 3}) {
        const CardPtr copy = f.win->_src_data_of(st.list.items[i]);
        EXPECT_EQ((*copy)["groups"], Json::array()) << i;  // stays in no group
        EXPECT_EQ((*copy)["copy_index"], i + 1) << i;
        EXPECT_NE((*copy)["uid"], "src");
        EXPECT_EQ((*copy)["dedup_mode"], "qing");
    }
    EXPECT_EQ(notice(f), "已添加 2 张副本：A #3 #4");
    EXPECT_TRUE(ui_log_text().contains("副本：A -> #3 #4\n"));

    // Into a new group: the group is stored first, the copies join it only.
    f.win->_dup_cards_to_group(it, 1, "新");
    EXPECT_EQ(settings_file(f)["card_groups"]["mix"],
              Json::parse(R"([{"name": "G", "out": ""}, {"name": "新", "out": ""}])"));
    EXPECT_EQ((*f.win->_src_data_of(st.list.items.last()))["groups"], Json::parse(R"(["新"])"));
    EXPECT_EQ(notice(f), "已添加 1 张副本：A #5（已归入「新」）");
    EXPECT_TRUE(ui_log_text().contains("副本：A -> #5 组=新\n"));
    // The view stays on G, unlike after _new_group(), which switches to the group it made.
    EXPECT_EQ(labels(f), QStringList({"全部", "G*", "新", "＋"}));
    // A count of 0 adds nothing: 2 cards at the start, then 2 copies and 1 copy, make 5.
    f.win->_dup_cards_to_group(it, 0, "G");
    EXPECT_EQ(st.list.items.size(), 5);
}
