#pragma once
// Cards keep their clip-signature caches apart from the cards file: the save
// splits the list into core cards and a map position -> {src, cache} (the
// content of param_cache.json); the load merges the caches back.

#include "common/json.h"

#include <utility>

namespace ovx::mix {

// (core cards, cache map). Core cards are one-level copies without
// "param_cache"; elements that are not maps are skipped but keep counting
// positions. The given cards are not changed.
std::pair<Json, Json> split_param_cache(const Json& cards);

// A new list of one-level copies of the map cards of `core`; a card gets the
// cache stored under its position when the entry's "src" equals its "src_dir".
// Throws ValueError when `caches` is neither empty nor a map, or a non-empty
// entry is not a map.
Json merge_param_cache(const Json& core, const Json& caches);

}  // namespace ovx::mix
