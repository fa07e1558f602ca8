#pragma once
// Output integrity checks: whether a finished output is a complete, playable
// file before it is published.

#include "engine/dedup_engine/probe/probe.h"

#include <QString>

#include <optional>

namespace ovx::dedup {

// What a demuxer could read of a file from end to end.
struct PacketCounts {
    long long read = 0;         // packets of the first video stream read
    long long meta = 0;         // frames the container states for it; 0 when not stated
    double dur = 0.0;           // its stated duration, s; 0 when not stated
    double fps = 0.0;           // its average frame rate; 0 when not computable
    bool stream_error = false;  // any error text, or an incomplete audio stream
};

// Counts the packets of every stream by demuxing the whole file (no decoding).
// Nothing when the file was not measured: abort flag set, ffprobe missing,
// time-out of 120 s, non-zero exit, unreadable report, no video stream. The run
// is registered, so Stop kills it; it gives up whenever the abort flag is set.
// Throws for a report whose audio entries are malformed.
std::optional<PacketCounts> _packet_count_probe(const QString& path);

// ffprobe's packet count also decodes the first pictures and sounds of the
// file (its stream analysis, at most 20 pictures), and any word of the
// decoders fails the file. Only a decode tells that, so it is learnt per clip
// and once for many clips: learn_clip_heads opens every clip not yet known in
// one ffmpeg run, which makes the same analysis, and remembers per clip
// version whether the decoders said nothing. An output whose first
// HEAD_PICTURES pictures and HEAD_SOUNDS sounds are the clip's decodes alike.
// Never throws.
inline constexpr int HEAD_PICTURES = 24;
inline constexpr int HEAD_SOUNDS = 10;
void learn_clip_heads(const QStringList& clips);
// What was learnt of the clip as it is now; nothing when not learnt.
std::optional<bool> clip_head_clean(const QString& clip);

// The packet facts from the MP4 reader, without a child process, as ffprobe
// would report them: when the reader follows every sample of the file and
// finds every packet clean for the parser (each sample is then one packet read
// and the stated count is the sample count), and the file's head is byte for
// byte the head of `head_clip` (a stream-copy join copies its first clip's),
// a clip whose head decodes without a word. Nothing otherwise: the file then
// goes to _packet_count_probe.
std::optional<PacketCounts> _packet_counts_read(const QString& path, const QString& head_clip);

// The packet integrity verdict, kept per file version: the reader's packet
// facts when it can give them (see above), else ffprobe's. `p` is the file's
// probe when the caller has one (null or empty: probed here).
bool verify_complete(const QString& path, const ProbeInfo& p = ProbeInfo(), const QString& head_clip = {});

// True only when the file exists with at least min_size bytes, has a picture
// and at least min_duration seconds, its audio is within max_av_diff seconds
// of its video (no limit when empty) and verify_complete passes. `head_clip`:
// the clip whose head a stream-copy output copied, when the caller knows it.
// Never throws.
bool verify_video(const QString& path, long long min_size = 5000, double min_duration = 0.1,
                  std::optional<double> max_av_diff = model::PLAYED_TRACKS_LIMIT_S, const QString& head_clip = {});

// Whether a source clip holds every packet its container states: false for a
// clip whose data ends before its index says (a copy cut short), or whose
// demux reports errors. Nothing when it could not be measured (Stop, ffprobe
// missing or timed out). A clip the MP4 reader follows to its last sample is
// complete without a child process. Never throws.
std::optional<bool> clip_complete(const QString& path);

// ---- Internals, exposed for the verification's own tests -----------------

inline constexpr int PACKET_TIMEOUT_MS = 120000;

// ffprobe's arguments for the packet count (without the program).
QStringList _packet_count_args(const QString& path);
// Whether the words a packet count wrote tell of damage (any line but a
// parameter set met after the message that names it, which every stream
// copied into MPEG-TS shows).
bool _damage_words(const QString& err);
// Reads a packet-count report (standard output and error text of a run that
// ended with status 0). Nothing for an unreadable report or one without a
// video packet count; throws for a malformed audio entry.
std::optional<PacketCounts> _packet_counts_from(const QByteArray& out, const QByteArray& err);
// The verdict on a measurement; `p` supplies duration and frame rate when the
// stream states none.
bool _integrity_ok(const PacketCounts& c, const ProbeInfo& p);
// The integrity cache's key path: absolute, cleaned, "/" separators, case kept.
QString _integ_path(const QString& path);
size_t _integ_cache_size();

}  // namespace ovx::dedup
