#pragma once
// The share of a batch target that each lead track should still open, so that
// one batch does not open most outputs with the same lead track.

#include "common/json.h"
#include "engine/mix_engine/generator/combo_generator.h"

#include <optional>
#include <vector>

namespace ovx::mix {

// None without lead tracks. Otherwise the target divided among the lead tracks
// (the first ones listed take the remainder), less one for every done
// combination that opens with a clip of that track; only shares above 0 stay.
std::optional<LeadQuota> lead_quota_of(const Json& tracks, const std::optional<std::vector<int>>& lead_tracks,
                                       long long target, const ComboSet* done_combos = nullptr);

}  // namespace ovx::mix
