// Lazy card editors, run scope and the global lock: the empty page, building
// a pending card's editor, taking a pending card out of the list, the
// per-key rate gate and the light recount of a card's clips.
#include "ui/app/app.h"

#include "common/app_files.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "config/tools.h"
#include "ui/app/layout_decisions.h"
#include "ui/cards/card_editor_face.h"
#include "ui/cards/card_editors.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_list_view.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/cards/card_widget.h"
#include "ui/common/theme.h"
#include "ui/panels/result_grid_panel.h"
#include "ui/widgets/widgets.h"

#include "common/app_files.h"
#include "engine/model/card.h"

#include <QCheckBox>
#include <QSet>

#include <algorithm>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ovx {

QWidget* HalvaneApp::_make_card_editor(model::CardRecordPtr data, QWidget* parent)
{
    QWidget* const in = parent ? parent : detail_stack;
    if (card_seams.make_editor)
        return card_seams.make_editor(std::move(data), in);
    return new CardWidget(std::move(data), card_host(), in);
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
    if (item->editor())
        return item->editor();
    if (!item->pending_data())
        return nullptr;
    // Made in its page: the editor's widgets are styled once, where they stay.
    QScrollArea* sc = _new_editor_page();
    QWidget* w = nullptr;
    try {
        w = _make_card_editor(item->pending_data(), sc->viewport());
    } catch (...) {
        detail_stack->removeWidget(sc);
        sc->deleteLater();
        throw;
    }
    st_.cards.card_widgets.append(w);
    _editor_page(w, sc);
    // The editor takes over what the run side kept on the entry meanwhile,
    // before anything of the editor's makes the entry follow it: a new
    // editor reads "待跑", and the entry would take that over its status.
    if (!item->cached_status().isEmpty())
        quietly([&] { editors::show_status(w, item->cached_status(), item->cached_status_color()); });
    item->set_editor(w);
    quietly([&] { _apply_block_scope(w, true); });
    quietly([&] { _bind_scroll_fit(w, sc); });
    quietly([&] { editors::load_mode_params(w); });
    if (!item->cached_status().isEmpty())
        quietly([&] { item->set_status(item->cached_status(), item->cached_status_color()); });
    if (item->batch_locked())
        quietly([&] { editors::set_locked(w, true); });
    if (item->batch_progress())
        quietly([&] { editors::set_progress(w, item->batch_progress()->first, item->batch_progress()->second); });
    return w;
}

void HalvaneApp::remove_pending(CardListItem* item)
{
    if (!item || item->batch_locked())
        return;
    st_.list.items.removeAll(item);
    st_.list.visible_items.removeAll(item);
    list_view->rows_changed();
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
        if (!rec || !model::CardView(*rec).tracks_value().is_array())
            return;
        for (Json& t : model::CardEdit(*rec).tracks())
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

void HalvaneApp::_sync_list_item(QWidget* editor)
{
    auto* w = qobject_cast<CardWidget*>(editor);
    if (!w)
        return;
    for (CardListItem* it : st_.list.items)
        if (it->editor() == w) {
            entry_follows(it, w);
            return;
        }
}

QList<HalvaneApp::ScopedCard> HalvaneApp::_scoped_enabled(bool include_pending)
{
    const std::optional<QString>& scope = st_.run.run_scope;
    const std::optional<QString>& group = st_.run.run_group;
    const std::optional<QString>& block = st_.run.run_block;
    const bool in_block = block && (*block == QStringLiteral("mix") || *block == QStringLiteral("final"));
    const bool group_chosen = group && !group->isEmpty();

    // The valid group names: the block's stored list, none (every group
    // counts) for a chosen group outside a block, else the card list's.
    std::optional<QSet<QString>> valid;
    if (in_block) {
        QSet<QString> names;
        const Json& cg = member(st_.settings.values.record(), setting::card_groups.key);
        const Json& list = member(cg, u8(*block).c_str());
        if (list.is_array())
            for (const Json& g : list) {
                if (g.is_string())
                    names.insert(qs(g.get<std::string>()));
                else if (g.is_object())
                    names.insert(is_empty(member(g, "name")) ? QString() : str_of(g["name"]));
            }
        valid = names;
    } else if (!group_chosen) {
        const QStringList names = _card_groups();
        valid = QSet<QString>(names.cbegin(), names.cend());
    }

    struct Cand {
        ScopedCard el;
        const Json* rec;
        bool enabled;
    };
    std::vector<Cand> cands;
    QSet<const QWidget*> listed;
    for (CardListItem* it : st_.list.items) {
        auto* w = qobject_cast<CardWidget*>(it->editor());
        if (w) {
            listed.insert(w);
            cands.push_back({include_pending ? ScopedCard{it, nullptr} : ScopedCard{nullptr, w}, &w->data(),
                             w->enable_box() ? w->enable_box()->isChecked() : true});
        } else if (include_pending && it->pending_data() && it->pending_data()->is_object()) {
            cands.push_back({ScopedCard{it, nullptr}, it->pending_data().get(),
                             model::CardView(*it->pending_data()).enabled()});
        }
    }
    for (const QPointer<QWidget>& e : std::as_const(st_.cards.card_widgets)) {
        auto* w = qobject_cast<CardWidget*>(e.data());
        if (w && !listed.contains(w))
            cands.push_back({ScopedCard{nullptr, w}, &w->data(), w->enable_box() ? w->enable_box()->isChecked() : true});
    }

    QList<ScopedCard> out;
    for (const Cand& c : cands) {
        const model::CardView card(*c.rec);
        const QString mode = card.dedup_mode();
        if (!c.enabled)
            continue;
        if (in_block && (mode == QStringLiteral("final")) != (*block == QStringLiteral("final")))
            continue;
        if (scope && !scope->isEmpty() && mode != *scope)
            continue;
        QStringList groups;
        const Json& gl = card.groups_value();
        if (gl.is_array())
            for (const Json& g : gl) {
                const QString name = g.is_string() ? qs(g.get<std::string>()) : str_of(g);
                if (!valid || valid->contains(name))
                    groups << name;
            }
        if (group_chosen) {
            if (!groups.contains(*group))
                continue;
        } else if (scope && !groups.isEmpty()) {
            continue;
        }
        out << c.el;
    }
    return out;
}


}  // namespace ovx
