// Lazy card editors, run scope and the global lock: the empty page, building
// a pending card's editor, taking a pending card out of the list, the
// per-key rate gate and the light recount of a card's clips.
#include "ui/app/app.h"

#include "common/threads.h"
#include "common/values.h"
#include "config/tools.h"
#include "ui/cards/card_editor_face.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/common/theme.h"
#include "ui/widgets/widgets.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ovx {

QWidget* HalvaneApp::_make_card_editor(model::CardRecordPtr data)
{
    if (card_seams.make_editor)
        return card_seams.make_editor(std::move(data), detail_stack);
    return new CardWidget(std::move(data), detail_stack);
}

void HalvaneApp::_show_empty()
{
    if (detail_stack && _empty_detail)
        detail_stack->setCurrentWidget(_empty_detail);
    st_.list.selected_card = nullptr;
    quietly([this] { _refresh_estimate(nullptr); });
    // The preview grid is refreshed with no card once it exists.
}

Json HalvaneApp::_editor_data(QWidget* /*editor*/) const
{
    return nullptr;  // the card editor holds its record once it is built
}

std::optional<bool> HalvaneApp::_editor_only_same_params(QWidget* /*editor*/)
{
    return std::nullopt;
}

Json HalvaneApp::_editor_same_result(QWidget* /*editor*/)
{
    return nullptr;
}

std::optional<schedule::EffectiveTracks> HalvaneApp::_editor_effective_tracks(QWidget* /*editor*/)
{
    return std::nullopt;
}

std::optional<QString> HalvaneApp::_editor_out_root_now(QWidget* /*editor*/)
{
    return std::nullopt;
}

void HalvaneApp::_set_global_locked(bool locked)
{
    for (QWidget* w : {static_cast<QWidget*>(btn_add), static_cast<QWidget*>(btn_run_all),
                       static_cast<QWidget*>(chk_record), static_cast<QWidget*>(btn_clean),
                       static_cast<QWidget*>(btn_reset_all), static_cast<QWidget*>(btn_undo_all)})
        if (w)
            w->setEnabled(!locked);
}

QWidget* HalvaneApp::_materialize(CardListItem* item)
{
    if (!item)
        return nullptr;
    if (item->_card)
        return item->_card;
    if (!item->_pending_data)
        return nullptr;
    QWidget* w = _make_card_editor(item->_pending_data);
    st_.cards.card_widgets.append(w);
    QScrollArea* sc = _editor_page(w);
    item->_card = w;
    quietly([&] { _apply_block_scope(w, true); });
    quietly([&] { _bind_scroll_fit(w, sc); });
    quietly([&] { editors::load_mode_params(w); });
    // The editor takes over what the run side kept on the entry meanwhile.
    if (!item->_cached_status.isEmpty())
        quietly([&] { editors::show_status(w, item->_cached_status, item->_cached_status_color); });
    if (item->_batch_locked)
        quietly([&] { editors::set_locked(w, true); });
    if (item->_batch_progress)
        quietly([&] { editors::set_progress(w, item->_batch_progress->first, item->_batch_progress->second); });
    return w;
}

void HalvaneApp::remove_pending(CardListItem* item)
{
    if (!item || item->_batch_locked)
        return;
    st_.list.items.removeAll(item);
    st_.list.visible_items.removeAll(item);
    item->hide();
    item->setParent(nullptr);
    item->deleteLater();
    save_cards();
}

bool HalvaneApp::_ttl_gate(const QString& key, double seconds)
{
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const auto last = st_.pending.ttl_map.constFind(key);
    if (last != st_.pending.ttl_map.constEnd() && now - last.value() < seconds)
        return false;
    st_.pending.ttl_map.insert(key, now);
    return true;
}

void HalvaneApp::_light_rescan(QWidget* w)
{
    quietly([&] {
        const CardPtr rec = editors::record(w);
        if (!rec || !rec->contains("tracks") || !(*rec)["tracks"].is_array())
            return;
        for (Json& t : (*rec)["tracks"])
            quietly([&] {
                const Json& clips = member(t, "clips");
                if (!clips.is_array() || clips.empty() || !clips[0].is_string())
                    return;
                const QDir folder = QFileInfo(qs(clips[0].get<std::string>())).dir();
                if (!folder.exists())
                    return;
                long long n = 0;
                for (const QString& name : folder.entryList(QDir::Files))
                    if (is_video_name(name))
                        ++n;
                t["count"] = n;
            });
    });
}

void HalvaneApp::_sync_list_item(QWidget* /*editor*/)
{
    // The card's list entry follows its editor once the card list exists.
}

}  // namespace ovx
