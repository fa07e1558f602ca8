// Card groups of the mix and final blocks: their store in the settings, the
// group button row and its menu, switching, creating, renaming and deleting
// groups, group output folders, a card's membership, and copies of a card
// into a group.
#include "ui/app/app.h"

#include "common/text_forms.h"
#include "common/stores.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/mix_engine/stores/used_store.h"
#include "ui/app/layout_decisions.h"
#include "ui/cards/card_list_item.h"
#include "ui/common/theme.h"
#include "ui/widgets/soft_dialogs.h"
#include "engine/model/card.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <stdexcept>

namespace ovx {

namespace {

// Starts from an explicit array, so an empty list of names is written as an empty array and not as
// null. The same form serves a block's group list and a card's own groups.
Json names_json(const QStringList& names)
{
    Json list = Json::array();
    for (const QString& n : names)
        list.push_back(u8(n));
    return list;
}

// "['A', 'B']", as the log names a list of groups.
QString repr_list(const QStringList& names)
{
    QStringList parts;
    for (const QString& n : names)
        parts << textform::repr(n);
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

}  // namespace

// ---- the store ---------------------------------------------------------------------

QString HalvaneApp::_groups_key() const
{
    // The store and _remember_group both derive their key through group_mem_key, so a block's
    // group list and its remembered group are filed alike.
    return group_mem_key(st_.layout.current_block);
}

// Returns a reference into the live settings, not a copy; an empty block means the current one. Do
// not hold the reference across a change to the card_groups value, since replacing that object
// ends it.
Json& HalvaneApp::_groups_store(const QString& block)
{
    bool converted = false;
    Json& list = groups_store_in(st_.settings.values.edit(setting::card_groups), block.isEmpty() ? _groups_key() : block,
                                 &converted);
    // The older single list is written back in its new form at once; a
    // failed write leaves the new form for the next settings save.
    if (converted)
        _save_settings_record(QString());
    return list;
}

// Names of the current block's groups. It reads through _groups_store, so even this plain read can
// convert an older list and write the settings.
QStringList HalvaneApp::_card_groups()
{
    return group_list_names(_groups_store());
}

// With an empty block the folder is looked up in the current block, which matters because two
// blocks may each have a group of the same name.
QString HalvaneApp::_group_dir(const QString& name, const QString& block)
{
    return group_dir_in(_groups_store(block), name);
}

// The card's own groups, in the card's order, reduced to those the current block knows: a card in
// A and B with a block list of B and C gives B. A card without a record gives an empty list.
QStringList HalvaneApp::_item_groups(CardListItem* item)
{
    const CardPtr rec = _record_of(item);
    if (!rec)
        return {};
    const QStringList own = card_group_list(*rec);
    // Leaves before the store is read, so a card without groups costs no lookup.
    if (own.isEmpty())
        return {};
    try {
        const QStringList names = _card_groups();
        QStringList out;
        for (const QString& g : own)
            if (names.contains(g))
                out << g;
        return out;
    } catch (...) {
        // If the block's list cannot be read, the card's groups are returned unfiltered rather
        // than as none.
        return own;
    }
}

// Replaces the whole list of the current block, so callers pass all groups that should remain, not
// just the changed one. Lists of other blocks in the same object are kept.
void HalvaneApp::_save_card_groups(const Json& groups)
{
    // The new list is built as a value before anything is assigned, because it is computed from
    // the stored list and the lines below may replace the object that holds it.
    Json list = saved_groups_list(_groups_store(), groups);
    Json& cg = st_.settings.values.edit(setting::card_groups);
    // Any other kind of value is replaced by an empty object, so that the write by key has an
    // object to go into.
    if (!cg.is_object())
        cg = Json::object();
    cg[u8(_groups_key())] = std::move(list);
    _save_settings_record(QStringLiteral("卡片分组"));
}

// Follows the same order as _save_card_groups: compute the new list from the stored one first,
// then write it under the block's key.
void HalvaneApp::_set_group_dir(const QString& name, const QString& path)
{
    Json list = group_dir_list(_groups_store(), name, path);
    Json& cg = st_.settings.values.edit(setting::card_groups);
    if (!cg.is_object())
        cg = Json::object();
    cg[u8(_groups_key())] = std::move(list);
    _save_settings_record(QStringLiteral("「") + name + QStringLiteral("」组的产出目录"));
    quietly([this] {
        // A card's output folder can depend on its group, so the editors are refreshed. Each has
        // its own guard, so a failure in one does not keep the others from being updated.
        for (const QPointer<QWidget>& w : st_.cards.card_widgets)
            quietly([&] { editors::refresh_out(w); });
    });
}

// ---- the button row ------------------------------------------------------------------

QPushButton* HalvaneApp::_mk(const QString& name, const QString& label)
{
    // name is the group's key and stays empty for the button that shows all cards; label is what
    // the operator sees and may differ from the name.
    auto* b = new QPushButton(label, _group_row_host);
    b->setCheckable(true);
    quietly([b] { b->setFocusPolicy(Qt::NoFocus); });
    b->setFixedHeight(24);
    b->setStyleSheet(QStringLiteral("QPushButton { font-size: 10px; border: 1px solid %1; border-radius: 4px; "
                                    "background: %2; color: %3; padding: 0 6px; }QPushButton:checked { background: "
                                    "#BA7517; color: white; border-color: #BA7517; }")
                         .arg(th("card_border"), th("card_bg"), th("text_main")));
    b->setToolTip(QString());
    // The name is captured by value, so the click works on the group itself and not on the
    // button's text.
    connect(b, &QPushButton::clicked, this, guarded_slot("_switch_group", [this, name] { _switch_group(name); }));
    // The button for all cards stands for no group, so it gets no menu for renaming or deleting.
    if (!name.isEmpty()) {
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(b, &QWidget::customContextMenuRequested, this,
                guarded_slot("_group_menu", [this, name, b] { _group_menu(name, b); }));
    }
    _group_row->addWidget(b);
    _group_btns.insert(name, b);
    _group_btn_label.insert(name, label);
    return b;
}

// Empties the row and builds it again from the stored list, then makes sure the current group has
// a button. It does not filter the cards; the methods here that call it do that afterwards.
void HalvaneApp::_rebuild_group_btns(const CallTrail& from)
{
    if (!_group_row)
        return;
    // takeAt hands the layout item over but not the widget in it, so the two are disposed of
    // separately.
    while (QLayoutItem* li = _group_row->takeAt(0)) {
        if (QWidget* w = li->widget()) {
            // Hiding and detaching take the button off the row at once. The deletion is deferred
            // because a rebuild can start from the click or menu of one of these buttons, which
            // must outlive its own signal.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete li;
    }
    // Both maps are emptied before _mk fills them, as the old entries point at buttons that are
    // about to be deleted.
    _group_btns.clear();
    _group_btn_label.clear();

    _mk(QString(), QStringLiteral("全部"));
    const QStringList names = _card_groups();
    for (const QString& n : names)
        _mk(n, group_button_label(n));
    auto* add = new QPushButton(QStringLiteral("＋"), _group_row_host);
    add->setObjectName(QStringLiteral("btn_new_group"));
    add->setFixedSize(24, 24);
    add->setToolTip(QStringLiteral("新建分组"));
    add->setStyleSheet(QStringLiteral("QPushButton { font-size: 12px; border: 1px dashed %1; border-radius: 4px; "
                                      "background: transparent; color: %2; }")
                           .arg(th("card_border"), th("text_main")));
    connect(add, &QPushButton::clicked, this, guarded_slot("_new_group", [this] { _new_group(); }));
    _group_row->addWidget(add);
    _group_row->addStretch(1);

    // The current group must have a button, or no button would be checked while the list is still
    // filtered by a name that is gone.
    const QString cur = st_.list.current_group;
    if (!cur.isEmpty() && !_group_btns.contains(cur)) {
        // Only the log line is guarded here, so the reset to all cards below happens even if
        // writing the line fails.
        quietly([&] {
            QStringList distinct;
            for (const QString& n : names)
                if (!distinct.contains(n))
                    distinct << n;
            ui_log(QStringLiteral("分组按钮重建：当前组 %1 不在组表 %2 里 ⇒ 回到「全部」 | %3")
                       .arg(textform::repr(cur), repr_list(distinct), from.text(5)));
        });
        st_.list.current_group.clear();
    }
    // value() gives null for a missing key, hence the test before the button is checked.
    if (QPushButton* b = _group_btns.value(st_.list.current_group))
        b->setChecked(true);
}

// Runs the menu and then acts on the answer. The button only places the menu and is not used
// afterwards, because renaming or deleting rebuilds the row and removes it.
void HalvaneApp::_group_menu(const QString& group, QPushButton* btn)
{
    QAction* chosen = nullptr;
    QAction* rename = nullptr;
    QAction* remove = nullptr;
    QMenu menu(this);
    try {
        style_popup_menu(&menu);
        rename = menu.addAction(QStringLiteral("改名…"));
        remove = menu.addAction(QStringLiteral("删除这个分组"));
        // The menu opens at the button's lower left corner. A menu closed without a choice gives
        // null, which ends the method below.
        chosen = seams.menu_pick ? seams.menu_pick(menu) : menu.exec(btn->mapToGlobal(btn->rect().bottomLeft()));
    } catch (...) {
        return;
    }
    if (!chosen)
        return;
    if (chosen == rename)
        _rename_group(group);
    else if (chosen == remove)
        _delete_group(group);
}

// Adds the group if the card lacks it and removes it otherwise, keeping the order of the rest. The
// filter runs last, so a card taken out of the group on view is judged by its new membership.
void HalvaneApp::_toggle_card_group(CardListItem* item, const QString& group)
{
    quietly([&] {
        const CardPtr rec = _record_of(item);
        if (!rec || !rec->is_object())
            return;
        QStringList groups = card_group_list(*rec);
        const qsizetype at = groups.indexOf(group);
        if (at >= 0)
            groups.removeAt(at);
        else
            groups << group;
        model::CardEdit(*rec).set_groups(names_json(groups));
        save_cards();
        _apply_mode_filter();
    });
}

// ---- switching -------------------------------------------------------------------------

void HalvaneApp::_switch_group(const QString& group, const CallTrail& from)
{
    quietly([&] {
        QString source = QStringLiteral("程序调用");
        // sender() is set only while a slot runs on a signal. A direct call keeps the default
        // source text, and a click is logged with the class and text of the widget it came from.
        if (QObject* s = sender()) {
            source = QString::fromLatin1(s->metaObject()->className());
            quietly([&] {
                const QVariant t = s->property("text");
                if (t.isValid())
                    source += QStringLiteral("「") + t.toString() + QStringLiteral("」");
            });
        }
        ui_log(QStringLiteral("切分组 → %1（来源 %2）| %3")
                   .arg(textform::repr(group.isEmpty() ? QStringLiteral("全部") : group), source, from.text(3)));
    });
    // Compared before the current group is overwritten. Choosing the same group again still
    // filters the list and refreshes the folders, but leaves the selection alone.
    const bool changed = group != st_.list.current_group;
    st_.list.current_group = group;
    _remember_group();
    if (changed)
        _invalidate_card_selection();
    // A click has already flipped its checkable button. Setting each button from its key puts that
    // right, so clicking the active group leaves it checked and one button at most is on.
    for (auto it = _group_btns.cbegin(); it != _group_btns.cend(); ++it)
        it.value()->setChecked(it.key() == group);
    _apply_mode_filter();
    // Runs after the filter, because which cards are visible is settled only then.
    if (changed)
        _restore_selected_detail_if_visible();
    quietly([this] { _refresh_out_label(); });
    for (const QPointer<QWidget>& w : st_.cards.card_widgets)
        quietly([&] { editors::refresh_out(w); });
}

// Files the current group under the current block's key, so each block can come back to its own
// group; _restore_group reads the same map.
void HalvaneApp::_remember_group()
{
    quietly([this] { st_.list.group_mem.insert(group_mem_key(st_.layout.current_block), st_.list.current_group); });
}

// The names come from the current block, not from blk, so st_.layout.current_block must already
// match blk. Only the current group is set; buttons and filter are left to the caller.
void HalvaneApp::_restore_group(const QString& blk)
{
    QStringList names;
    try {
        names = _card_groups();
    } catch (...) {
        // If the list cannot be read, the choice is made against an empty list of names instead of
        // failing the switch.
        names.clear();
    }
    st_.list.current_group = restored_group(st_.list.group_mem, blk, names);
}

// ---- creating, renaming, deleting ----------------------------------------------------

void HalvaneApp::_new_group(const CallTrail& from)
{
    QInputDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("新建分组"));
    dlg.setLabelText(QStringLiteral("分组名字（比如：需要加前缀的）"));
    dlg.setTextValue(QString());
    if (_run_dialog(dlg) != QDialog::Accepted)
        return;
    // Outer spaces are removed before the checks, so " A " counts as the existing group A. An
    // empty or existing name ends the method without a change.
    const QString name = textform::strip(dlg.textValue());
    if (name.isEmpty())
        return;
    QStringList names = _card_groups();
    if (names.contains(name))
        return;
    names << name;
    _save_card_groups(names_json(names));
    // The order matters: the list is saved first because the buttons are built from it, and the
    // switch comes last because it checks the new group's button.
    _rebuild_group_btns(from.via());
    _switch_group(name, from.via());
}

// Renames in three places that must agree: the block's list, the groups named in each card, and
// each card's own folder for the group. The group keeps its position in the list.
void HalvaneApp::_rename_group(const QString& old)
{
    QInputDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("分组改名"));
    dlg.setLabelText(QStringLiteral("新名字"));
    dlg.setTextValue(old);
    if (_run_dialog(dlg) != QDialog::Accepted)
        return;
    const QString now = textform::strip(dlg.textValue());
    if (now.isEmpty() || now == old)
        return;
    const QStringList names = _card_groups();
    // Two groups under one name could no longer be told apart, so the rename is refused before
    // anything is changed.
    if (names.contains(now)) {
        _set_notice(QStringLiteral("⚠ 已经有同名分组「%1」").arg(now));
        return;
    }
    const qsizetype at = names.indexOf(old);
    if (at < 0)
        throw std::runtime_error("renaming a group the block does not have");
    // The group keeps its output folder under its new name.
    Json list = names_json(names);
    // The folder is looked up under the old name, so this has to happen before the new list is
    // saved. The other entries stay plain names; only this one is written as an object.
    list[size_t(at)] = Json{{"name", u8(now)}, {"out", u8(_group_dir(old))}};
    _save_card_groups(list);

