// The window's answers to its card editors and to its list entries. Each is a
// call of the window part that owns the matter; an editor names itself by its
// QObject, which is always the editor widget.
#include "ui/app/app_hosts.h"

#include "common/threads.h"
#include "ui/cards/card_list_item.h"

#include <QMenu>
#include <QPoint>
#include <QTimer>

namespace ovx {

namespace {

QWidget* widget_of(QObject* editor)
{
    return qobject_cast<QWidget*>(editor);
}

}  // namespace

// ---- a card editor's questions ------------------------------------------------

void HalvaneApp::EditorHost::save_cards()
{
    w_.save_cards();
}

QString HalvaneApp::EditorHost::current_group() const
{
    return w_.st_.list.current_group;
}

QString HalvaneApp::EditorHost::out_root(const Json& record, const QString& group) const
{
    return w_.resolve_out_root(record, group);
}

QString HalvaneApp::EditorHost::shown_output_root()
{
    return w_._effective_output_root();
}

Json& HalvaneApp::EditorHost::effect_sets()
{
    return w_.st_.run.global_dedup_params;
}

bool HalvaneApp::EditorHost::scan_slot_acquire(QObject* editor)
{
    return w_._param_slot_acquire(widget_of(editor));
}

void HalvaneApp::EditorHost::scan_slot_drop()
{
    w_._param_slot_drop();
}

void HalvaneApp::EditorHost::scan_slot_release(QObject* editor)
{
    w_._param_slot_release(widget_of(editor));
}

bool HalvaneApp::EditorHost::check_src_dir(QObject* editor, bool dialog)
{
    return w_._check_src_dir_alive(widget_of(editor), dialog);
}

std::optional<CardEstimate> HalvaneApp::EditorHost::estimate(QObject* editor)
{
    return w_._calc_estimate(widget_of(editor));
}

void HalvaneApp::EditorHost::refresh_estimate(QObject* editor)
{
    w_._refresh_estimate(widget_of(editor));
}

void HalvaneApp::EditorHost::preview(QObject* editor)
{
    w_._preview_card(widget_of(editor));
}

void HalvaneApp::EditorHost::rows_rebuilt(QObject* editor)
{
    w_._preview_card_anew(widget_of(editor));
}

void HalvaneApp::EditorHost::preview_anew(QObject* editor)
{
    w_._preview_card_anew(widget_of(editor));
}

void HalvaneApp::EditorHost::entry_follow(QObject* editor)
{
    w_._sync_list_item(widget_of(editor));
}

void HalvaneApp::EditorHost::mode_changed(QObject* editor, const QString& accent)
{
    w_._on_card_mode_changed(widget_of(editor), accent);
}

void HalvaneApp::EditorHost::entry_locked(QObject* editor, bool locked)
{
    for (CardListItem* item : std::as_const(w_.st_.list.items))
        if (item && item->editor() == editor) {
            item->set_delete_locked(locked);
            break;
        }
}

void HalvaneApp::EditorHost::entry_renamed(QObject* editor, const QString& product)
{
    for (CardListItem* item : std::as_const(w_.st_.list.items))
        if (item && item->editor() == editor)
            item->rename(product);
}

void HalvaneApp::EditorHost::count_done(QObject* /*editor*/)
{
    // A count that ended may leave one more built editor to drop.
    HalvaneApp* w = &w_;
    QTimer::singleShot(0, w, guarded_slot("_trim_materialized_cards", [w] { w->_trim_materialized_cards(); }));
}

void HalvaneApp::EditorHost::notice(const QString& text)
{
    w_._notice(text);
}

Json* HalvaneApp::EditorHost::settings_map()
{
    return &w_.st_.settings.map;
}

void HalvaneApp::EditorHost::run_card(QObject* editor)
{
    w_.run_one(widget_of(editor));
}

bool HalvaneApp::EditorHost::normalize_available()
{
    return w_.hosted_.norm().available();
}

void HalvaneApp::EditorHost::normalize_size(int w, int h)
{
    w_.hosted_.norm().set_quality_size(w, h);
}

void HalvaneApp::EditorHost::normalize_add(const QString& folder, const QString& label, const QString& target)
{
    w_.hosted_.norm()._add_path(folder, label, target);
}

void HalvaneApp::EditorHost::show_normalize()
{
    w_._switch_block(QStringLiteral("norm"));
}

void HalvaneApp::EditorHost::goto_normalize(const QString& folder, const QString& label, const QString& target)
{
    w_.goto_normalize(folder, label, target);
}

// ---- a list entry's questions -----------------------------------------------

int HalvaneApp::EntryHost::entry_index(const CardListItem* item, int* count) const
{
    const QList<CardListItem*>& items = w_.st_.list.items;
    if (count)
        *count = int(items.size());
    return int(items.indexOf(const_cast<CardListItem*>(item)));
}

QString HalvaneApp::EntryHost::shown_block() const
{
    return w_.st_.layout.current_block;
}

QString HalvaneApp::EntryHost::shown_group() const
{
    return w_.st_.list.current_group;
}

QStringList HalvaneApp::EntryHost::group_names()
{
    return w_._card_groups();
}

QAction* HalvaneApp::EntryHost::run_menu(QMenu& menu, const QPoint& at)
{
    return seams.menu_pick ? seams.menu_pick(menu) : menu.exec(at);
}

void HalvaneApp::EntryHost::move_entry(CardListItem* item, long long to_index)
{
    w_._move_list_item(item, to_index);
}

void HalvaneApp::EntryHost::move_to_block(CardListItem* item, const QString& block)
{
    w_._move_card_to_block(item, block);
}

void HalvaneApp::EntryHost::copy_to_group(CardListItem* item, long long copies, const QString& group)
{
    w_._dup_cards_to_group(item, copies, group);
}

void HalvaneApp::EntryHost::new_group()
{
    w_._new_group();
}

void HalvaneApp::EntryHost::copy_to_group_dialog(CardListItem* item)
{
    w_._dup_cards_dialog(item);
}

void HalvaneApp::EntryHost::entry_left_group(CardListItem* /*item*/)
{
    w_.save_cards();
    w_._apply_mode_filter();
}

void HalvaneApp::EntryHost::remove_pending(CardListItem* item)
{
    w_.remove_pending(item);
}

bool HalvaneApp::EntryHost::confirm_remove(const Json& record)
{
    return w_._confirm_remove_card(w_._card_display_name(record));
}

void HalvaneApp::EntryHost::remove_card(QWidget* editor, bool confirm)
{
    w_.remove_card(editor, confirm);
}

void HalvaneApp::EntryHost::notice(const QString& text)
{
    w_._set_notice(text);
}

}  // namespace ovx
