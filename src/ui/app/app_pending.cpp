// Lazy card editors, run scope and the global lock. Editors are built on
// demand from their entry's record.
#include "ui/app/app.h"

#include "common/app_files.h"
#include "common/pytext.h"
#include "common/threads.h"
#include "common/values.h"
#include "ui/app/layout_decisions.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/cards/card_editor_face.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/common/theme.h"
#include "ui/widgets/widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ovx {

QWidget* HalvaneApp::_make_card_editor(model::CardRecordPtr data)
{
    if (card_seams.make_editor)
        return card_seams.make_editor(std::move(data), detail_stack);
    return new CardWidget(std::move(data), detail_stack);
}

QWidget* HalvaneApp::_materialize(CardListItem* item)
{
    if (item->_card)
        return item->_card.data();
    const model::CardRecordPtr data = item->_pending_data;
    if (!data)
        return nullptr;
    QWidget* editor = _make_card_editor(data);
    st_.cards.card_widgets.append(editor);
    auto* scroll = new FlexScroll(detail_stack);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(editor);
    detail_stack->addWidget(scroll);
    item->_card = editor;  // the record stays on the entry as well
    CardEditorFace* face = card_face(editor);
    if (face) {
        face->face_set_scroll(scroll);
        if (!item->_cached_status.isEmpty())
            face->face_restore_status(item->_cached_status, item->_cached_status_color);
    }
    quietly([&] { _apply_block_scope(editor, true); });
    return editor;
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
