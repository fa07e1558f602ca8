// A card's run without its widgets.
#include "session/run/queued_card.h"

namespace ovx {

QueuedCard::QueuedCard(Json data_, model::CardRecordPtr storage_, QString output_root_, Kind kind_)
    : data(std::move(data_)), storage(std::move(storage_)), output_root(std::move(output_root_)), kind(kind_)
{
}

QueuedCard::~QueuedCard() = default;

}  // namespace ovx
