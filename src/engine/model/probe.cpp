#include "engine/model/probe.h"

#include "common/text_forms.h"

#include <cmath>

namespace ovx::model {

double ProbeView::num(const char* key) const
{
    return require_num_or0(member(rec_, key), key);
}

bool ProbeView::has(const char* key) const
{
    return bool_or(rec_, key, false);
}

long long ProbeView::bit_rate() const
{
    return require_int_or0(member(rec_, probe_key::BIT_RATE), probe_key::BIT_RATE);
}

double ProbeView::avg_fps_or_fps() const
{
    const Json& avg = member(rec_, probe_key::AVG_FPS);
    return !is_empty(avg) ? require_num(avg, probe_key::AVG_FPS) : num(probe_key::FPS);
}

std::optional<bool> ProbeView::first_is_key() const
{
    const Json& v = member(rec_, probe_key::FIRST_IS_KEY);
    if (v.is_null())
        return std::nullopt;
    return json_truthy(v);
}

double ProbeView::picture_plays() const
{
    const Json& edit = member(rec_, probe_key::EDIT_LIST);
    if (edit.is_object()) {
        const double plays = require_num_or0(member(edit, "plays"), "plays");
        if (plays > 0)
            return plays;
    }
    const double vd = num(probe_key::VIDEO_DURATION);
    return vd > 0 ? vd : duration();
}

long long ProbeView::played_frames(double fps) const
{
    const double s = picture_plays();
    if (!(s > 0) || !(fps > 0))
        return 0;
    return (long long)textform::round_half_even(s * fps);
}

double ProbeView::sound_plays() const
{
    const Json& edit = member(rec_, probe_key::AUDIO_EDIT_LIST);
    if (edit.is_object()) {
        const double plays = require_num_or0(member(edit, "plays"), "plays");
        if (plays > 0)
            return plays;
    }
    return audio_duration();
}

int ProbeView::rotation() const
{
    const long long r = require_int_or0(member(rec_, probe_key::ROTATION), probe_key::ROTATION);
    return int(((r % 360) + 360) % 360);
}

double played_tracks_apart(double picture_s, double sound_s)
{
    if (!(picture_s > 0) || !(sound_s > 0))
        return 0.0;
    const double d = sound_s - picture_s;
    return std::fabs(d) > PLAYED_TRACKS_LIMIT_S ? d : 0.0;
}

bool sound_tail_held(double tail_s, double fps)
{
    return fps > 0 && tail_s > 1.0 / fps + 1024.0 / 44100.0;
}

long long ProbeView::frames_with_sound(double fps) const
{
    const long long frames = played_frames(fps);
    if (frames <= 0)
        return frames;
    // A coded sound ends on its coder's frame (1024 samples at 44.1 kHz):
    // that much past the picture is no tail.
    const double tail = sound_plays() - double(frames) / fps;
    if (!sound_tail_held(tail, fps))
        return frames;
    return frames + (long long)textform::round_half_even(tail * fps);
}

}  // namespace ovx::model
