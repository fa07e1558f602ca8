#pragma once
// Clip probing: a clip's coding parameters as a ProbeInfo map (the MP4 reader
// first, ffprobe otherwise), cached in memory.

#include "engine/dedup_engine/probe/probe_cache.h"
#include "engine/model/probe.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <utility>

namespace ovx::dedup {

// A probe record (engine/model/probe.h reads it).
using model::ProbeInfo;

// ffprobe could not be run to its end: it could not be started, it ran past
// its time-out, or a Stop ended it. The clip itself may be fine.
struct ProbeRunError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The clip's record, through the in-memory cache. A clip that cannot be read
// gives the fallback record (fps 25.0, frames 0, duration 0, …, no width);
// when the first answer has neither a duration nor a width it tries once more
// after 0.2 s. Throws ProbeRunError when ffprobe cannot be run to its end (not
// started, time-out of 60 s, stopped by Stop); there is no second attempt then.
// `deep` also asks the first-frame key test when the packets leave it unknown.
ProbeInfo probe_video(const QString& path, bool deep = false);

// How long a clip plays from where a player starts it (the earlier of its
// tracks' starts) to where its last track ends, as ffprobe's report of its
// format (duration, start_time, format_name) and streams (index,
// codec_type, start_time) tells it, the tracks' ends read from their packets
// where the container's stated length cannot tell them (_needs_played_ends).
// 0 when unknown; throws ProbeRunError as probe_video.
double played_length(const QString& path, const Json& report);

// Whether the clip's first video frame is a key frame (true when unknown,
// false when ffprobe ran out of time: such a clip is not stream-copied).
// Never throws.
bool first_frame_is_key(const QString& path);

// One attempt through cache, MP4 reader and ffprobe; throws as probe_video.
ProbeInfo _probe_once(const QString& path, bool deep = false);

// "probe 缓存 命中 %d · 未命中 %d · 现有 %d 条"
QString probe_cache_stat();
// Empties the probe cache and the output-integrity cache, zeroes the counters.
void probe_cache_clear();

// (digest, reference-frame count) of the clip's H.264/HEVC decoder
// configuration record, found through the MP4 box structure: the first 16
// lower-case hex digits of the MD5 of the avcC (else hvcC) payload of the first
// video sample entry, and max_num_ref_frames of its first SPS. ("", none) when
// there is none or anything fails. Never throws.
std::pair<QString, std::optional<int>> avcc_hash_and_refs(const QString& path);
// The digest alone.
QString avcc_hash(const QString& path);
// max_num_ref_frames of the payload's first SPS, or none. Never throws.
std::optional<int> _sps_refs_from_avcc(const QByteArray& payload);

// ---- Internals, exposed for the probe's own tests and benchmark ----------

inline constexpr size_t PROBE_CACHE_MAX = 4096;
inline constexpr int PROBE_TIMEOUT_MS = 60000;
inline constexpr int PROBE_RETRY_PAUSE_MS = 200;
inline constexpr size_t KEY_CACHE_MAX = 4096;
inline constexpr size_t INTEG_CACHE_MAX = 2048;
inline constexpr int KEY_TIMEOUT_MS = 30000;

// The fallback record (a fresh copy each call).
ProbeInfo _probe_fallback();
// ffprobe's arguments for one probe (without the program): the first
// packets, and the last ones but for a file the tail reader reads.
QStringList _probe_args(const QString& path);
// Whether the probe's run reads a file's last packets too (an AVI, an ASF:
// their index seeks to the last key frame), by its first bytes.
bool _ends_in_probe_run(const QString& path);
// The first-frame key test's ffprobe arguments (without the program).
QStringList _key_frame_args(const QString& path);
// Builds the record from ffprobe's report. Throws for every failure that the
// probe answers with the fallback record. `deep` runs the first-frame key test
// on `path` when the packets leave it unknown; `with_avcc` reads the decoder
// configuration of `path`.
// `ends`, when given, are where the tracks' last packets end on the
// container's clock (_read_played_ends): the lengths are taken from them.
using PlayedEnds = model::TrackEnds;
ProbeInfo _probe_from_report(const Json& report, const QString& path, bool deep, bool with_avcc = true,
                             const std::optional<PlayedEnds>& ends = std::nullopt);

// Whether a report's lengths need the tracks' ends read from their packets:
// every container but the MP4 family, whose boxes state each track's length
// exactly. The others state one length for the file, which some count from
// the clock's zero (Matroska: 105 s for 5 s of clips at 100 s) and others
// from the first packet (FLV), or estimate it (MPEG-TS), or leave out (a
// recorder's WebM).
bool _needs_played_ends(const Json& report);
// The seconds on the container's clock from which the ends are read: some
// seconds before the file's stated end, taken as an end or as a length after
// its start, whichever comes first; the start itself when that is before it.
double _ends_read_from(const Json& report);
// The ends from ffprobe's packet lines ("stream_index,pts_time,dts_time,
// duration_time"), for the streams numbered `video` and `audio` (-1: none);
// a picture that states no length lasts `frame_s`.
PlayedEnds _played_ends_from(const QByteArray& csv, int video, int audio, double frame_s = 0.0);
// Reads the ends: from the file's tail (FLV, Matroska, MPEG-TS: tail_probe/),
// else from the report's own last packets (_ends_in_probe_run), else by a
// run from _ends_read_from, else, when that leaves a track without a packet
// (a seek past the end), from the start. A file the tail reader knows but
// cannot tell gets that one run alone (an FLV's from its start). Nothing
// when none can tell them (no packets, time-out, Stop).
std::optional<PlayedEnds> _read_played_ends(const QString& path, const Json& report);

// Stores a copy of `res` under `key` (nothing when there is no key); counts a
// miss and evicts the earliest quarter when the cache is full.
void _probe_remember(const std::optional<FileKey>& key, const ProbeInfo& res);
// A copy of the stored record, without counting a hit.
std::optional<ProbeInfo> _probe_cached(const FileKey& key);
size_t _probe_cache_size();

// The output-integrity verdicts (verify.h), failed ones too, by (normalised path, mtime ns,
// size); emptied together with the probe cache.
InsertionCache<bool>& _integrity_cache();

// The first-frame key cache (never cleared by the program itself).
size_t _key_cache_size();
void _key_cache_clear_for_tests();
// The first-frame test's time limit (0: KEY_TIMEOUT_MS again).
void _set_key_timeout_for_tests(int ms);

// How many ffprobe runs each operation has started since the program began.
struct FfprobeRuns {
    long long probe = 0;
    long long key_frame = 0;
    long long packet_count = 0;
    long long ends = 0;
};
FfprobeRuns _ffprobe_runs();

}  // namespace ovx::dedup
