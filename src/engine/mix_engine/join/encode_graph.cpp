// The normalising re-encode: encoder and rate, inputs, the per-clip graph that
// brings every clip to one size, rate and sound format, and the music graph.
#include "common/text_forms.h"
#include "config/encoder.h"
#include "config/tools.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/dedup_engine/variation/command.h"
#include "engine/mix_engine/join/attempt.h"
#include "engine/model/probe.h"

namespace ovx::mix {

namespace {

// The clip's picture as it plays, in frames at `fps` (ProbeView::played_frames;
// ValueError for an unreadable length).
long long played_frames(const Json& p, double fps)
{
    return p.is_object() ? model::ProbeView(p).played_frames(fps) : 0;
}

// The whole clip as it plays, its last frame held under a sound that runs on
// (ProbeView::frames_with_sound).
long long whole_frames(const Json& p, double fps)
{
    return p.is_object() ? model::ProbeView(p).frames_with_sound(fps) : 0;
}

// The picture's own length (ValueError when it is no number), else 0.
double first_length(const Json& p)
{
    return model::ProbeView(p).picture_own();
}

// A number of the music settings; `fallback` when the key is missing, an
// error when it is present but no number (null included).
double bgm_number(const Json& bgm, const char* key, double fallback)
{
    if (!bgm.is_object() || !bgm.contains(key))
        return fallback;
    return require_num(bgm.at(key), key);
}

}  // namespace

QString _norm_graph(const Json& probes, int n_clips, const QString& vf_out, double fps)
{
    static const Json empty = Json::object();
    QStringList fcp;
    for (int i = 0; i < n_clips; ++i) {
        const Json& pr = probes.is_array() && std::size_t(i) < probes.size() ? probes[std::size_t(i)] : empty;
        // The clip as it plays: a picture that starts late is held, and so is
        // its last frame under a sound that runs on; the sound cut where the
        // picture ends (dedup::clip_picture_steps).
        const long long shown = played_frames(pr, fps);
        const long long frames = whole_frames(pr, fps);
        double start = 0.0;
        if (pr.is_object())
            quietly([&] { start = model::ProbeView(pr).grid_start(fps); });
        fcp << QStringLiteral("[%1:v]").arg(i) + vf_out + QLatin1Char(',') +
                   dedup::clip_picture_steps(fps, shown, frames - shown, start) + QStringLiteral("[v%1]").arg(i);
        if (json_truthy(member(pr, "audio_codec")))
            fcp << QStringLiteral("[%1:a]").arg(i) + dedup::clip_sound_steps(fps, frames, i + 1 == n_clips, start) +
                       QStringLiteral("[a%1]").arg(i);
        else
            fcp << dedup::clip_silence(fps, frames, 6.0) + QStringLiteral("[a%1]").arg(i);
    }
    QString pairs;
    for (int i = 0; i < n_clips; ++i)
        pairs += QStringLiteral("[v%1][a%1]").arg(i);
    fcp << pairs + QStringLiteral("concat=n=%1:v=1:a=1[vc][ac]").arg(n_clips);
    return fcp.join(QLatin1Char(';'));
}

double _bgm_out_dur(const Json& probes, double fps)
{
    double total = 0.0;
    if (probes.is_array())
        for (const Json& p : probes) {
            const long long frames = whole_frames(p, fps);
            total += frames > 0 ? double(frames) / fps : first_length(p);
        }
    return total;
}

QString _bgm_chain(const Json& bgm, double out_dur)
{
    const double vol = bgm_number(bgm, "volume", 0.15);
    const double fade = bgm_number(bgm, "fade", 0.5);
    QString chain = QStringLiteral("volume=") + textform::fixed(vol, 3) + QStringLiteral(",afade=t=in:st=0:d=") +
                    textform::fixed(fade, 2);
    if (out_dur > fade)
        chain += QStringLiteral(",afade=t=out:st=") + textform::fixed(out_dur - fade, 3) + QStringLiteral(":d=") +
                 textform::fixed(fade, 2);
    return chain;
}

QString _bgm_graph(const Json& bgm, const QString& a_label, int music_index, double out_dur)
{
    const QString chain = _bgm_chain(bgm, out_dur);
    const QString music = QStringLiteral("[%1:a]").arg(music_index);
    if (json_truthy(member(bgm, "replace"))) {
        QString g = music + chain;
        if (out_dur > 0)
            g += QStringLiteral(",atrim=duration=") + textform::fixed(out_dur, 3);
        return g + QStringLiteral("[aout]");
    }
    const QString amain = a_label + (out_dur <= 0 ? QStringLiteral("anull")
                                                  : QStringLiteral("anull,atrim=duration=") + textform::fixed(out_dur, 3));
    return amain + QStringLiteral("[amain];") + music + chain +
           QStringLiteral("[bgm0];[amain][bgm0]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,"
                          "alimiter=limit=0.95:attack=5:release=50[aout]");
}

QString _list_sound_chain(double length_s)
{
    // Corrected from a hundredth of a second on: the clips' own sounds end a
    // little before or after their pictures, and that must not add up.
    QString chain = QStringLiteral("aresample=async=1:min_hard_comp=0.01:first_pts=0");
    if (length_s > 0) {
        const QString end = textform::fixed(length_s, 6);
        chain += QStringLiteral(",apad=whole_dur=") + end + QStringLiteral(",atrim=0:") + end;
    }
    return chain;
}

EncodePlan _encode_plan(const QStringList& clip_paths, const Json& probes, const QString& vf_out, double fps,
                        bool filter_path, const QStringList& concat_in_re, const Json& bgm)
{
    EncodePlan plan;
    plan.concat_ins = concat_in_re;
    if (filter_path) {
        QStringList fins;
        for (const QString& p : clip_paths)
            fins << QStringLiteral("-i") << media_arg(p);
        plan.concat_fc = _norm_graph(probes, int(clip_paths.size()), vf_out, fps);
        plan.concat_ins = fins;
        plan.vmap = QStringLiteral("[vc]");
        plan.amap0 = QStringLiteral("[ac]");
    }
    if (json_truthy(bgm)) {
        plan.out_dur = _bgm_out_dur(probes, fps);
        plan.bgm_in = int(clip_paths.size());
        const QString fc = _bgm_graph(bgm, plan.amap0, plan.bgm_in, plan.out_dur);
        plan.amap = QStringLiteral("[aout]");
        plan.fc_all = plan.concat_fc ? *plan.concat_fc + QLatin1Char(';') + fc : fc;
    }
    return plan;
}

namespace detail {

void prepare_reencode(Attempt& a)
{
    a.enc = detect_encoder();
    hw_encoder_ran(a.enc);
    const int kbps = resolve_out_kbps(a.in.out_bitrate, a.src_kbps);
    a.codec = abr_codec_args(a.enc, double(kbps));
    a.plan = _encode_plan(a.in.clip_paths, a.probes, a.vf_out, a.fps, a.filter_path, a.concat_in_re, a.in.bgm);
}

}  // namespace detail

}  // namespace ovx::mix
