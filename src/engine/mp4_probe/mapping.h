#pragma once
// Turns the reader's record into the program-wide probe record (27 fields,
// and "edit_list" with the frames it shows as "frames" when the video track's
// edit list does more than cover the whole track, "audio_edit_list" when the
// sound track's does more than cover it and skip its priming).

#include "common/json.h"

#include <optional>

namespace ovx::mp4 {

// The probe record made from an Mp4Params map; nothing when a required key is
// missing or a value does not convert to its number type. Never throws.
std::optional<Json> probe_record_from_params(const Json& params);

}  // namespace ovx::mp4
