#include "engine/model/probe.h"

#include "common/text_forms.h"

#include <algorithm>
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

double ProbeView::picture_start() const
{
    return num(probe_key::VIDEO_START);
}

double ProbeView::sound_start() const
{
    return num(probe_key::AUDIO_START);
}

double ProbeView::start() const
{
    const double p = picture_start();
    if (!has("audio_codec") && !(audio_duration() > 0))
        return p;
    return std::min(p, sound_start());
}

double ProbeView::grid_start(double fps) const
{
    // A clip on the clock's zero (or before it) is taken as it always was.
    const double s = start();
    if (!(s > 0))
        return 0.0;
    const double lag = picture_start() - s;
    if (!(fps > 0) || !(lag > 0))
        return s;
    // Whole frames back from the first picture, to at or before the sound's
    // start (a hair of rounding is no frame).
    return picture_start() - std::ceil(lag * fps - 1e-6) / fps;
}

double ProbeView::picture_end() const
{
    const Json& edit = member(rec_, probe_key::EDIT_LIST);
    if (edit.is_object()) {
        const double plays = require_num_or0(member(edit, "plays"), "plays");
        if (plays > 0)
            return plays;
    }
    const double vd = num(probe_key::VIDEO_DURATION);
    const double own = vd > 0 ? vd : duration();
    return own > 0 ? picture_start() + own : 0.0;
}

double ProbeView::sound_end() const
{
    const Json& edit = member(rec_, probe_key::AUDIO_EDIT_LIST);
    if (edit.is_object()) {
        const double plays = require_num_or0(member(edit, "plays"), "plays");
        if (plays > 0)
            return plays;
    }
    const double ad = audio_duration();
    return ad > 0 ? sound_start() + ad : 0.0;
}

double ProbeView::picture_plays() const
{
    const double end = picture_end();
    return end > 0 ? std::max(0.0, end - start()) : 0.0;
}

long long ProbeView::played_frames(double fps) const
{
    const double end = picture_end();
    if (!(end > 0) || !(fps > 0))
        return 0;
    const double s = end - grid_start(fps);
    return s > 0 ? (long long)textform::round_half_even(s * fps) : 0;
}

double ProbeView::sound_plays() const
{
    const double end = sound_end();
    return end > 0 ? std::max(0.0, end - start()) : 0.0;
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
    const double sound = sound_end();
    const double tail = sound > 0 ? sound - grid_start(fps) - double(frames) / fps : -1.0;
    if (!sound_tail_held(tail, fps))
        return frames;
    return frames + (long long)textform::round_half_even(tail * fps);
}

}  // namespace ovx::model
