#pragma once
// A fresh scan of a card's product folder reconciled with the card's current
// track list: every previous track finds its folder again (by folder, then by
// name, then by clip names) and keeps the operator's settings, its tid and its
// pick; clones follow their source or are marked pending; unclaimed folders
// come last as new tracks.

#include "common/json.h"

namespace ovx::mix {

// A new list of new maps; neither argument is changed. Null counts as an empty
// list and entries that are not maps are ignored. An original track that
// matches no folder is dropped; a clone without a source keeps its clips and
// gets "clone_src_pending" with the verdict in "clone_src_evidence".
Json merge_scanned_tracks(const Json& previous, const Json& scanned);

}  // namespace ovx::mix
