#pragma once
// The pure parts of a join attempt: the decision values taken from the clips'
// probes, the concat list, the normalising re-encode graph with its music
// chain, and the acceptance checks of a stream-copied output. No file is
// touched and no process started here.

#include "common/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace ovx::mix {

// What the probes decide for every join path (an error in one value gives its
// fallback, as noted).
struct JoinShape {
    double fps = 30.0;        // output frame rate: 60.0 when every clip runs at 60 or more
    long long src_kbps = 0;   // duration-weighted mean video rate, kbit/s; 0 when unknown
    int out_w = 0;            // most frequent frame size (first met wins a tie); 0: not fixed
    int out_h = 0;
    bool deint = false;       // some clip is interlaced
    QString vf_out;           // one clip's picture chain (deinterlace, scale, pad)
    QString vf_enc;           // vf_out and the frame-rate step
};
JoinShape _join_shape(const Json& probes);

// Low bit-rate threshold of the stream-copy check: raised for the compress option.
long long _low_bitrate_threshold(const Json& dedup_params);
// The reasons against a stream copy that a re-encode cannot cure.
QStringList _hard_reasons(const QStringList& reasons);

// The concat list: per clip "file '<absolute path>'" (an apostrophe closed,
// escaped and reopened; a backslash kept as the file-name character it is
// here) and, when known, "duration %.6f" (frames / fps, else the probe's
// duration). Lines end with "\n". The caller refuses paths with line breaks.
QByteArray _concat_list_text(const QStringList& join_files, const Json& probes, double fps);
// One clip's "duration" line of the list: frames / fps, else its duration.
double _list_duration(const Json& probe, double fps);
bool _has_line_break(const QString& path);

// ---- the normalising re-encode (no variation parameters) ----

// The per-clip graph: every clip scaled, padded and set to `fps`, its picture
// and sound laid as the clip plays them (dedup::clip_picture_steps): the
// sound brought to 44.1 kHz stereo and cut where the picture ends (silence of
// its length, else 6 s, for a clip without sound), all joined into [vc][ac].
QString _norm_graph(const Json& probes, int n_clips, const QString& vf_out, double fps);
// Length of the output: the clips' pictures as they play, in whole frames at
// `fps`, summed (a clip without a known length counts its video duration,
// else its duration).
double _bgm_out_dur(const Json& probes, double fps);
// Music gain and fades: "volume=%.3f,afade=t=in:st=0:d=%.2f[,afade=t=out:…]".
QString _bgm_chain(const Json& bgm, double out_dur);
// The music graph ending in [aout]: the music alone (replace) or mixed under
// the clips' sound `a_label`; `music_index` is the music's input.
QString _bgm_graph(const Json& bgm, const QString& a_label, int music_index, double out_dur);

// The sound of the list layout's re-encode: every clip's where the list
// places it (silence where a clip's sound starts late or ends early, a tail
// past its picture dropped), padded or cut to `length_s`, the picture's
// length; as it comes when that is not known.
QString _list_sound_chain(double length_s);

struct EncodePlan {
    QStringList concat_ins;              // input arguments of the final encode
    std::optional<QString> concat_fc;    // normalising graph (per-clip layout)
    QString vmap = QStringLiteral("0:v");
    QString amap0 = QStringLiteral("[0:a]");
    // with music only
    double out_dur = 0.0;
    int bgm_in = 0;
    QString fc_all;
    QString amap;
};
// Inputs and graphs of the final encode. `concat_in_re`: the list layout's
// inputs; `filter_path`: every clip an input of its own.
EncodePlan _encode_plan(const QStringList& clip_paths, const Json& probes, const QString& vf_out, double fps,
                        bool filter_path, const QStringList& concat_in_re, const Json& bgm);

// ---- acceptance of a stream-copied output ----

struct CopyExpect {
    double dur = 0.0;        // the clips' durations summed
    double frames = 0.0;     // their frame counts summed (0: unknown, not checked)
    double fps = 0.0;        // the join's frame rate, for the gap check
    bool gap_check = true;   // container duration against the frame count
};
// Duration within max(2 %, 1 s), frames within max(2 %, 2), duration by frames
// within max(2 %, 0.5 s), square or unknown pixels, a video rate that is not
// reported or at least the minimum. Any unreadable value fails.
bool _copy_output_ok(const Json& pd, const CopyExpect& want);
// A copied output with fewer frames (or seconds) than the clips promise,
// beyond the tolerances above: a clip ends before its index says.
bool _copy_output_short(const Json& pd, const CopyExpect& want);

// ---- length of a re-encoded output ----

// Whether an output of `out_s` seconds holds what `want_s` seconds of clips
// promise: short by no more than max(2 %, 0.2 s, one frame per clip and two
// more at `fps`). Frame-rate changes and frame drops round by a frame or so
// per clip; a clip whose data ends early costs far more. Longer always passes.
bool _output_long_enough(double out_s, double want_s, double fps, int n_clips);

// Whether an output's picture (`picture_s`) and sound (`sound_s`) keep the
// distance the graph laid them out with (`want_picture_s`, `want_sound_s`):
// within one frame at `fps` (and one frame of the coded sound), and
// `rounding` frames more where the picture's own length rounds by that much
// (frames dropped, the rate changed). A sound sped or slowed against its
// picture, or a picture moved against its sound, ends its track elsewhere.
bool _tracks_in_step(double picture_s, double sound_s, double want_picture_s, double want_sound_s, double fps,
                     int rounding = 0);

// Where a file's picture and sound start as a player presents them, seconds
// (_played_starts).
struct PlayedStarts {
    double picture_s = 0.0;
    double sound_s = 0.0;
};
// Whether the two tracks start within one frame at `fps` of each other.
bool _start_together(const PlayedStarts& s, double fps);

// Half of an atempo stage's window at the joins' 44.1 kHz (the rate over
// 24, rounded up to a power of two): the samples a stage takes in before its
// output starts.
inline constexpr int kTempoLeadSamples = 1024;

// The tempo chain that stretches `factor` seconds of sound into one: stages of
// at most 2.0 and at least 0.5 each, each after kTempoLeadSamples of silence
// so that its output keeps its input's time line
// ("adelay=delays=1024S:all=1,atempo=2.000000,adelay=…,atempo=1.500000").
QString _atempo_chain(double factor);

}  // namespace ovx::mix