    // Cards whose dedup mode is "final" belong to the final block and all others to the mix block.
    // If both blocks have a group A, renaming it in one leaves the cards of the other untouched.
    const bool final_block = _groups_key() == QStringLiteral("final");
    for (const CardPtr& rec : _each_card_data()) {
        if ((value_text_or_empty(model::CardView(*rec).dedup_mode_value()) == QStringLiteral("final")) != final_block)
            continue;
        if (const auto renamed = renamed_groups(card_group_list(*rec), old, now))
            model::CardEdit(*rec).set_groups(names_json(*renamed));
        // So does each card's own folder for the group.
        move_group_out_dir(*rec, old, now);
    }
    save_cards();
    // Must come before the rebuild: with the old name still current, _rebuild_group_btns would
    // find no button for it and fall back to all cards.
    if (st_.list.current_group == old)
        st_.list.current_group = now;
    _rebuild_group_btns();
    _apply_mode_filter();
    _set_notice(QStringLiteral("分组「%1」已改名为「%2」").arg(old, now));
}

// Removes the cards that are in this group alone and only takes the name off cards that have other
// groups. With one card in X and another in X and Y, deleting X removes the first and leaves the
// second in Y.
void HalvaneApp::_delete_group(const QString& group)
{
    const bool final_block = _groups_key() == QStringLiteral("final");
    // Guarded pointers, because cards can disappear while the question is open or while others are
    // being removed.
    QList<QPointer<CardListItem>> only;
    QList<std::pair<QPointer<CardListItem>, QStringList>> multi;
    const QList<CardListItem*> items = st_.list.items;
    for (CardListItem* it : items) {
        const CardPtr rec = _record_of(it);
        if (!rec || !rec->is_object())
            continue;
        if ((value_text_or_empty(model::CardView(*rec).dedup_mode_value()) == QStringLiteral("final")) != final_block)
            continue;
        const QStringList groups = card_group_list(*rec);
        if (!groups.contains(group))
            continue;
        const QStringList rest = groups_without(groups, group);
        if (rest.isEmpty())
            only << it;
        else
            multi.append({it, rest});
    }

    SoftMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("删除分组"));
    box.setText(delete_group_question(group, int(only.size()), int(multi.size())));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    // Nothing has been changed up to here, so any answer other than Yes leaves groups and cards as
    // they were.
    if (_run_dialog(box) != QMessageBox::Yes)
        return;

