/*
 * Turns a loosely typed probe record into numbers, flags and PlayedFacts. played() gathers both
 * tracks' starts and ends with the stated length, and the coverage and completeness checks work
 * from its result. Nothing is cached: a call reads the record again, so an unreadable field throws
 * from whichever method reads it.
 */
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
    // Only null or missing is unknown; a set but false-like value answers false.
    return json_truthy(v);
}

namespace {

// Where a track's edit list ends it on the movie's clock; 0 without one.
double listed_end(const Json& edit)
{
    if (!edit.is_object())
        return 0.0;
    const double plays = require_num_or0(member(edit, "plays"), "plays");
    return plays > 0 ? plays : 0.0;
}

}  // namespace

PlayedFacts ProbeView::played() const
{
    PlayedFacts f;
    // A codec name alone makes the sound present; without a length its end then stays 0, unknown.
    const bool sound = has("audio_codec") || audio_duration() > 0;
    f.picture.present = true;
    f.sound.present = sound;
    f.picture.start = num(probe_key::VIDEO_START);
    f.sound.start = num(probe_key::AUDIO_START);
    if (const double end = listed_end(member(rec_, probe_key::EDIT_LIST)); end > 0) {
        // The list's end is already on the movie's clock, so the start is not added, as it must be
        // for a duration: start 2 and length 5 end at 7.
        f.picture.end = end;
    } else {
        const double vd = num(probe_key::VIDEO_DURATION);
        const double own = vd > 0 ? vd : duration();
        f.picture.end = own > 0 ? f.picture.start + own : 0.0;
    }
    if (const double end = listed_end(member(rec_, probe_key::AUDIO_EDIT_LIST)); end > 0) {
        f.sound.end = end;
    } else {
        const double ad = audio_duration();
        f.sound.end = sound && ad > 0 ? f.sound.start + ad : 0.0;
    }
    f.stated = num(probe_key::STATED_DURATION);
    f.cut = has(probe_key::CUT_SHORT);
    const auto text = [&](const char* key) {
        const Json& t = member(rec_, key);
        return t.is_string() ? qs(t.get<std::string>()) : QString();
    };
    f.rounding.tick_s = clock_tick_of(text("time_base"));
    if (sound)
        f.rounding.sound_frame_s =
            sound_frame_of(text("audio_codec"), text("audio_profile"), num("sample_rate"));
    return f;
}

double ProbeView::covered_whole() const
{
    const PlayedFacts f = played();
    const Json& c = member(rec_, probe_key::CONTAINER_DURATION);
    const double stated = !is_empty(c) ? require_num(c, probe_key::CONTAINER_DURATION) : duration();
    // With a picture of 8 s and a sound of 9 s, both from 0, 1 s is uncovered: a stated 10 is 2
    // off and is kept, a stated 8 is 0 off and gives way to the played 9.
    return std::fabs(stated - f.picture.own()) >= f.uncovered() ? stated : f.length();
}

double ProbeView::dur_gap() const
{
    const double own = picture_own();
    return own > 0 ? std::fabs(covered_whole() - own) : 0.0;
}

bool ProbeView::holds_less() const
{
    return played().holds_less(avg_fps_or_fps());
}

int ProbeView::rotation() const
{
    const long long r = require_int_or0(member(rec_, probe_key::ROTATION), probe_key::ROTATION);
    // C++ keeps the sign in a remainder, so 360 is added before the second one: -90 gives 270, 450
    // gives 90.
    return int(((r % 360) + 360) % 360);
}

double played_tracks_apart(double picture_s, double sound_s)
{
    if (!(picture_s > 0) || !(sound_s > 0))
        return 0.0;
    // The sign tells which track runs on: positive for the sound, negative for the picture.
    const double d = sound_s - picture_s;
    return std::fabs(d) > PLAYED_TRACKS_LIMIT_S ? d : 0.0;
}


}  // namespace ovx::model
