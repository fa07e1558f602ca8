#pragma once
// How long one coded sound packet lasts, from its coder's own headers: the
// containers read here state no length per sound packet, and a track ends
// where its last packet's samples end.

#include "engine/tail_probe/tail_source.h"

#include <cstdint>
#include <optional>
#include <vector>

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

// What a Vorbis stream's headers tell of its packets' lengths: its two
// block sizes and, per mode, whether the mode takes the long one.
struct VorbisModes {
    unsigned blocksize[2] = {0, 0};
    std::vector<bool> long_block;
    unsigned mode_mask = 0, prev_mask = 0;
};
// From the three headers as Matroska's CodecPrivate laces them (Xiph
// lacing); nothing when they do not read.
std::optional<VorbisModes> vorbis_modes(Bytes private_data);
// Samples one audio packet adds, after a packet of `prev` samples' block
// (0: unknown, taken as the short block); the packet's own block size into
// `block`. Nothing for a header packet or an unreadable one.
std::optional<double> vorbis_packet_samples(const VorbisModes& m, std::uint8_t first, unsigned prev, unsigned* block);

}  // namespace ovx::tail
