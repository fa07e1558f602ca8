// A re-encode decodes every clip to its end, wherever that end lies: a clip
// whose data stops early (a copy cut short) makes an output shorter than the
// clips promise, which no other check of a re-encoded output notices. The
// output is measured against the clips' sum, and the clips that do not hold
// what their index states are named.
#include "common/threads.h"
#include "common/values.h"
#include "config/abort.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/verify.h"
#include "engine/mix_engine/join/attempt.h"
#include "engine/mix_engine/join/output_checks.h"
#include "engine/model/probe.h"
#include "engine/mp4_probe/track_facts.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace ovx::mix {

bool _output_long_enough(double out_s, double want_s, double fps, int n_clips)
{
    if (!(want_s > 0))
        return true;
    const double frame = fps > 0 ? 1.0 / fps : 0.04;
    const double slack = std::max({0.02 * want_s, 0.2, double(std::max(n_clips, 1) + 2) * frame});
    return out_s >= want_s - slack;
}

bool _tracks_in_step(double picture_s, double sound_s, double want_picture_s, double want_sound_s, double fps,
                     int rounding)
{
    const double frame = fps > 0 ? 1.0 / fps : 0.04;
    // A coded sound's length is told in its coder's frames (1024 samples at
    // the joins' 44.1 kHz), one of which may be its start-up delay.
    const double sound_frame = 1024.0 / 44100.0;
    return std::fabs((sound_s - picture_s) - (want_sound_s - want_picture_s)) <=
           frame * (1 + std::max(rounding, 0)) + sound_frame;
}

bool _start_together(const PlayedStarts& s, double fps)
{
    const double frame = fps > 0 ? 1.0 / fps : 0.04;
    return std::fabs(s.picture_s - s.sound_s) <= frame + 0.0005;
}

std::optional<PlayedStarts> _played_starts(const QString& path)
{
    const std::optional<mp4::TrackFacts> f = mp4::read_track_facts(path);
    if (!f || f->video_track < 0 || f->audio_track < 0 || !f->edit.readable || !f->audio_edit.readable)
        return std::nullopt;
    // The sound's coder primes it: what its list does not skip of that
    // plays as silence before the sound (a track moved past it whole, as
    // -avoid_negative_ts writes, starts its sound that much later).
    const mp4::EditFacts& a = f->audio_edit;
    const double priming = a.media_ts ? double(a.priming) / double(a.media_ts) : 0.0;
    const double skipped = a.listed && a.media_start_s ? *a.media_start_s : 0.0;
    const model::PlayedFacts played = mp4::played_facts(*f);
    return PlayedStarts{played.picture.start, played.sound.start + std::max(0.0, priming - skipped)};
}

namespace detail {

namespace {

// An output's picture from its first frame to the end of its last (where
// the tracks start is checked on its own); 0 unknown.
double video_length(const model::ProbeInfo& p)
{
    return model::ProbeView(p).picture_own();
}

}  // namespace

Outcome blame_cut_clips(Attempt& a)
{
    QStringList cut;
    std::vector<std::optional<platform::FileStamp>> judged;  // each file as it was before it was read
    for (const QString& c : a.in.clip_paths) {
        if (is_aborted())
            return false;
        if (cut.contains(c))
            continue;
        const std::optional<platform::FileStamp> before = platform::file_stamp(c);
        if (dedup::clip_complete(c) == false) {
            cut << c;
            judged.push_back(before);
        }
    }
    if (cut.isEmpty())
        return std::nullopt;
    if (a.in.on_bad_file)
        for (qsizetype i = 0; i < cut.size(); ++i)
            quietly([&] { a.in.on_bad_file(cut[i], BAD_CLIP_CUT_SHORT, judged[std::size_t(i)]); });  // the next still told
    return _mark_reject();
}

Outcome check_output_length(Attempt& a, double want_s)
{
    const QString out = media_arg(a.in.output_path);
    double got = 0.0;
    quietly([&] { got = video_length(dedup::probe_video(out)); });
    if (!(got > 0) || _output_long_enough(got, want_s, a.fps, int(a.in.clip_paths.size())))
        return std::nullopt;
    QFile::remove(out);
    if (const Outcome blamed = blame_cut_clips(a))
        return blamed;
    length_shortfall_set(LengthShortfall{got, want_s});
    return false;  // nothing to blame on the clips: the driver may try again
}

Outcome check_output_tracks(Attempt& a, double picture_s, double sound_s, int rounding)
{
    const QString out = media_arg(a.in.output_path);
    double pic = 0.0, snd = 0.0;
    quietly([&] {
        const model::ProbeInfo p = dedup::probe_video(out);
        pic = video_length(p);
        snd = model::ProbeView(p).sound_own();
    });
    // Lengths alone pass a sound moved along the whole output: where the
    // tracks start is compared too.
    std::optional<PlayedStarts> starts;
    quietly([&] { starts = _played_starts(out); });
    const bool starts_apart = starts && !_start_together(*starts, a.fps);
    const bool lengths_ok = !(pic > 0) || !(snd > 0) || _tracks_in_step(pic, snd, picture_s, sound_s, a.fps, rounding);
    if (lengths_ok && !starts_apart)
        return std::nullopt;
    QFile::remove(out);
    TrackDrift d{pic, snd, picture_s, sound_s};
    if (starts) {
        d.picture_start_s = starts->picture_s;
        d.sound_start_s = starts->sound_s;
    }
    track_drift_set(d);
    return false;
}

}  // namespace detail

}  // namespace ovx::mix
