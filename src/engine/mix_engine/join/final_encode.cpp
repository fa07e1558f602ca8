// The end of a join without variation parameters: the music laid over a
// stream-copied join when the clips allow it, else one final re-encode, then
// the minimum bit-rate pass.
#include "config/tools.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/mix_engine/join/attempt.h"
#include "engine/mix_engine/join/output_checks.h"
#include "engine/model/probe.h"

#include <QFile>

#include <cmath>

namespace ovx::mix::detail {

namespace {

using model::ProbeView;

QString music_file(const Json& bgm)
{
    return media_arg(require_str(member(bgm, "path"), "path"));
}

// Video copied from the joined list, only the sound encoded; true when the
// result passes its checks.
bool music_over_copy(Attempt& a, const QString& out)
{
    CopyExpect want;
    for (const Json& p : a.probes) {
        want.dur += ProbeView(p).duration();
        want.frames += ProbeView(p).num(model::probe_key::FRAMES);
    }
    want.fps = a.fps;
    want.gap_check = false;

    QStringList cmd{FFMPEG(), "-y"};
    cmd << a.concat_in;
    cmd << "-stream_loop" << "-1" << "-i" << music_file(a.in.bgm);
    cmd << "-filter_complex" << _bgm_graph(a.in.bgm, QStringLiteral("[0:a]"), 1, a.plan.out_dur);
    cmd << "-map" << "0:v" << "-map" << "[aout]" << "-c:v" << "copy" << "-sar" << "1:1" << "-c:a" << "aac"
        << "-b:a" << "128k" << "-movflags" << "+faststart" << "-avoid_negative_ts" << "make_zero" << out;
    const RunResult r = run_join_child(cmd, join_limits().copy_ms);
    bool accepted = false;  // an output that cannot be probed fails the checks
    if (r.code == 0 && output_ready(out))
        quietly([&] { accepted = _copy_output_ok(dedup::probe_video(out), want); });
    if (accepted)
        return true;
    QFile::remove(out);
    return false;
}

// The list's length: what its "duration" lines give the clips.
double list_length(const Attempt& a)
{
    double total = 0.0;
    for (const Json& p : a.probes)
        total += _list_duration(p, a.fps);
    return total;
}

// The list's picture at the road's rate, every frame of its clips kept: the
// last one however short the demuxer makes it (a copied phone clip's is one
// tick), the list's own count ending it.
QString list_picture_chain(const Attempt& a)
{
    const double frames = a.fps > 0 ? std::round(list_length(a) * a.fps) : 0.0;
    if (!(frames > 0) || !a.vf_enc.contains(QLatin1String(",fps=")))
        return a.vf_enc;
    return a.vf_enc + QStringLiteral(":eof_action=pass,trim=end_frame=") + QString::number((long long)frames);
}

}  // namespace

bool music_and_final_encode(Attempt& a)
{
    const QString out = media_arg(a.in.output_path);
    const bool music = json_truthy(a.in.bgm);
    QStringList cmd{FFMPEG(), "-y"};
    if (a.filter_path)
        cmd << "-copyts";  // each clip on its own time line (dedup::_assemble_cmd)
    if (music) {
        if (!a.need_prep && !a.in.force_encode && a.same_wh && a.all_key && music_over_copy(a, out))
            return true;  // no bit-rate pass: the picture is the clips' own
        cmd << a.plan.concat_ins;
        cmd << "-stream_loop" << "-1" << "-i" << music_file(a.in.bgm);
        cmd << a.codec << "-bf" << "0";
        cmd << "-filter_complex" << a.plan.fc_all << "-map" << a.plan.vmap << "-map" << a.plan.amap;
        cmd << "-c:a" << "aac" << "-b:a" << "128k";
    } else {
        cmd << a.plan.concat_ins << a.codec << "-bf" << "0" << "-c:a" << "aac";
        if (a.filter_path)
            cmd << "-filter_complex" << a.plan.concat_fc.value_or(QString()) << "-map" << "[vc]" << "-map" << "[ac]";
        else
            cmd << "-vf" << list_picture_chain(a) << "-af" << _list_sound_chain(list_length(a));
    }
    // make_zero moves both tracks past the sound coder's priming together
    // (the output check counts that priming); without it the muxer may end
    // the sound's edit list a packet short of what it stores.
    cmd << "-avoid_negative_ts" << "make_zero" << out;

    const RunResult r = run_join_child(cmd, join_limits().copy_ms);
    if (r.code != 0 || !output_ready(out))
        return false;  // a partial output is left for the caller
    // Both layouts lay the sound out as long as the picture.
    const double want = a.filter_path ? _bgm_out_dur(a.probes, a.fps) : list_length(a);
    if (const Outcome o = check_output_length(a, want))
        return *o;
    if (!_ensure_min_video_bitrate(out, a.enc, a.src_kbps, a.in.out_bitrate))
        return false;
    if (const Outcome o = check_output_tracks(a, want, want))
        return *o;
    return true;
}

}  // namespace ovx::mix::detail
