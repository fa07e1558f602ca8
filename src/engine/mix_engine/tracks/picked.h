#pragma once
// The operator's pick: a track's "picked" list restricts it to those clips,
// bound by full path (clip key), never by file name. Any value that is not a
// list means every clip takes part; an empty list means none does.

#include "common/app_files.h"  // PICK_LOST_TIP, shown while a pick needs review
#include "common/json.h"

namespace ovx::mix {

struct PickCarry {
    Json picked = nullptr;      // the new pick: a list, or null for "no pick"
    bool needs_review = false;  // a non-empty pick lost every clip
};

// Carries old_track's pick onto the clip list of a new scan of that track: the
// entries of new_clips (as the new scan spells them, in their order) whose clip
// key matches a non-blank entry of the old pick. The caller stores a list as
// the new track's "picked" (removes the key for null) and sets
// "pick_needs_review" when needs_review is true (removes it otherwise).
PickCarry carry_picked(const Json& old_track, const Json& new_clips);

// The tracks as a run draws from them: each track whose "picked" is a list
// becomes a copy whose "clips" keep only the picked ones (in clip order) and
// whose "count" is their number; any other track is passed on as it is.
Json picked_tracks(const Json& tracks);

}  // namespace ovx::mix
