#pragma once
// Why a set of clips cannot be joined by stream copy into one output: one short
// text per kind of problem. The first word of each text names its kind
// ("avcc", a field key ("rot" for clips turned apart), "dur", "fps", "vfr", "interlace", "edit",
// "tail" (a sound that ends apart from its picture), "lowbr"); the joiner
// treats "lowbr" and "interlace" as curable by re-encoding, all others as hard.

#include "common/json.h"

#include <QStringList>

namespace ovx::dedup {

// `probes`: ProbeInfo maps in join order (entries that are no maps are
// skipped); `target_fps` 0 leaves out the frame-rate check; `min_bitrate` 0
// leaves out the bit-rate check; `paths` name the clips (by position in
// `probes`), else they are named "#1", "#2", …
// Throws when a record holds a value that does not convert (no partial list).
QStringList join_blockers(const Json& probes, double target_fps = 0.0, long long min_bitrate = 0,
                          const QStringList& paths = {});

}  // namespace ovx::dedup
