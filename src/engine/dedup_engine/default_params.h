#pragma once
// The default effect parameters of one mode: 38 flat keys (numbers, flags,
// texts, null), so a copy shares nothing with the original.

#include "common/json.h"

namespace ovx::dedup {

const Json& DEFAULT_PARAMS();

}  // namespace ovx::dedup