    for (const auto& [it, rest] : multi) {
        // The record is fetched again instead of being kept from the first loop, as the dialog
        // lets other events run in between.
        const CardPtr rec = _record_of(it);
        if (rec && rec->is_object())
            model::CardEdit(*rec).set_groups(names_json(rest));
    }
    // Only cards that really went count: one a batch holds stays, and so does
    // its group name.
    int removed = 0;
    for (const QPointer<CardListItem>& it : only) {
        if (!it)
            continue;
        // Guarded card by card, so one failed removal does not stop the rest. A card with a built
        // editor is removed through that editor, one without through its list item.
        quietly([&] {
            if (QWidget* w = it->editor())
                remove_card(w, false);
            else
                remove_pending(it);
        });
        // Judged by the result and not by the call: a card counts if its item is destroyed or no
        // longer in the list.
        if (!it || !st_.list.items.contains(it.data()))
            ++removed;
    }
    // Read afresh after the question and the removals. If the name is already gone, there is no
    // list to save.
    QStringList names = _card_groups();
    const qsizetype at = names.indexOf(group);
    if (at >= 0) {
        names.removeAt(at);
        _save_card_groups(names_json(names));
    }
    save_cards();
    // Cleared before the rebuild, which then checks the button for all cards.
    if (st_.list.current_group == group)
        st_.list.current_group.clear();
    _rebuild_group_btns();
    _apply_mode_filter();
    quietly([this] { _refresh_out_label(); });
    _set_notice(QStringLiteral("分组「%1」已删除（%2 张卡一并删除）").arg(group).arg(removed));
}

