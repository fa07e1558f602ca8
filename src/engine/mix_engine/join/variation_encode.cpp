// The variation encode: every clip of the combination decoded, varied, joined
// and encoded in one ffmpeg run, the joined sound fitted to the varied picture.
#include "common/text_forms.h"
#include "config/encoder.h"
#include "config/tools.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/dedup_engine/variation/command.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/dedup_engine/variation/variation.h"
#include "engine/mix_engine/join/attempt.h"
#include "engine/mix_engine/join/error_log.h"
#include "engine/mix_engine/join/output_checks.h"
#include "engine/model/probe.h"

#include <cmath>

namespace ovx::mix {

namespace {

// p[key]: a missing key is an error.
const Json& required(const Json& p, const char* key)
{
    if (!p.is_object() || !p.contains(key))
        throw ValueError(std::string("probe without ") + key);
    return p.at(key);
}

// Frames of the combination at `fps`: every clip's picture as it plays (a
// picture that starts late, or is trimmed, by its edit list; its last frame
// held under a sound that runs on).
long long total_frames(const Json& probes, double fps)
{
    long long total = 0;
    try {
        for (const Json& p : probes)
            total += model::ProbeView(p).frames_with_sound(fps);
    } catch (...) {
        total = 0;
    }
    if (total != 0)
        return total;
    for (const Json& p : probes) {
        const Json& fr = required(p, "frames");
        if (json_truthy(fr)) {
            total += require_int(fr, "frames");
            continue;
        }
        const Json& f = required(p, "fps");
        const double rate = json_truthy(f) ? require_num(f, "fps") : fps;
        total += textform::int_from_float(rate * require_num(required(p, "duration"), "duration")).value_or(0);
    }
    return total;
}

// The joined sound as the graph lays it: each clip's as long as its picture
// plays (dedup::clip_sound_steps). A clip whose length is not known keeps
// its own sound's length (its duration without one; a missing duration is
// an error).
double joined_sound(const Json& probes, double fps)
{
    double total = 0.0;
    for (const Json& pr : probes) {
        const long long frames = model::ProbeView(pr).frames_with_sound(fps);
        const Json& ad = member(pr, "audio_duration");
        total += frames > 0 ? double(frames) / fps
                 : json_truthy(ad) ? require_num(ad, "audio_duration")
                                   : require_num(required(pr, "duration"), "duration");
    }
    return total;
}

}  // namespace

QString _atempo_chain(double factor)
{
    // One atempo stage changes the tempo by 0.5 to 2.0; a stronger change is a
    // chain of stages, so the sound still ends with the picture.
    QStringList factors;
    double f = factor;
    while (f > 2.0) {
        factors << QStringLiteral("2.000000");
        f /= 2.0;
    }
    while (f < 0.5) {
        factors << QStringLiteral("0.500000");
        f /= 0.5;
    }
    factors << textform::fixed(f, 6);
    // A stage swallows the first half of its window (1024 samples at the
    // joins' 44.1 kHz) and so plays everything after it that much early: the
    // same span of silence put before each stage keeps the sound on its marks.
    QStringList stages;
    for (const QString& x : factors)
        stages << QStringLiteral("adelay=delays=%1S:all=1,atempo=").arg(kTempoLeadSamples) + x;
    return stages.join(QLatin1Char(','));
}

namespace detail {

bool variation_encode(Attempt& a)
{
    const Json& p = a.in.dedup_params;
    const double fps = a.fps;
    const long long total = total_frames(a.probes, fps);

    const Json f = dedup::build_filters(p, fps, total, a.in.ov_used);
    const double rate = require_num(required(f, "rate"), "rate");
    const long long drop_k = require_int(required(f, "drop_k"), "drop_k");
    const double keep = drop_k > 1 ? double(drop_k - 1) / double(drop_k) : 1.0;
    const double out_st = double(total) * keep / fps * rate;

    // The sound's length in the output: the joined sound as the graph lays
    // it, fitted to the varied picture when "sync" is on.
    QString af;
    double sound_st = 0.0;
    const bool sync = !p.contains("sync") || json_truthy(p.at("sync"));
    if (sync) {
        sound_st = joined_sound(a.probes, fps);
        if (out_st > 0 && sound_st > 0) {
            // A sound that keeps its tempo gets no stage: nothing to stretch.
            const double factor = sound_st / out_st;
            if (textform::fixed(factor, 6) != QLatin1String("1.000000"))
                af = _atempo_chain(factor);
            sound_st = out_st;
        }
    } else {
        quietly([&] { sound_st = joined_sound(a.probes, fps); });
    }
    af += (af.isEmpty() ? QString() : QStringLiteral(",")) + QStringLiteral("asetpts=PTS-STARTPTS");
    if (json_truthy(a.in.bgm) && json_truthy(member(a.in.bgm, "replace")))
        sound_st = out_st;  // the music alone, cut to the picture's length

    QStringList inputs;
    for (const QString& c : a.join_files)
        inputs << QStringLiteral("-i") << media_arg(c);

    dedup::AssembleArgs args;
    args.fps = fps;
    args.sw = dedup::CONCAT_W;
    args.sh = dedup::CONCAT_H;
    args.n_concat = int(a.join_files.size());
    args.af = af;
    args.bgm = a.in.bgm;
    args.out_st = out_st;
    args.probes = a.probes;
    const QString out = media_arg(a.in.output_path);
    QStringList cmd = dedup::_assemble_cmd(inputs, out, f, p, args);

    QString enc = QStringLiteral("libx264");
    if (p.contains("encoder")) {
        const Json& e = p.at("encoder");
        enc = e.is_string() ? qs(e.get<std::string>()) : QString();
    }
    if (enc == QLatin1String("auto"))
        enc = detect_encoder();
    hw_encoder_ran(enc);
    const int kbps = resolve_out_kbps(a.in.out_bitrate, a.src_kbps);
    cmd << abr_codec_args(enc, double(kbps));
    if (enc == QLatin1String("libx264"))
        cmd << "-bf" << "0";
    cmd << "-c:a" << "aac" << "-b:a" << "128k" << "-pix_fmt" << "yuv420p" << "-avoid_negative_ts" << "make_zero"
        << out;

    const RunResult r = run_join_child(cmd, join_limits().variation_ms);
    if (r.code != 0)
        dedup_error_log(_ffmpeg_fail_line(r.code, r.err));
    if (r.code != 0 || !output_ready(out))
        return false;
    // The picture after its frame drops and rate change: the clips' frames, varied.
    if (const Outcome o = check_output_length(a, out_st))
        return *o;
    if (!_ensure_min_video_bitrate(out, enc.isEmpty() ? QStringLiteral("libx264") : enc, a.src_kbps,
                                   a.in.out_bitrate))
        return false;
    // A varied picture's length rounds to its whole frames once more.
    const int rounding = drop_k > 1 || std::fabs(rate - 1.0) > 0.001 ? 1 : 0;
    if (const Outcome o = check_output_tracks(a, out_st, sound_st, rounding))
        return *o;
    return true;
}

}  // namespace detail

}  // namespace ovx::mix
