#pragma once
// The card records the combinations section speaks of: every card of the
// side list (built or pending), each record once; the built editors only when
// the side list gave none.

#include "modules/diag/snapshot.h"

#include <optional>
#include <vector>

namespace ovx::diag {

std::vector<RecordCopy> _diag_card_data(const std::optional<DiagSnapshot>& snap);

}  // namespace ovx::diag
