#pragma once
// The light ("qing") mode: clips joined with music and border picture but
// without the random variation. Its parameter sets keep every other key.

#include "common/json.h"

namespace ovx::mix {

// The 20 variation keys and their neutral values, in order.
const Json& QING_NEUTRAL();

// A copy of `p` (null or {}: empty) with every neutral key set to its neutral
// value; `p` itself is not changed.
Json clean_qing_params(const Json& p);

}  // namespace ovx::mix
