#pragma once
// Clip probing: a clip's coding parameters as a ProbeInfo map (the MP4 reader
// first, ffprobe otherwise), cached in memory.

#include "common/json.h"

#include <QString>

namespace ovx::dedup {

// A probe record: a map from field name to value; any field may be missing.
using ProbeInfo = Json;

// The clip's record, through the in-memory cache; never throws — a clip that
// cannot be probed gives the fallback record (fps 25.0, frames 0, …).
ProbeInfo probe_video(const QString& path, bool deep = false);

// Whether the clip's first video frame is a key frame (true when unknown).
bool _first_frame_is_key(const QString& path);

}  // namespace ovx::dedup
