// The side card list: mode filter, group memory per block, the group button
// row. The entries themselves, their filter pass, the group store and the
// card editors' block scope come with the card list and the card editor; until
// then those members do the least that is safe.
#include "ui/app/app.h"

#include "engine/mix_engine/tracks/track_record.h"

#include "common/values.h"
#include "ui/app/layout_decisions.h"

#include <QLabel>
#include <QPushButton>

namespace ovx {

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
