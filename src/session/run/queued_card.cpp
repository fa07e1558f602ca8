// A card of a batch run without its widgets.
#include "session/run/queued_card.h"

namespace ovx {

QueuedCard::QueuedCard(Json data_, model::CardRecordPtr storage_, QString output_root_)
    : data(std::move(data_)), storage(std::move(storage_)), output_root(std::move(output_root_))
{
}

QueuedCard::~QueuedCard() = default;

}  // namespace ovx
