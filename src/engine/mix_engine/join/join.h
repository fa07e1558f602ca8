#pragma once
// Joining one combination of clips into one MP4: by stream copy when the clips
// allow it and the result passes its checks, else by one re-encode (the
// variation graph when variation parameters are given, a normalising graph
// with the background music otherwise). Up to three attempts, falling back from
// GPU encoding and then hardware decoding; every ffmpeg run is registered, time
// limited and ended by Stop.

#include "common/json.h"
#include "engine/dedup_engine/variation/overlays.h"
#include "platform/file_stamp.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace ovx::mix {

// Told about a clip that cannot be used: its path as given, the reason, and
// its file as it was when it was judged (taken before it was read: a file
// that changed meanwhile does not match it), none when it could not be
// examined.
using BadFileFn =
    std::function<void(const QString& path, const QString& reason, const std::optional<platform::FileStamp>& judged)>;

inline const QString BAD_CLIP_REASON = QStringLiteral("读不出时长/尺寸");
// A file with sound and no picture.
inline const QString BAD_CLIP_SOUND_ONLY = QStringLiteral("只有声音，没有画面");
// A clip that failed two combinations and does not decode cleanly alone.
inline const QString BAD_CLIP_DAMAGED = QStringLiteral("文件损坏，解码出错（多个组合拼接失败）");
// A clip whose data ends before its index says: its outputs would come out
// shorter than the clips they were made of.
inline const QString BAD_CLIP_CUT_SHORT = QStringLiteral("文件不完整：能读到的画面比标称时长短，多半没拷完或已损坏");
// A clip still being written (a recording, a copy under way): the run that
// meets it holds it back and says so; it is no exclusion.
inline const QString BAD_CLIP_GROWING = QStringLiteral("还在写入");
// A clip path with a line break cannot be written into the concat list.
inline const QString BAD_CLIP_LINE_BREAK = QStringLiteral("路径含换行符，无法拼接");
inline const QString COPY_CHECK_FAILED_NOTE = QStringLiteral("直接拼接未通过校验，已改为重编码");

// Joins `clip_paths` (playing order) into `output_path`. `dedup_params`: the
// mode's variation set (null or {} for none); `bgm`: the output's music record
// (path, volume, fade, replace; null or {} for none); `allow_prep` false: only
// a stream copy is wanted (soft reasons still re-encode); `out_bitrate`:
// "small", "src" or kbit/s; `ov_used`: the batch's overlay use map that the
// variation draw counts in (null: nothing counted). True when an attempt left
// a checked output. Only a failure to create the scratch folder throws.
bool concat_videos(const QStringList& clip_paths, const QString& output_path, const Json& dedup_params = Json(),
                   const Json& bgm = Json(), const BadFileFn& on_bad_file = {}, bool force_encode = false,
                   bool allow_prep = true, const Json& out_bitrate = "small",
                   dedup::OverlayUseMap* ov_used = nullptr);

// One attempt, same arguments.
bool _concat_videos(const QStringList& clip_paths, const QString& output_path, const Json& dedup_params = Json(),
                    const Json& bgm = Json(), const BadFileFn& on_bad_file = {}, bool force_encode = false,
                    bool allow_prep = true, const Json& out_bitrate = "small",
                    dedup::OverlayUseMap* ov_used = nullptr);

