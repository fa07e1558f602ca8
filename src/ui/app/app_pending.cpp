// Lazy card editors, run scope and the global lock. Editors are built on
// demand from their entry's record.
#include "ui/app/app.h"

#include "common/threads.h"
#include "ui/panels/result_grid_panel.h"
#include "common/values.h"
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
    quietly([this] {
        if (result_panel)
            result_panel->refresh(nullptr);
    });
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

void HalvaneApp::_sync_list_item(QWidget* /*editor*/)
{
    // The card's list entry follows its editor once the card list exists.
}

}  // namespace ovx
