#include "engine/mix_engine/stores/combo_history.h"

namespace ovx {

void flush_pending()
{
    // Nothing is queued until the combination history exists.
}

}  // namespace ovx
