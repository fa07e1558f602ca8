#pragma once
// What a clip's video track says about itself in the container as it is
// stored: the rotation its header asks of players, whether any frame is shown
// out of decoding order (composition offsets that differ), and the coding
// level of its decoder configuration.

#include <QString>

#include <optional>

namespace ovx::mp4 {

struct TrackFacts {
    int rotation = 0;             // 0, 90, 180 or 270 (clockwise, as players turn it)
    bool reordered = false;       // some frame is shown out of decoding order
    std::optional<double> level;  // H.264 level (5.1), when the avcC reads
};

// The facts of the first video track, or nothing when the file is no MP4/MOV
// the reader can walk (or has no video track). Reads only box headers and the
// movie box. Never throws.
std::optional<TrackFacts> read_track_facts(const QString& path);

}  // namespace ovx::mp4
