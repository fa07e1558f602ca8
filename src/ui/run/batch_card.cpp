// A batch card, the running card, waiting batches and a card's working copy.
#include "ui/run/batch_card.h"

#include "common/app_files.h"
#include "common/pytext.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"

#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ovx {

BatchCard::BatchCard(Json data_, CardPtr storage_, QString output_root_, CardListItem* item_, CardWidget* editor_)
    : data(std::move(data_)), storage(std::move(storage_)), output_root(std::move(output_root_)), item(item_),
      editor(editor_)
{
}

CardWidget* BatchCard::view() const
{
    if (item)
        return qobject_cast<CardWidget*>(item->_card.data());
    return editor.data();
}

void BatchCard::set_locked(bool locked)
{
    if (item) {
        item->_batch_locked = locked;
        if (item->btn_del_item)
            item->btn_del_item->setEnabled(!locked);
    }
    if (CardWidget* w = view())
        w->set_locked(locked);
}

void BatchCard::set_status(const QString& message, const std::optional<QString>& color)
{
    if (item) {
        item->_cached_status = message;
        item->_cached_status_color = color;
        if (!item->_batch_progress)
            item->set_status(message, color);
    }
    if (CardWidget* w = view())
        w->refresh_status(message, color);
}

void BatchCard::set_progress(long long completed, long long total)
{
    const QString text = QStringLiteral("%1/%2").arg(completed).arg(total);
    if (item) {
        item->_batch_progress = std::make_pair(completed, total);
        item->set_status(text);
    }
    if (CardWidget* w = view())
        if (QProgressBar* bar = w->progress_bar()) {
            bar->setRange(0, int(std::clamp<long long>(std::max<long long>(total, 1), 1, INT_MAX)));
            bar->setValue(int(std::clamp<long long>(completed, 0, INT_MAX)));
            bar->setFormat(text);
            bar->show();
        }
}

void BatchCard::set_running(bool running)
{
    if (item) {
        item->set_running(running);
        if (!running)
            item->_batch_progress.reset();
    }
    if (!running)
        if (CardWidget* w = view())
            if (QProgressBar* bar = w->progress_bar())
                bar->hide();
}

// ---- the running card ----

RunCard::RunCard(BatchCardPtr card) : batch_(std::move(card)) {}

RunCard::RunCard(QWidget* editor) : editor_(qobject_cast<CardWidget*>(editor)), id_(editor) {}

bool RunCard::is(const QWidget* editor) const
{
    return editor && !batch_ && id_ == static_cast<const void*>(editor);
}

CardWidget* RunCard::editor() const
{
    return batch_ ? nullptr : editor_.data();
}

bool RunCard::shows_on(const QWidget* editor) const
{
    if (!editor)
        return false;
    return batch_ ? static_cast<const QWidget*>(batch_->view()) == editor : is(editor);
}

}  // namespace ovx
