// Lazy card editors, run scope and the global lock: the empty page, building
// a pending card's editor, taking a pending card out of the list, the
// per-key rate gate and the light recount of a card's clips.
#include "ui/app/app.h"

#include "common/app_files.h"
#include "common/pytext.h"
#include "common/threads.h"
#include "ui/panels/result_grid_panel.h"
#include "common/values.h"
#include "config/tools.h"
#include "ui/app/card_editors.h"
#include "ui/app/layout_decisions.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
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
    quietly([this] {
        if (ResultGridPanel* g = _grid())
            g->refresh(nullptr);
    });
}

Json HalvaneApp::_editor_data(QWidget* editor) const
{
    if (CardEditorFace* face = card_face(editor))
        if (const model::CardRecordPtr rec = face->face_record())
            return *rec;
    return nullptr;
}

std::optional<bool> HalvaneApp::_editor_only_same_params(QWidget* editor)
{
    return editors::only_same_params(editor);
}

Json HalvaneApp::_editor_same_result(QWidget* editor)
{
    return editors::same_result(editor);
}

std::optional<schedule::EffectiveTracks> HalvaneApp::_editor_effective_tracks(QWidget* editor)
{
    const auto eff = editors::effective_tracks(editor);
    if (!eff)
        return std::nullopt;
    return schedule::EffectiveTracks{eff->first, eff->second};
}

std::optional<QString> HalvaneApp::_editor_out_root_now(QWidget* editor)
{
    return editors::out_root_now(editor);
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

namespace {

QStringList card_groups_of(const Json& rec)
{
    QStringList out;
    const Json& g = member(rec, "groups");
    if (g.is_array())
        for (const Json& e : g)
            if (e.is_string())
                out << py::strip(qs(e.get<std::string>()));
    return out;
}

}  // namespace

QList<HalvaneApp::ScopedCard> HalvaneApp::_scoped_enabled(bool include_pending)
{
    // The scope rules in brief until the window's settings part lands: the
    // block (final cards in the final block), the mode, and the group; a
    // scope without a group leaves out the cards of the block's groups.
    const QString scope = st_.run.run_scope.value_or(QString());
    const QString group = st_.run.run_group.value_or(QString());
    const QString block = st_.run.run_block.value_or(QString());
    const QStringList listed_groups =
        group_names(member(st_.settings.map, "card_groups"), block.isEmpty() ? QStringLiteral("mix") : block);
    auto in_scope = [&](const Json& rec) {
        const Json& m = member(rec, "dedup_mode");
        const QString mode = _normalize_mode(m.is_string() ? std::optional<QString>(qs(m.get<std::string>())) : std::nullopt);
        if (block == QLatin1String("final") && mode != QLatin1String("final"))
            return false;
        if (block == QLatin1String("mix") && mode == QLatin1String("final"))
            return false;
        if (!scope.isEmpty() && mode != scope)
            return false;
        const QStringList own = card_groups_of(rec);
        if (!group.isEmpty())
            return own.contains(group);
        if (!scope.isEmpty())
            for (const QString& g : own)
                if (listed_groups.contains(g))
                    return false;
        return true;
    };
    QList<ScopedCard> out;
    QSet<const QWidget*> with_entry;
    for (CardListItem* item : std::as_const(st_.list.items)) {
        if (!item)
            continue;
        auto* editor = qobject_cast<CardWidget*>(item->_card.data());
        if (editor) {
            with_entry.insert(editor);
            if (editor->enable_box() && !editor->enable_box()->isChecked())
                continue;
            if (in_scope(editor->data()))
                out.append({item, nullptr});
            continue;
        }
        if (!include_pending)
            continue;
        const CardPtr rec = item->_pending_data ? item->_pending_data : item->_data;
        if (!rec || !bool_or(*rec, "enabled", true) || !in_scope(*rec))
            continue;
        out.append({item, nullptr});
    }
    for (const QPointer<QWidget>& w : std::as_const(st_.cards.card_widgets)) {
        auto* editor = qobject_cast<CardWidget*>(w.data());
        if (!editor || with_entry.contains(editor))
            continue;
        if (editor->enable_box() && !editor->enable_box()->isChecked())
            continue;
        if (in_scope(editor->data()))
            out.append({nullptr, editor});
    }
    return out;
}

void HalvaneApp::_sync_list_item(QWidget* /*editor*/)
{
    // The card's list entry follows its editor once the card list exists.
}

}  // namespace ovx
