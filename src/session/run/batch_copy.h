#pragma once
// The working copy of a card for a batch: what the batch runs, made once when
// the batch is assembled so that the stored record may change meanwhile.

#include "common/json.h"

namespace ovx {

// The card's `count` as the batch runs it: 100 when missing, a real cut
// toward zero, a text holding a whole decimal number (blanks and a sign
// allowed), then held within 1..100000. ValueError for anything else
// (null, "4.5", a list, …).
long long batch_count(const Json& data);
// A copy of the stored record for one batch: `tracks` rebuilt from the map
// elements of the stored list (anything else left out), each with its own
// `clips` list; `dedup_mode` normalised; `count` as batch_count. ValueError
// from batch_count.
Json batch_working_copy(const Json& stored);

}  // namespace ovx
