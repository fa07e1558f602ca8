#pragma once
// The default effect parameters of one mode: 38 flat keys (numbers, flags,
// texts, null), so a copy shares nothing with the defaults.

#include "common/json.h"
#include "config/encoder_rate.h"

#include <stdexcept>

namespace ovx::dedup {

const Json& DEFAULT_PARAMS();

// A mode's parameter set: a copy of DEFAULT_PARAMS with every given key laid
// over it whose value is not null (a null keeps the default; unknown keys are
// added). `given` must be an object (or null for none).
Json build_params(const Json& given = Json::object());

// Frame size of a joined, varied output.
inline constexpr int CONCAT_W = 1080;
inline constexpr int CONCAT_H = 1920;
// ovx::MIN_VIDEO_BITRATE (bit/s) is the one low-quality threshold.

// A malformed parameter set, plan or call of the variation builders; callers
// treat it as a failed attempt.
class VariationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ovx::dedup