// Per thread: how the last attempt failed ("encode": may be retried;
// "reject": the input itself cannot be joined).
QString _fail_kind();
// Marks the calling thread's attempt as rejected; returns false.
bool _mark_reject();
// The calling thread's note about a stream copy that was given up.
void copy_note_set(const QString& msg);
// Returns the note and clears it.
QString copy_note_take();
// Per thread: the video rates of an output that the minimum bit-rate pass
// gave up on (its own, and the best a re-encode reached: 0 when none did).
struct RateShortfall {
    long long first_bps = 0;
    long long best_bps = 0;
};
void rate_shortfall_set(const RateShortfall& r);
// Returns the last attempt's shortfall and clears it.
std::optional<RateShortfall> rate_shortfall_take();
// The write failure of one output, as its join or its publication met it:
// the errno and the file or folder it was writing.
struct WriteFailure {
    int err = 0;
    QString path;
    // Files the disk could still take at the failed write, read then (a full
    // disk only): a disk out of files is told by it before the batch gives
    // back the files it held (a stage or scratch folder, a half-made output).
    // None: not read, or the disk counts no files.
    std::optional<std::uint64_t> free_files = std::nullopt;
};
// The failure of a write of `path` with `err`, its disk read at once.
WriteFailure write_failure_at(int err, const QString& path);
// ENOSPC, EDQUOT (full) and EROFS, EACCES, EPERM (refused) stop a batch;
// any other errno does not.
bool stops_batch(int err);
// The failure an ffmpeg run's stderr tells of, for an output at `path`: its
// "No space left on device", "Disk quota exceeded" or "Read-only file
// system" (a refused read names no write); none for any other failure.
std::optional<WriteFailure> write_failure_in(const QByteArray& err, const QString& path);

// Per thread: the last attempt's ffmpeg run failed on a write that no retry
// can mend (a full or read-only disk). Returns it and clears it.
std::optional<WriteFailure> write_failure_take();
void write_failure_set(const WriteFailure& f);
// An input that failed an attempt: a file the attempt's ffmpeg run could not
// open or read (the path as its command gave it), a row of a held variation
// set whose folder yields no file any more, or the encoder ("-c:v").
struct InputFailure {
    QString input;
    QString why;          // in the operator's words where known, else ffmpeg's
    bool encoder = false;
    bool gone = false;    // nothing to read stands there: no other attempt can help
};
// The input that the stderr `err` of the run of `cmd` blames: a line
// "<input>: <error>", "Cannot determine format of input stream <n>:…" for the
// n-th "-i", an encoder that cannot be opened; none when it names none.
std::optional<InputFailure> input_failure_in(const QByteArray& err, const QStringList& cmd);
// Per thread: the input that failed the last attempt. Returns it and clears it.
std::optional<InputFailure> input_failure_take();
// Per thread: a re-encoded output that came out shorter than its clips,
// with no clip found cut short (seconds: the output's and the clips' sum).
struct LengthShortfall {
    double out_s = 0.0;
    double want_s = 0.0;
};
void length_shortfall_set(const LengthShortfall& l);
// Returns the last attempt's shortfall and clears it.
std::optional<LengthShortfall> length_shortfall_take();
// Per thread: a re-encoded output whose sound and picture came out of step:
// their lengths (seconds), against the lengths its graph laid them out with,
// and where each starts as played (the graph starts both at 0).
struct TrackDrift {
    double picture_s = 0.0;
    double sound_s = 0.0;
    double want_picture_s = 0.0;
    double want_sound_s = 0.0;
    double picture_start_s = 0.0;
    double sound_start_s = 0.0;
};
void track_drift_set(const TrackDrift& d);
// Returns the last attempt's drift and clears it.
std::optional<TrackDrift> track_drift_take();
// Per thread: the attempt ran a hardware encoder. Only then can falling back
// from GPU encoding help it.
void hw_encoder_ran(const QString& enc);
// The note for the reasons against a stream copy: only unreadable or differing
// decoder parameter sets and clips trimmed without re-encoding have one.
QString _copy_fallback_msg(const QStringList& reasons, bool reencoded = true);

// ---- limits (tests shorten them) ----

struct JoinLimits {
    int copy_ms = 600000;       // stream-copy join, music pass, final encode
    int variation_ms = 900000;  // variation encode
    int bitrate_ms = 900000;    // each run of the minimum bit-rate pass
    int smoke_ms = 180000;      // each decode of the smoke test
    int retry_pause_ms = 500;   // before the second attempt on the GPU encoder
};
JoinLimits join_limits();
void _set_join_limits_for_tests(const JoinLimits& limits);

}  // namespace ovx::mix
