// A card of a batch run without its widgets, and the card that runs.
#include "session/run/queued_card.h"

namespace ovx {

QueuedCard::QueuedCard(Json data_, model::CardRecordPtr storage_, QString output_root_)
    : data(std::move(data_)), storage(std::move(storage_)), output_root(std::move(output_root_))
{
}

QueuedCard::~QueuedCard() = default;

// ---- the running card ----

RunCard::RunCard(QueuedCardPtr card) : batch_(std::move(card)) {}

RunCard::RunCard(QObject* editor) : editor_(editor), id_(editor) {}

bool RunCard::is(const QObject* editor) const
{
    return editor && !batch_ && id_ == static_cast<const void*>(editor);
}

QObject* RunCard::editor() const
{
    return batch_ ? nullptr : editor_.data();
}

bool RunCard::shows_on(const QObject* editor) const
{
    if (!editor)
        return false;
    return batch_ ? static_cast<const QObject*>(batch_->view_object()) == editor : is(editor);
}

}  // namespace ovx
