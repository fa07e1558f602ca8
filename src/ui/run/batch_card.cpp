// A batch card on its entry and editor.
#include "ui/run/batch_card.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "engine/model/card.h"

#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ovx {

BatchCard::BatchCard(Json data_, CardPtr storage_, QString output_root_, CardListItem* item_, CardWidget* editor_)
    : QueuedCard(std::move(data_), std::move(storage_), std::move(output_root_)), item(item_), editor(editor_)
{
}

CardWidget* BatchCard::view() const
{
    if (item)
        return qobject_cast<CardWidget*>(item->editor());
    return editor.data();
}

QObject* BatchCard::view_object() const
{
    return view();
}

void BatchCard::set_locked(bool locked)
{
    if (item) {
        item->set_batch_locked(locked);
        item->set_delete_enabled(!locked);
    }
    if (CardWidget* w = view())
        w->set_locked(locked);
}

void BatchCard::set_status(const QString& message, const std::optional<QString>& color)
{
    if (item) {
        item->set_cached_status(message);
        item->set_cached_status_color(color);
        if (!item->batch_progress())
            item->set_status(message, color);
    }
    if (CardWidget* w = view())
        w->refresh_status(message, color);
}

void BatchCard::set_progress(long long completed, long long total)
{
    const QString text = QStringLiteral("%1/%2").arg(completed).arg(total);
    if (item) {
        item->set_batch_progress(std::make_pair(completed, total));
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
            item->set_batch_progress(std::nullopt);
    }
    if (!running)
        if (CardWidget* w = view())
            if (QProgressBar* bar = w->progress_bar())
                bar->hide();
}

// ---- the running card ----

CardWidget* editor_of(const RunCard& card)
{
    return qobject_cast<CardWidget*>(card.editor());
}

CardWidget* view_of(const QueuedCard& card)
{
    return qobject_cast<CardWidget*>(card.view_object());
}

}  // namespace ovx
