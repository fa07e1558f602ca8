#pragma once
// Matroska and WebM from their tail: the head's description (the clock's
// scale, the stated length, the tracks), then the last clusters, found
// through the cues the SeekHead points at or, for a file without them (a
// recorder writing to a pipe, a copy cut short), by a bounded backward
// search for a cluster that reads as one; clusters of unknown size too.

#include "engine/tail_probe/tail_probe.h"
#include "engine/tail_probe/tail_source.h"

#include <optional>

namespace ovx::tail {

// Nothing when the bytes are no Matroska file or state no tracks.
// OverBudget and FileError propagate.
std::optional<TailEnds> read_matroska(TailSource& src, const TailOptions& opt);

}  // namespace ovx::tail
