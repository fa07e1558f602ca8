// Lazy card editors, run scope and the global lock. Editors are built on
// demand from their entry's record; until the card editor exists, a plain
// stand-in shows the card.
#include "ui/app/app.h"

#include "common/threads.h"
#include "common/values.h"
#include "ui/cards/card_editor_face.h"
#include "ui/cards/card_list_item.h"
#include "ui/common/theme.h"
#include "ui/widgets/widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ovx {

namespace {

// Shows a card's product and source folder and keeps its record as it is.
class CardStandIn : public QWidget, public CardEditorFace {
public:
    CardStandIn(model::CardRecordPtr data, QWidget* parent) : QWidget(parent), data_(std::move(data))
    {
        auto* lay = new QVBoxLayout(this);
        const model::CardView card(*data_);
        auto* name = new QLabel(card.product(), this);
        name->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600; color: %1;").arg(th("text_main")));
        auto* src = new QLabel(card.src_dir(), this);
        src->setStyleSheet(QStringLiteral("color: %1;").arg(th("text_dim")));
        status_ = new QLabel(this);
        lay->addWidget(name);
        lay->addWidget(src);
        lay->addWidget(status_);
        lay->addStretch(1);
    }
    model::CardRecordPtr face_record() const override { return data_; }
    model::CardRecordPtr face_params() override { return data_; }
    QString face_status_text() const override { return status_->text(); }
    std::optional<QString> face_status_color() const override { return color_; }
    void face_restore_status(const QString& text, const std::optional<QString>& color) override
    {
        status_->setText(text);
        color_ = color;
    }
    bool face_scanning() const override { return false; }
    bool face_counting() const override { return false; }
    bool face_worker_running() const override { return false; }
    double face_last_scan() const override { return 0.0; }
    QWidget* face_scroll() const override { return scroll_; }
    void face_set_scroll(QWidget* page) override { scroll_ = page; }
    void face_start_scan() override {}
    void face_start_scan_now() override {}
    void face_refresh_used() override {}
    void face_refresh_ov_labels() override {}

private:
    model::CardRecordPtr data_;
    QLabel* status_ = nullptr;
    std::optional<QString> color_;
    QPointer<QWidget> scroll_;
};

}  // namespace

QWidget* HalvaneApp::_make_card_editor(model::CardRecordPtr data)
{
    if (card_seams.make_editor)
        return card_seams.make_editor(std::move(data), detail_stack);
    return new CardStandIn(std::move(data), detail_stack);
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

void HalvaneApp::_set_global_locked(bool locked)
{
    for (QWidget* w : {static_cast<QWidget*>(btn_add), static_cast<QWidget*>(btn_run_all),
                       static_cast<QWidget*>(chk_record), static_cast<QWidget*>(btn_clean),
                       static_cast<QWidget*>(btn_reset_all), static_cast<QWidget*>(btn_undo_all)})
        if (w)
            w->setEnabled(!locked);
}

}  // namespace ovx