// ---- copies ------------------------------------------------------------------------------

void HalvaneApp::_dup_cards_dialog(CardListItem* src_item)
{
    // Declared outside the try block so that the answers survive it: the copying starts only after
    // the dialog has been destroyed.
    int n = 0;
    QString group;
    try {
        const CardPtr rec = _src_data_of(src_item);
        if (!rec)
            return;
        const Json& p = model::CardView(*rec).product_value();
        const QString product = textform::strip(is_empty(p) ? QStringLiteral("未命名") : value_text_or_empty(p));
        const QStringList names = _card_groups();
        const QString shown = st_.list.current_group;

        QDialog dlg(this);
        dlg.setWindowTitle(QStringLiteral("添加副本"));
        dlg.setMinimumWidth(400);
        auto* lay = new QVBoxLayout(&dlg);
        lay->addWidget(new QLabel(QStringLiteral("把「%1」复制成几张？").arg(product), &dlg));
        auto* spin = new QSpinBox(&dlg);
        spin->setObjectName(QStringLiteral("dup_count"));
        // The limit of nine belongs to the dialog; _dup_cards_to_group accepts any count from 1.
        spin->setRange(1, 9);
        spin->setValue(2);
        lay->addWidget(spin);
        lay->addWidget(new QLabel(QStringLiteral("放到哪个分组："), &dlg));
        auto* combo = new QComboBox(&dlg);
        combo->setObjectName(QStringLiteral("dup_group"));
        combo->addItem(QStringLiteral("（不分组，只在「全部」里）"), QString());
        for (const QString& g : names)
            combo->addItem(g, g);
        // Preselects the group on view. With all cards shown, or a group the combo lacks, the
        // index is -1 and row 0, the entry for no group, is chosen.
        const int at = shown.isEmpty() ? -1 : combo->findData(shown);
        combo->setCurrentIndex(at > 0 ? at : 0);
        lay->addWidget(combo);
        auto* hint = new QLabel(QStringLiteral("副本的参数、轨道、参数缓存全部复制；产出落在同一个文件夹（产品名不改）。\n"
                                               "标题会带 #2 #3 方便区分，每张的轨道和条数可以单独调。"),
                                &dlg);
        hint->setWordWrap(true);
        hint->setStyleSheet(QStringLiteral("color: #7a766a; font-size: 11px;"));
        lay->addWidget(hint);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
        connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
        lay->addWidget(buttons);
        if (_run_dialog(dlg) != QDialog::Accepted)
            return;
        n = spin->value();
        group = combo->currentIndex() >= 0 ? combo->currentData().toString() : QString();
    } catch (...) {
        return;
    }
    _dup_cards_to_group(src_item, n, group);
}

