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

// The 24 keys of a record, in the order the probe sets them. After them, as
// far as known: "v_plays" and "a_plays", the seconds the picture and the
// sound play (the sound's only when there is one).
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
// width and a duration above 0 or when a value does not convert. Its lengths
// are the clip's as played (model::PlayedFacts): "dur" what the picture plays
// from the clip's start, "frames" with those a player holds the first frame
// for over a sound that leads, "dur_gap" ProbeView::dur_gap, "v_plays" and
// "a_plays", and "cut_short" for a file that holds less than it states.
std::optional<ClipInfo> info_from_engine(const Json& d);

// The record as its file stores it, from what the clip's MP4 track says:
// the size as stored (`turned_size`: the record holds the size a player shows,
// as the media engine's probe and the cards' caches give it), the track's
// rotation under "rotation" (only when not 0), B-frames 0 when no frame is
// shown out of decoding order (the engine reads a flag that the coding could
// reorder, not that it does) and, in a record of the engine or a card, the
// track's own reorder depth (what ffprobe's has_b_frames gives), the coding
// level under "level", and the positions of the video and sound tracks under
// "v_index" and "a_index", "frames" as the file's tables count them (a
// fragmented file's fragments included) with those a player holds the first
// frame for over a sound that leads, "v_plays" and "a_plays" as the tracks
// play (a fragmented file's from its fragments), and, for a track whose edit list
// does more than cover it (a lossless trim, an empty edit, a sound's hidden
// lead-in), that list under "edit_list" or "audio_edit_list"
// (mp4::edit_facts_json) with "dur" and "frames" what a player shows: what
// the picture plays from the clip's start, the frames shown and those an
// empty edit lasts; "cut_short" when a box runs past the file's end. Nothing
// changes without facts (a container the reader does not walk).
void apply_track_facts(ClipInfo& info, const std::optional<mp4::TrackFacts>& facts, bool turned_size);

// What the normalisation's ffprobe report tells beside the record: the
// container's name and the positions of the first video and sound streams
// (a stream-copy join pairs the clips' streams by position).
struct ReportExtras {
    QString container;  // "mov,mp4,m4a,3gp,3g2,mj2", "jpeg_pipe", …; "" when not told
    std::optional<int> v_index, a_index;
};
ReportExtras report_extras(const QByteArray& out);
// Adds "container", "v_index" and "a_index" to a record, as far as known.
void apply_report_extras(ClipInfo& info, const ReportExtras& x);

// Why a record is no video at all (a picture under a video's name: a still
// the file's boxes name under "still", a picture demuxer, a picture codec, a
// single frame; footage_words.h), as the pre-check, the page and the cards
// name it ("不是视频（jpeg 图片）"); "" for a video. A file that is no video is
// never converted: its bytes stay as they are.
QString not_video_reason(const ClipInfo& info);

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

// How far a clip's picture plays by ffprobe's packet and stream lines
// ("packet,<stream>,<pts>,<dts>,<duration>", "stream,<index>,<type>"): from
// the clip's first moment (its first video or first audio packet) to where
// its first video stream ends, as a demux of the whole clip reads them
// (model::played_from_spans); none when its picture's packets tell no time
// or there is no video.
std::optional<double> packet_span_seconds(const QByteArray& csv);

// How far the clip's picture plays, in seconds, from where the clip starts:
// by its packets' own timestamps (packet_span_seconds of a demux of the whole clip), or, for
// a picture without timestamps, the last progress report of a decode to
// nowhere; none when neither run reaches its end (not started, time-out,
// stopped, an error status) or tells a length. Asked only of a clip whose
// stated length cannot be taken as it is.
inline constexpr int DECODE_LENGTH_TIMEOUT_MS = 3600 * 1000;
std::optional<double> decoded_seconds(const QString& path, const std::function<bool()>& should_stop = {});

}  // namespace ovx::normalize
