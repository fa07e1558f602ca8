#pragma once
// The normalisation's clip record (ClipInfo, 24 keys) as it is built from the
// normalisation's own ffprobe run and from the media engine's probe record,
// and the one-frame decode test. The probe that chooses between the card
// cache, the engine's probe and ffprobe lives with the normalisation module.
//
// Rates are read as exact fractions; rounding is half-even on the exact value.

#include "engine/mp4_probe/track_facts.h"
#include "engine/normalize/standard.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace ovx::normalize {

// The 24 keys of a record, in the order the probe sets them.
const QStringList& clip_info_keys();

// ffprobe's arguments for one clip (without the program): streams, format and
// the first 8 packets as JSON.
QStringList _norm_probe_args(const QString& path);
inline constexpr int NORM_PROBE_TIMEOUT_MS = 90000;
inline constexpr int DECODE_TEST_TIMEOUT_MS = 10000;

// A frame rate of ffprobe's output ("30000/1001", "25", a number) as the
// nearest double; 0.0 for a missing, unreadable or 0/0 rate.
double _probe_rate(const Json& value);
// A duration as a positive number of seconds, else 0.0 ("N/A", null, <= 0).
double _positive_duration(const Json& value);

// The decoder-record digest and reference count of a clip, asked only once
// the report holds a video stream.
using AvccReader = std::function<std::pair<QString, std::optional<int>>()>;

// The record of ffprobe's JSON output (empty output reads as "{}"); none when
// the output is no JSON, its streams are no list of maps, it has no video
// stream, or a width, height or B-frame value does not convert.
std::optional<ClipInfo> info_from_report(const QByteArray& out, const AvccReader& avcc);

// The record of a media-engine probe record (ProbeInfo), none unless it has a
// width and a duration above 0 or when a value does not convert.
std::optional<ClipInfo> info_from_engine(const Json& d);

// The record as its file stores it, from what the clip's MP4 track says:
// the size as stored (`turned_size`: the record holds the size a player shows,
// as the media engine's probe and the cards' caches give it), the track's
// rotation under "rotation" (only when not 0), B-frames 0 when no frame is
// shown out of decoding order (the engine reads a flag that the coding could
// reorder, not that it does), and the coding level under "level". Nothing
// changes without facts (a container the reader does not walk).
void apply_track_facts(ClipInfo& info, const std::optional<mp4::TrackFacts>& facts, bool turned_size);

// Whether a player shows the clip wider than high: the stored size turned by
// the record's rotation. Throws (ValueError) when the size is no number.
bool shown_landscape(const ClipInfo& info);

// Runs ffprobe with _norm_probe_args inside a probe slot (90 s, ordinary
// priority); its standard output whatever its exit status, or none when it
// could not be run to its end (not started, time-out, stopped).
std::optional<QByteArray> run_norm_ffprobe(const QString& path, const std::function<bool()>& should_stop = {});

// Whether ffmpeg decodes the clip's first video frame: exit status 0 and a
// progress line exactly "frame=1" (10 s, inside a probe slot). False when it
// cannot be started, times out or is stopped.
bool _decode_first_frame(const QString& path, const std::function<bool()>& should_stop = {});

}  // namespace ovx::normalize