// Makes n numbered copies of one card, adding the group to the block's list if it is missing. A
// missing source record or a count below 1 ends it without a message.
void HalvaneApp::_dup_cards_to_group(CardListItem* src_item, long long n, const QString& group)
{
    QString product;
    QList<long long> made;
    try {
        const CardPtr src = _src_data_of(src_item);
        if (!src || n < 1)
            return;
        product = textform::strip(value_text_or_empty(model::CardView(*src).product_value()));
        if (!group.isEmpty()) {
            QStringList names = _card_groups();
            if (!names.contains(group)) {
                names << group;
                // Guarded on its own, so a failure to save the group list does not prevent the
                // copies.
                guarded(QStringLiteral("save_card_groups"), [&] { _save_card_groups(names_json(names)); });
            }
        }
        // Read once before the loop, since the appended copies would otherwise change the answer.
        // With a first index of 3 and n of 2, the copies are numbered 3 and 4.
        const long long first = _next_copy_index(product);
        for (long long k = 0; k < n; ++k) {
            // Each copy is a separate record with its own uid, so editing one does not change the
            // source or another copy.
            auto copy = std::make_shared<Json>(copy_record(*src, [] { return mix::new_uid(); }, first + k, group));
            // A copy made without a group stays without one, also in a group view.
            _append_card(copy, false);
            made << first + k;
        }
    } catch (...) {
        return;
    }
    guarded(QStringLiteral("save_cards"), [this] { save_cards(); });
    // The rebuild gives a newly added group its button, and the filter after it applies the
    // current view to the new cards. The view does not switch to the target group.
    quietly([this] { _rebuild_group_btns(); });
    quietly([this] { _apply_mode_filter(); });
    const QString numbers = copy_numbers_text(made);
    quietly([&] {
        _set_notice(QStringLiteral("已添加 %1 张副本：%2 %3%4")
                        .arg(QString::number(made.size()), product, numbers,
                             group.isEmpty() ? QString() : QStringLiteral("（已归入「%1」）").arg(group)));
    });
    quietly([&] {
        ui_log(QStringLiteral("副本：%1 -> %2%3")
                   .arg(product, numbers, group.isEmpty() ? QString() : QStringLiteral(" 组=%1").arg(group)));
    });
}

}  // namespace ovx
