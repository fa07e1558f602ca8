#pragma once
// What a clip's video track says about itself in the container as it is
// stored: the rotation its header asks of players, whether any frame is shown
// out of decoding order (composition offsets that differ) and how many frames
// a decoder holds back for that, the coding level of its decoder
// configuration, and where the video and the sound come among the tracks
// (a demuxer numbers its streams in that order).

#include "engine/mp4_probe/box_reader.h"

#include <QString>

#include <optional>

namespace ovx::mp4 {

struct TrackFacts {
    int rotation = 0;             // 0, 90, 180 or 270 (clockwise, as players turn it)
    bool reordered = false;       // some frame is shown out of decoding order
    std::optional<double> level;  // H.264 level (5.1), when the avcC reads
    // Frames a decoder holds back for that order (ffprobe's has_b_frames):
    // the coding's declared count when its parameter set gives one, else the
    // most frames any frame follows in decoding order; 0 when not reordered.
    int reorder_depth = 0;
    int video_track = -1;         // position among the file's tracks, from 0
    int audio_track = -1;         // the first sound track's; -1 without one
};

// The reorder depth of a track from its stts and ctts payloads (ranges as the
// box walk gives them), over its first `max_samples` samples: the most frames
// any frame follows in decoding order while it is shown before them. 0
// without composition offsets.
int _reorder_depth(Bytes buf, const BoxRange& stts, const BoxRange& ctts, int max_samples = 3000);

// The facts of the first video track, or nothing when the file is no MP4/MOV
// the reader can walk (or has no video track). Reads only box headers and the
// movie box. Never throws.
std::optional<TrackFacts> read_track_facts(const QString& path);

}  // namespace ovx::mp4
