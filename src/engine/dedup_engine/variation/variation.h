#pragma once
// The random variation of one output: speed, picture adjustments, frame drops,
// grid, frame, mosaic, overlays, colour table and glow, drawn from a mode's
// parameter set.

#include "common/json.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/dedup_engine/variation/overlays.h"

#include <optional>

namespace ovx::dedup {

// A set held by a batch (its files held at the batch's start, engine
// mix_engine/worker/held_inputs.h) carries this key: then no part of the plan
// is left out because its file is not there. The picture is always laid on
// (a file that is gone fails the encode, by name), and a row whose folder
// yields no file for an output throws OverlayGone.
inline constexpr const char* HELD_KEY = "_held";

class OverlayGone : public VariationError {
public:
    explicit OverlayGone(const QString& dir);
    QString dir;  // the row's folder (or file), as the set names it
};

// The overlay rows of a set as build_filters takes them: its "overlays" maps,
// else the rows of the older single keys (mask and border folders).
Json overlay_rows(const Json& p);
// A row's folder holds something build_filters can draw from: a colour
// table, an overlay file or a picture sequence.
bool row_has_files(const QString& dir);

// Draws one output's VariationPlan from the parameter set `p` (a set made over
// DEFAULT_PARAMS): a map with "vf", "rate", "bri", "den", "drop_k", "overlays",
// "glow_on", "lut". `fps` none or 0 turns frame dropping off; `total` is
// accepted and not used. `ov_used` is the batch's shared overlay use map (the
// set's "_ov_used"), counted in by the capped overlay picks; null: nothing is
// counted. Every call draws with a new generator. Throws VariationError on a
// malformed set (OverlayGone, for a held set, above),
// std::filesystem::filesystem_error when an existing folder cannot be listed.
Json build_filters(const Json& p, std::optional<double> fps = std::nullopt, long long total = 0,
                   OverlayUseMap* ov_used = nullptr);

}  // namespace ovx::dedup
