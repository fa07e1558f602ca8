#pragma once
// MPEG-TS from its tail: the program's streams from the head's tables (PAT,
// then the PMT), then the last PES packets of the first picture and the
// first sound stream from the file's last packets, read back from its end
// in growing spans. A sound PES holds several coded frames, each a packet
// as the demuxer numbers them: its frames are counted.

#include "engine/tail_probe/tail_probe.h"
#include "engine/tail_probe/tail_source.h"

#include <optional>

namespace ovx::tail {

// The size of the file's packets (188, or 192 with a time code before
// each), by the sync bytes of its first three; 0 for no transport stream.
unsigned ts_packet_size(Bytes head);

// Nothing when the bytes are no transport stream or state no program.
// OverBudget and FileError propagate.
std::optional<TailEnds> read_mpegts(TailSource& src, const TailOptions& opt);

}  // namespace ovx::tail
