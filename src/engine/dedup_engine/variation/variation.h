#pragma once
// The random variation of one output: speed, picture adjustments, frame drops,
// grid, frame, mosaic, overlays, colour table and glow, drawn from a mode's
// parameter set.

#include "common/json.h"
#include "engine/dedup_engine/variation/overlays.h"

#include <optional>

namespace ovx::dedup {

// Draws one output's VariationPlan from the parameter set `p` (a set made over
// DEFAULT_PARAMS): a map with "vf", "rate", "bri", "den", "drop_k", "overlays",
// "glow_on", "lut". `fps` none or 0 turns frame dropping off; `total` is
// accepted and not used. `ov_used` is the batch's shared overlay use map (the
// set's "_ov_used"), counted in by the capped overlay picks; null: nothing is
// counted. Every call draws with a new generator. Throws VariationError on a
// malformed set, std::filesystem::filesystem_error when an existing folder
// cannot be listed.
Json build_filters(const Json& p, std::optional<double> fps = std::nullopt, long long total = 0,
                   OverlayUseMap* ov_used = nullptr);

}  // namespace ovx::dedup
