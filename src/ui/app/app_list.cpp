// The side card list: mode filter, group memory per block, the group button
// row. The entries themselves, their filter pass, the group store and the
// card editors' block scope come with the card list and the card editor; until
// then those members do the least that is safe.
#include "ui/app/app.h"

#include "engine/mix_engine/tracks/track_record.h"

#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/stores/used_store.h"
#include "ui/app/layout_decisions.h"
#include "ui/cards/card_editor_face.h"
#include "ui/cards/card_list_item.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <unordered_set>

namespace ovx {

// ---- entries and identities (the least the card store needs of the list) ----

bool HalvaneApp::_ensure_card_ids(Json& data)
{
    if (!data.is_object())
        return false;
    bool changed = false;
    if (mix::id_text(member(data, "uid")).isEmpty()) {
        data["uid"] = u8(mix::new_uid());
        changed = true;
    }
    if (const auto tracks = data.find("tracks"); tracks != data.end() && tracks->is_array()) {
        for (Json& t : *tracks) {
            if (t.is_object() && mix::id_text(member(t, "tid")).isEmpty()) {
                t["tid"] = u8(mix::new_uid());
                changed = true;
            }
        }
    }
    return changed;
}

CardListItem* HalvaneApp::_pend_card(model::CardRecordPtr data)
{
    _ensure_card_ids(*data);
    auto* item = new CardListItem(data, [this](CardListItem* it) {
        run_guarded(QStringLiteral("_select_card"), [&] { _select_card(it, true); });
    }, list_host);
    item->_pending_data = data;
    item->_app_ref = this;
    item->set_enabled(bool_or(*data, "enabled", true));
    st_.list.items.append(item);
    if (list_lay)
        list_lay->insertWidget(list_lay->count() - 1, item);
    return item;
}

CardListItem* HalvaneApp::_append_card(model::CardRecordPtr data)
{
    _ensure_card_ids(*data);
    if (!st_.list.current_group.isEmpty() && is_empty(member(*data, "groups")))
        quietly([&] { (*data)["groups"] = Json::array({u8(st_.list.current_group)}); });
    CardListItem* item = _pend_card(data);
    try {
        _materialize(item);
    } catch (...) {
        // No editor, no entry: the caller decides what becomes of the card.
        st_.list.items.removeAll(item);
        item->hide();
        item->deleteLater();
        throw;
    }
    _select_card(item, false);
    _apply_mode_filter();
    return item;
}

std::vector<model::CardRecordPtr> HalvaneApp::_each_card_data()
{
    std::vector<model::CardRecordPtr> out;
    std::unordered_set<const Json*> seen;
    for (const QPointer<QWidget>& w : st_.cards.card_widgets)
        if (CardEditorFace* face = card_face(w.data()))
            if (model::CardRecordPtr d = face->face_record(); d && d->is_object() && seen.insert(d.get()).second)
                out.push_back(std::move(d));
    for (CardListItem* item : st_.list.items)
        if (item && item->_pending_data && item->_pending_data->is_object() &&
            seen.insert(item->_pending_data.get()).second)
            out.push_back(item->_pending_data);
    return out;
}

void HalvaneApp::_select_card(CardListItem* item, bool scan)
{
    const QPointer<CardListItem> guard(item);
    if (!item)
        return;
    if (!item->_card && item->_pending_data && detail_stack) {
        QWidget* page = _opening_page();
        const QString name = str_or(*item->_pending_data, "product");
        _opening_lbl->setText(name.isEmpty() ? QStringLiteral("正在打开…") : QStringLiteral("正在打开「%1」…").arg(name));
        detail_stack->setCurrentWidget(page);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);  // paint the page first
        if (!guard)
            return;
    }
    QWidget* editor = _ensure_card(item);
    if (!editor)
        return;
    st_.list.selected_card = editor;
    item->_last_selected_at = _mono_now();
    quietly([&] { _apply_block_scope(editor, true); });
    if (CardEditorFace* face = card_face(editor))
        if (QWidget* page = face->face_scroll(); page && detail_stack)
            detail_stack->setCurrentWidget(page);
    if (scan)
        _schedule_param_scan(editor);
    _trim_materialized_cards(editor);
}

void HalvaneApp::add_card()
{
    // Adding a card from a folder comes with the card list.
}

void HalvaneApp::_switch_mode(const QString& mode)
{
    st_.list.current_mode = mode;
    for (auto it = _mode_btns.cbegin(); it != _mode_btns.cend(); ++it)
        it.value()->setChecked(it.key() == mode);
    if (btn_run_all)
        btn_run_all->setText(run_all_text(mode));
    _apply_mode_filter();
}

void HalvaneApp::_apply_mode_filter()
{
    // Without entries the view is empty: the hint and the empty page show.
    // Filtering entries comes with the card list.
    if (!st_.list.items.isEmpty())
        return;
    st_.list.visible_items.clear();
    if (lbl_list_empty)
        lbl_list_empty->setVisible(true);
    _show_empty();
}

void HalvaneApp::_rebuild_group_btns()
{
    // The group buttons come with the card groups.
}

void HalvaneApp::_remember_group()
{
    st_.list.group_mem.insert(group_mem_key(st_.layout.current_block), st_.list.current_group);
}

void HalvaneApp::_restore_group(const QString& blk)
{
    QStringList names;
    try {
        names = _card_groups();
    } catch (...) {
        names.clear();
    }
    st_.list.current_group = restored_group(st_.list.group_mem, blk, names);
}

QStringList HalvaneApp::_card_groups()
{
    // The stored map form only; converting the older single list comes with
    // the group store.
    return group_names(member(st_.settings.map, "card_groups"), st_.layout.current_block);
}

QList<HalvaneApp::ListItemView> HalvaneApp::_list_item_views() const
{
    // The entries come with the card list.
    return {};
}

void HalvaneApp::_apply_block_scope(QWidget* /*w*/, bool /*heavy*/)
{
    // Card editors and their block-bound controls come with the card editor.
}

QString HalvaneApp::_group_dir(const QString& name, const QString& block)
{
    // The folder of the first group of that block's list with that name.
    const Json& groups = member(st_.settings.map, "card_groups");
    const QString key = group_mem_key(block.isEmpty() ? st_.layout.current_block : block);
    const Json& list = member(groups, u8(key).c_str());
    if (list.is_array())
        for (const Json& g : list)
            if (g.is_object() && mix::text_of(member(g, "name")) == name)
                return mix::text_of(member(g, "out"));
    return {};
}

void HalvaneApp::_refresh_card_stats(const std::optional<QList<CardListItem*>>& /*grouped*/)
{
    // The statistics line of the card list comes with the card list.
}

}  // namespace ovx
