#pragma once
// Checks of a finished join output: the minimum bit-rate pass that re-encodes
// an output whose video rate came out too low, and the decode smoke test that
// looks for a damaged stream in a few short stretches.

#include "common/json.h"
#include "engine/mix_engine/join/join_plan.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ovx::mix {

// True when the output may stand: its video rate reaches MIN_VIDEO_BITRATE or
// is not reported, it was re-encoded to reach it (at least 2200 kbit/s, `enc`
// first, then libx264) through "<output>.br.mp4", or the pass met an
// unexpected error. False for a missing or empty output, or when no encoder
// reached the minimum (the output is then left as it was). Its runs are
// registered and end on Stop; after a Stop no further run starts.
bool _ensure_min_video_bitrate(const QString& output_path, const QString& enc = QStringLiteral("libx264"),
                               long long src_kbps = 0, const Json& out_bitrate = "small");

// Decoder messages that mark a damaged stream (lower case).
const QStringList& SMOKE_FATAL_KEYS();

// Decodes `seg_sec` seconds from the start, and for a file longer than 10 s
// from its middle, and longer than 12 s from near its end; false as soon as
// ffmpeg's error text holds one of SMOKE_FATAL_KEYS. Inconclusive runs (not
// started, time-out, Stop) answer true. Runs are registered and end on Stop.
bool _decode_smoke_test(const QString& path, double total_dur = 0.0, double seg_sec = 2.0);

// One output to test: its path and duration (0 when not known).
struct SmokeSample {
    QString path;
    double total_dur = 0.0;
};
// The smoke test of several outputs, side by side, one ffmpeg run each that
// decodes every stretch of its output (the stretches of _decode_smoke_test,
// without the deblocking, one thread a decoder); the positions of the outputs
// that failed. Only an output whose run shows a damaged stream gets the
// single test, which decides. Inconclusive runs flag nothing.
std::vector<int> decode_smoke_tests(const std::vector<SmokeSample>& samples, double seg_sec = 2.0);
// Decodes a whole source clip, every stream; false when ffmpeg fails on it or
// reports damage (SMOKE_FATAL_KEYS). Inconclusive runs (not started,
// time-out, Stop) answer true. The run is registered and ends on Stop.
bool clip_decodes_clean(const QString& path);

// Where a file's picture and sound start as a player presents them: the
// first frame and the first sample after the tracks' edit lists (an empty
// edit before them, a start inside the samples), the sound's after what its
// list leaves of its coder's priming. Nothing when the file is no
// MP4 the reader can walk or has no sound. Reads the boxes only.
std::optional<PlayedStarts> _played_starts(const QString& path);

}  // namespace ovx::mix
