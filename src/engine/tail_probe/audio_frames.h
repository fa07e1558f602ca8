#pragma once
// How long one coded sound packet lasts, from its coder's own headers: the
// containers read here state no length per sound packet, and a track ends
// where its last packet's samples end.

#include "engine/tail_probe/tail_source.h"

#include <cstdint>
#include <optional>

namespace ovx::tail {

// The sample rate an AAC AudioSpecificConfig states (its first rate, the
// core coder's: 1024 samples a packet at that rate); nothing when unreadable.
std::optional<double> aac_config_rate(Bytes asc);

// Seconds of one MPEG audio frame (layer I–III) whose header starts the
// bytes; nothing when they start no such header.
std::optional<double> mpeg_audio_frame_s(Bytes head);

// Seconds of one Opus packet from its first bytes (its TOC and, for a
// packet of many frames, their count); nothing when it cannot be told.
std::optional<double> opus_packet_s(Bytes head);

// Seconds of one FLAC frame whose header starts the bytes (its own block
// size and rate; `rate` where the header leaves the rate to the stream's);
// nothing when they start no such header.
std::optional<double> flac_frame_s(Bytes head, double rate);

}  // namespace ovx::tail
