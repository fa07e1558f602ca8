#include "engine/dedup_engine/variation/command.h"

#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "config/encoder.h"
#include "config/tools.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/dedup_engine/variation/overlay_media.h"
#include "engine/dedup_engine/variation/param_values.h"
#include "engine/model/probe.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ovx::dedup {

using detail::as_float;
using detail::number;
using detail::opt;
using detail::req;
using detail::stored_text;

namespace {

QString fx(double v, int n) { return textform::fixed(v, n); }

QString text_or(const Json& v, const QString& fallback)
{
    if (v.is_string() && !v.get<std::string>().empty())
        return qs(v.get<std::string>());
    return fallback;
}

QString req_text(const Json& m, const char* key)
{
    const Json& v = req(m, key);
    if (!v.is_string())
        throw VariationError(std::string("'") + key + "' must be a text");
    return qs(v.get<std::string>());
}

// A number from an optional member: absent, null or "" takes the fallback.
double num_default(const Json& m, const char* key, double fallback)
{
    const Json& v = opt(m, key);
    if (v.is_null() || (v.is_string() && v.get<std::string>().empty()))
        return fallback;
    return as_float(v, key);
}

// The silent stand-in length of a clip without sound.
double silent_length(const Json& pr)
{
    double d = 0.0;
    try {
        d = pr.is_object() ? model::ProbeView(pr).picture_own() : 0.0;
    } catch (...) {
        d = 0.0;
    }
    return d > 0 ? d : 6.0;
}

QString escape_percent(QString s)
{
    return s.replace(QLatin1Char('%'), QLatin1String("%%"));
}

// The size caps only ever shrink and keep the aspect; each side is rounded
// down to even, as 4:2:0 H.264 needs (a 1070x1904 frame, mosaic blocks of 17,
// would otherwise be capped to 539x960 for a preview).
const char* const kFinalFull =
    "scale=w='min(iw,1080)':h='min(ih,1920)':force_original_aspect_ratio=decrease:force_divisible_by=2";
const char* const kFinalPreview =
    "scale=w='min(iw,540)':h='min(ih,960)':force_original_aspect_ratio=decrease:force_divisible_by=2";

const char* const kSoundFormat = "aformat=sample_fmts=fltp:channel_layouts=stereo";

// The clip's clock moved to its time line's start: "" when that is the clock's zero.
QString moved_to(const char* filter, double start_s)
{
    // Below the printed precision (a grid step's rounding) is the zero.
    if (!std::isfinite(start_s) || std::fabs(start_s) < 5e-7)
        return {};
    return QLatin1String(filter) + QStringLiteral("=PTS") + (start_s > 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           fx(std::fabs(start_s), 6) + QStringLiteral("/TB,");
}

}  // namespace

QString clip_picture_steps(double fps, long long frames, long long held, double start_s)
{
    QString steps = moved_to("setpts", start_s) + QStringLiteral("fps=") + fx(fps, 6);
    // With the count known, the last frame is kept however short the demuxer
    // makes it (a copied phone clip's is one tick) and the count ends it.
    if (frames > 0)
        steps += QStringLiteral(":start_time=0:eof_action=pass,trim=end_frame=") + QString::number(frames);
    if (frames > 0 && held > 0)
        steps += QStringLiteral(",tpad=stop_mode=clone:stop=") + QString::number(held);
    return steps;
}

QString clip_sound_steps(double fps, long long frames, bool pad_sound, double start_s)
{
    if (frames <= 0 || !(fps > 0))
        return moved_to("asetpts", start_s) + QStringLiteral("aresample=44100,") + QLatin1String(kSoundFormat);
    const QString end = fx(double(frames) / fps, 6);
    // The clip's time line kept to the millisecond: a sound that starts a
    // little after its picture (a copy cut on its coder's frame) gets its
    // silence first, not pulled to 0 (the resampler's default is 0.1 s).
    QString steps = moved_to("asetpts", start_s) +
                    QStringLiteral("aresample=44100:async=1:min_hard_comp=0.001:first_pts=0,") + QLatin1String(kSoundFormat);
    if (pad_sound)
        steps += QStringLiteral(",apad=whole_dur=") + end;
    return steps + QStringLiteral(",atrim=0:") + end;
}

QString clip_silence(double fps, long long frames, double fallback_s)
{
    const double len = frames > 0 && fps > 0 ? double(frames) / fps : fallback_s;
    return QStringLiteral("anullsrc=r=44100:cl=stereo,atrim=0:") + fx(len, frames > 0 ? 6 : 3) + QLatin1Char(',') +
           QLatin1String(kSoundFormat);
}

QString filter_path_value(const QString& path)
{
    // Inner level (the option parser): backslash, quote and colon escaped.
    QString inner;
    for (QChar ch : path) {
        if (ch == QLatin1Char('\\') || ch == QLatin1Char('\'') || ch == QLatin1Char(':'))
            inner += QLatin1Char('\\');
        inner += ch;
    }
    // Outer level (the graph parser): one quoted run; a quote inside leaves the
    // run, is written escaped and the run goes on.
    inner.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

bool _is_dynamic(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isDir())
        return _detect_seq(path).has_value();
    const QString low = path.toLower();
    for (const char* x : {".gif", ".apng", ".webm", ".mov", ".mp4"})
        if (low.endsWith(QLatin1String(x)))
            return true;
    return false;
}

QStringList _seq_input(const QString& folder)
{
    const auto seq = _detect_seq(folder);
    if (!seq)
        return {};
    // The whole argument is read as a pattern: a "%" of the folder is doubled.
    const QString pattern = path_join(escape_percent(media_arg(folder)), seq->pattern);
    // ffmpeg looks for a first picture numbered 0 to 4 only; a sequence that
    // starts higher is opened from its own first number.
    return {"-loop", "1", "-framerate", "25", "-start_number", QString::number(seq->start), "-i", pattern};
}

QString _key_filter(const QString& path, const QString& key_mode)
{
    if (key_mode == QLatin1String("none"))
        return {};
    QString color = key_mode;
    if (key_mode == QLatin1String("auto")) {
        if (_has_alpha(path))
            return {};
        color = _detect_bg_color(path).value_or(QString());
    }
    if (color == QLatin1String("black"))
        return QStringLiteral(",chromakey=color=black:similarity=0.2:blend=0.1");
    if (color == QLatin1String("white"))
        return QStringLiteral(",chromakey=color=white:similarity=0.2:blend=0.1");
    if (color == QLatin1String("green"))
        return QStringLiteral(",chromakey=color=green:similarity=0.15:blend=0.1");
    return {};
}

QStringList _assemble_cmd(const QStringList& inputs, const QString& /*out*/, const Json& f, const Json& p,
                          const AssembleArgs& a)
{
    const Json& vf_given = req(f, "vf");
    if (!vf_given.is_array())
        throw VariationError("'vf' must be a list");
    QStringList vf;
    for (const Json& e : vf_given) {
        if (!e.is_string())
            throw VariationError("'vf' must hold texts");
        vf << qs(e.get<std::string>());
    }
    const bool has_fps = a.fps.has_value() && *a.fps != 0.0;
    if (has_fps && a.n_concat > 0)
        vf << QStringLiteral("fps=") + fx(*a.fps, 6);

    const bool glow_on = json_truthy(req(f, "glow_on"));
    const Json& ovs = opt(f, "overlays");
    const bool has_ovs = ovs.is_array() && !ovs.empty();
    const Json& lut = opt(f, "lut");
    const bool has_lut = json_truthy(lut);
    const bool has_bgm = json_truthy(a.bgm);
    const bool bgm_replace = has_bgm && json_truthy(opt(a.bgm, "replace"));

    // Calls whose encode would never end: the looped music input is all the
    // sound there is, and nothing cuts it.
    if (has_bgm && a.n_concat <= 0)
        throw VariationError("background music needs at least one clip input to end with");
    if (bgm_replace && !(a.out_st > 0))
        throw VariationError("background music replacing the clips' sound needs a positive output length");
    if (has_ovs && (a.sw <= 0 || a.sh <= 0))
        throw VariationError("overlays need a positive frame size to be stretched to");

    const bool graph = glow_on || has_ovs || a.n_concat > 0 || has_bgm || has_lut;

    QStringList cmd;
    cmd << FFMPEG() << "-y";
    // Each clip on its own time line as it plays: without this, a clip whose
    // sound starts a little after 0 is moved back by that much, picture and
    // sound alike, and the picture's frames then snap back to their grid
    // while the sound stays moved (the clip steps start both from 0 anyway).
    if (a.n_concat > 0)
        cmd << "-copyts";
    cmd << hwaccel_cmd();
    cmd << inputs;

    if (has_bgm)
        cmd << "-stream_loop" << "-1" << "-i" << media_arg(req_text(a.bgm, "path"));

    QList<int> ov_index;
    if (has_ovs) {
        const int base = a.n_concat > 0 ? a.n_concat : 1;
        int idx = has_bgm ? base + 1 : base;
        for (const Json& e : ovs) {
            const QString path = req_text(e, "path");
            const QStringList seq = QFileInfo(path).isDir() ? _seq_input(path) : QStringList{};
            if (!seq.isEmpty())
                cmd << seq;
            else if (_is_dynamic(path))
                cmd << "-stream_loop" << "-1" << "-i" << media_arg(path);
            else
                cmd << "-i" << media_arg(path);
            ov_index << idx++;
        }
    }

    if (!graph) {
        if (!vf.isEmpty())
            cmd << "-vf" << (QStringList(vf) << QString::fromLatin1(kFinalFull)).join(QLatin1Char(','));
        cmd << "-map" << "0:v" << "-map" << "0:a?";
        if (a.n_concat == 0)
            cmd << "-shortest";
        return cmd;
    }

    QStringList fc;
    QString cur = a.n_concat > 0 ? QStringLiteral("[cv]") : QStringLiteral("[0:v]");
    if (a.n_concat > 0) {
        const QString fit = QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2,setsar=1")
                                .arg(CONCAT_W)
                                .arg(CONCAT_H);
        const bool have_probes = a.probes.is_array() && !a.probes.empty();
        // Each clip as it plays (clip_picture_steps): the lengths from its probe.
        const auto clip_probe = [&](int i) {
            Json pr = Json::object();
            if (have_probes && std::size_t(i) < a.probes.size() && json_truthy(a.probes[std::size_t(i)]))
                pr = a.probes[std::size_t(i)];
            return pr;
        };
        // The picture's frames and the clip's with the last frame held under
        // a sound that runs on, and where its time line starts on its clock;
        // an unreadable length: the clip is taken whole.
        struct Span {
            long long shown = 0, whole = 0;
            double start = 0.0;
        };
        const auto span_of = [&](const Json& pr) {
            Span n;
            if (has_fps)
                quietly([&] {
                    const model::ProbeView v(pr);
                    n = {v.played_frames(*a.fps), v.frames_with_sound(*a.fps), v.grid_start(*a.fps)};
                });
            return n;
        };
        for (int i = 0; i < a.n_concat; ++i) {
            const Span n = span_of(clip_probe(i));
            const QString steps =
                has_fps ? QLatin1Char(',') + clip_picture_steps(*a.fps, n.shown, n.whole - n.shown, n.start) : QString();
            fc << QStringLiteral("[%1:v]").arg(i) + fit + steps + QStringLiteral("[v%1]").arg(i);
        }

        for (int i = 0; i < a.n_concat; ++i) {
            bool has_sound = true;
            const Json pr = clip_probe(i);
            if (have_probes && std::size_t(i) < a.probes.size())
                has_sound = json_truthy(opt(pr, "audio_codec"));
            const Span n = span_of(pr);
            const long long frames = n.whole;
            const double rate = has_fps ? *a.fps : 0.0;
            if (has_sound)
                fc << QStringLiteral("[%1:a]").arg(i) + clip_sound_steps(rate, frames, i + 1 == a.n_concat, n.start) +
                          QStringLiteral("[a%1]").arg(i);
            else
                fc << clip_silence(rate, frames, silent_length(pr)) + QStringLiteral("[a%1]").arg(i);
        }

        QString pairs;
        for (int i = 0; i < a.n_concat; ++i)
            pairs += QStringLiteral("[v%1][a%1]").arg(i);
        fc << pairs + QStringLiteral("concat=n=%1:v=1:a=1[cv][ca]").arg(a.n_concat);
        if (bgm_replace)
            fc << QStringLiteral("[ca]anullsink");
        else
            fc << QStringLiteral("[ca]") + (a.af.isEmpty() ? QStringLiteral("anull") : a.af) + QStringLiteral("[afin]");
    }

    const QString main = vf.join(QLatin1Char(','));
    if (!main.isEmpty()) {
        fc << cur + main + QStringLiteral("[vmain]");
        cur = QStringLiteral("[vmain]");
    }

    if (has_lut) {
        const double t = std::min(1.0, std::max(0.01, as_float(req(lut, "strength"), "strength")));
        const QString file = filter_path_value(media_arg(req_text(lut, "path")));
        fc << cur + QStringLiteral("split[l0][l1];[l0]lut3d=file=") + file + QStringLiteral("[l2];[l2][l1]blend=all_expr='A*") +
                  fx(t, 4) + QStringLiteral("+B*") + fx(1 - t, 4) + QStringLiteral("'[lout]");
        cur = QStringLiteral("[lout]");
    }

    if (glow_on) {
        fc << cur + QStringLiteral("split[g0][g1];[g0]format=rgb24[g3];[g1]format=rgb24,gblur=sigma=") +
                  stored_text(req(p, "glow_strength"), "glow_strength") +
                  QStringLiteral(",curves=all='0/0 0.4/0.05 1/1'[g2];[g3][g2]blend=all_mode=screen[gout]");
        cur = QStringLiteral("[gout]");
    }

    if (has_ovs) {
        const QString stretch = QStringLiteral("%1:%2,").arg(a.sw).arg(a.sh);
        int k = 0;
        for (const Json& e : ovs) {
            const QString path = req_text(e, "path");
            const double alpha = number(req(e, "alpha"), "alpha");
            const bool dyn = _is_dynamic(path);
            QString prep = QStringLiteral("[%1:v]scale=").arg(ov_index[k]) + stretch + QStringLiteral("format=rgba");
            if (dyn) {
                prep += QStringLiteral(",setpts=PTS-STARTPTS");
                prep += _key_filter(path, text_or(opt(e, "key_mode"), QStringLiteral("auto")));
            }
            prep += QLatin1Char(',');
            if (json_truthy(opt(e, "minvert")) && json_truthy(opt(e, "is_mask")))
                prep += QStringLiteral("negate,");
            prep += QStringLiteral("colorchannelmixer=aa=") + fx(alpha, 4) + QStringLiteral("[ov%1]").arg(k);
            fc << prep;
            fc << cur + QStringLiteral("[ov%1").arg(k) +
                      (dyn ? QStringLiteral("]overlay=0:0:shortest=1[ovout") : QStringLiteral("]overlay=0:0[ovout")) +
                      QString::number(k) + QLatin1Char(']');
            cur = QStringLiteral("[ovout%1]").arg(k);
            ++k;
        }
    }

    if (has_bgm) {
        const double v = num_default(a.bgm, "volume", 0.15);
        const double fd = num_default(a.bgm, "fade", 0.5);
        QString chain = QStringLiteral("[%1:a]volume=").arg(a.n_concat) + fx(v, 3) + QStringLiteral(",afade=t=in:st=0:d=") +
                        fx(fd, 2);
        if (a.out_st > fd)
            chain += QStringLiteral(",afade=t=out:st=") + fx(a.out_st - fd, 3) + QStringLiteral(":d=") + fx(fd, 2);
        chain += QStringLiteral(",asetpts=PTS-STARTPTS[bgm0]");
        fc << chain;
        if (bgm_replace)
            // The music alone is the sound: bring it to the outputs' one format
            // (the mix below gets it from the clips' side).
            fc << QStringLiteral("[bgm0]atrim=duration=") + fx(a.out_st, 3) +
                      QStringLiteral(",aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo[aout]");
        else
            // Mixed without level normalisation, as the plain joins mix, so the
            // clips keep their own loudness; the limiter holds the sum in range.
            fc << QStringLiteral("[afin][bgm0]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,"
                                 "alimiter=limit=0.95:attack=5:release=50[aout]");
    }

    const bool preview = json_truthy(opt(p, "preview_scale"));
    fc << cur + QString::fromLatin1(preview ? kFinalPreview : kFinalFull) + QStringLiteral(",format=yuv420p[fout]");

    cmd << "-filter_complex" << fc.join(QLatin1Char(';')) << "-map" << "[fout]";
    if (a.n_concat > 0)
        cmd << "-map" << (has_bgm ? QStringLiteral("[aout]") : QStringLiteral("[afin]"));
    else
        cmd << "-map" << "0:a?";
    return cmd;
}

}  // namespace ovx::dedup
