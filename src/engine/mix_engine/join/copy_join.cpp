// The stream-copy join: tried when the clips can be joined as they are, kept
// only when the result matches what the clips promise.
#include "config/encoder_rate.h"
#include "config/tools.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/mix_engine/join/attempt.h"
#include "engine/model/probe.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace ovx::mix {

using model::ProbeView;
namespace pk = model::probe_key;

bool _copy_output_ok(const Json& pd, const CopyExpect& want)
{
    try {
        const ProbeView v(pd);
        const double dur = v.duration();
        const double frames = v.num(pk::FRAMES);
        const bool d_ok = std::fabs(dur - want.dur) <= std::max(0.02 * want.dur, 1.0);
        const bool f_ok = want.frames <= 0 || std::fabs(frames - want.frames) <= std::max(0.02 * want.frames, 2.0);
        bool gap_ok = true;
        if (want.gap_check && frames != 0) {
            if (want.fps == 0)
                return false;
            const double by_frames = frames / want.fps;
            gap_ok = std::fabs(dur - by_frames) <= std::max(0.02 * by_frames, 0.5);
        }
        const Json& sar_v = member(pd, "sar");
        const QString sar = is_empty(sar_v) ? QStringLiteral("1:1") : str_of(sar_v);
        const bool sar_ok = sar == QLatin1String("1:1") || sar == QLatin1String("N/A");
        const long long br = v.bit_rate();
        const bool br_ok = br <= 0 || br >= MIN_VIDEO_BITRATE;
        return d_ok && f_ok && gap_ok && sar_ok && br_ok;
    } catch (...) {
        return false;  // an unreadable value fails the check
    }
}

bool _copy_output_short(const Json& pd, const CopyExpect& want)
{
    try {
        const ProbeView v(pd);
        const double frames = v.num(pk::FRAMES);
        if (want.frames > 0 && frames > 0 && want.frames - frames > std::max(0.02 * want.frames, 2.0))
            return true;
        return v.duration() > 0 && want.dur - v.duration() > std::max(0.02 * want.dur, 1.0);
    } catch (...) {
        return false;
    }
}

namespace detail {

Outcome copy_join(Attempt& a)
{
    const Json& first = a.first;
    a.same_wh = true;
    for (const Json& p : a.probes)
        if (member(p, pk::WIDTH) != member(first, pk::WIDTH) || member(p, pk::HEIGHT) != member(first, pk::HEIGHT))
            a.same_wh = false;

    // Also run with music: the music pass over a copy join needs the answer.
    a.all_key = true;
    if (!a.need_prep && !json_truthy(a.in.dedup_params) && !a.in.force_encode) {
        try {
            bool none_missing = true;
            for (const QString& c : a.in.clip_paths)
                if (!dedup::first_frame_is_key(c))
                    none_missing = false;
            a.all_key = none_missing;
        } catch (...) {
            a.all_key = true;
        }
    }

    if (a.need_prep || a.in.force_encode || json_truthy(a.in.bgm) || json_truthy(a.in.dedup_params) || !a.same_wh ||
        !a.all_key)
        return std::nullopt;

    CopyExpect want;
    for (const Json& p : a.probes) {
        want.dur += ProbeView(p).duration();
        want.frames += ProbeView(p).num(pk::FRAMES);
    }
    want.fps = a.fps;

    const QString out = media_arg(a.in.output_path);
    QStringList cmd{FFMPEG(), "-y"};
    cmd << a.concat_in;
    cmd << "-c" << "copy" << "-fflags" << "+genpts" << "-avoid_negative_ts" << "make_zero" << "-sar" << "1:1"
        << "-movflags" << "+faststart" << out;
    const RunResult r = run_join_child(cmd, join_limits().copy_ms);

    bool accepted = false;  // an output that cannot be probed fails the checks
    bool short_of_clips = false;
    if (r.code == 0 && output_ready(out))
        quietly([&] {
            const Json pd = dedup::probe_video(out);
            accepted = _copy_output_ok(pd, want);
            short_of_clips = !accepted && _copy_output_short(pd, want);
        });
    if (accepted)
        return true;  // kept as copied: no bit-rate pass, no note
    QFile::remove(out);
    // Fewer pictures than the clips state: a clip whose data ends early. A
    // re-encode of the list would only stretch the gap it leaves.
    if (short_of_clips)
        if (const Outcome blamed = blame_cut_clips(a))
            return blamed;
    const QString msg = _copy_fallback_msg(a.extra_reasons, true);
    copy_note_set(msg.isEmpty() ? COPY_CHECK_FAILED_NOTE : msg);
    return std::nullopt;
}

}  // namespace detail

}  // namespace ovx::mix
