/*
 * Translates the parameter object of the MP4 reader into the probe record, renaming keys,
 * converting numbers and filling in defaults. Required values go through need() and the strict
 * converters, which throw, while optional ones go through truthy() or a plain find. The one try
 * block turns a failure into no record at all, so a half-filled one never gets out. Start times
 * are written before the container duration is settled, because that step works from the record
 * itself.
 */
#include "engine/mp4_probe/mapping.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/model/probe.h"
#include "engine/mp4_probe/mp4_probe.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ovx::mp4 {

namespace {

// Internal signal that a required key is absent or a value has no numeric form; it does not leave
// probe_record_from_params.
struct Unconvertible : std::runtime_error {
    Unconvertible() : std::runtime_error("unconvertible") {}
};

const Json& need(const Json& p, const char* key)
{
    const auto it = p.find(key);
    if (it == p.end())
        throw Unconvertible();
    return *it;
}

long long to_int(const Json& v)
{
    if (const auto i = int_of(v))
        return *i;
    throw Unconvertible();
}

double to_real(const Json& v)
{
    if (const auto d = float_of(v))
        return *d;
    throw Unconvertible();
}

// The value under key when it is there and true-like, else nothing.
const Json* truthy(const Json& p, const char* key)
{
    // The pointer aims into p, so it is good only while p lives unchanged. A zero or empty value
    // counts as absent here.
    const auto it = p.find(key);
    return it != p.end() && json_truthy(*it) ? &*it : nullptr;
}

}  // namespace

std::optional<Json> probe_record_from_params(const Json& p)
{
    if (!p.is_object())
        return std::nullopt;
    try {
        Json level = nullptr;
        if (const Json* lv = truthy(p, "level")) {
            // The record holds ten times the level as an integer, so 3.1 becomes 31. Rounding
            // comes first so that a product just under a whole number is not cut down by one. A
            // level that is absent or zero stays null, but one that yields no integer refuses the
            // record.
            const double scaled = textform::round_half_even(to_real(*lv) * 10.0);
            const auto i = textform::int_from_float(scaled);
            if (!i)
                return std::nullopt;
            level = *i;
        }
        const Json* mv = truthy(p, "mv_duration");
        const Json* ad = truthy(p, "audio_duration");
        const Json* sar = truthy(p, "sar");
        const Json* aprof = truthy(p, "a_prof");
        const Json* bpp = truthy(p, "bpp");
        const Json* avcc = truthy(p, "avcc");
        // These are looked up with find because a present zero or false has a meaning of its own:
        // 0 B-frames must stay 0 and not turn into the -1 that marks an unknown count.
        const auto bf = p.find("bframes");
        const auto key = p.find("first_is_key");
        const auto refs = p.find("refs");

        Json r = Json::object();
        r["width"] = to_int(need(p, "w"));
        r["height"] = to_int(need(p, "h"));
        r["fps"] = to_real(need(p, "fps"));
        // The parameters carry a single frame rate, so both rate keys get the same number.
        r["avg_fps"] = to_real(need(p, "fps"));
        r["frames"] = to_int(need(p, "frames"));
        r["duration"] = to_real(need(p, "duration"));
        r["video_duration"] = to_real(need(p, "duration"));
        // A missing or zero movie duration falls back to the track's. Only a stated one is
        // recomputed below, once the start keys are in r.
        const double movie = mv ? to_real(*mv) : to_real(need(p, "duration"));
        r["container_duration"] = movie;  // from the clip's start once its tracks are known
        r["pix_fmt"] = need(p, "pix");
        r["color_space"] = need(p, "cs");
        r["time_base"] = need(p, "tb");
        r["audio_duration"] = ad ? to_real(*ad) : 0.0;
        r["audio_codec"] = need(p, "a_codec");
        r["sample_rate"] = to_int(need(p, "a_sr"));
        r["channels"] = to_int(need(p, "a_ch"));
        // The key itself is required, though its value may be empty: without it the whole record
        // is refused, and with an empty value the ratio reads N/A.
        r["sar"] = json_truthy(need(p, "sar")) ? *sar : Json("N/A");
        r["codec"] = need(p, "codec");
        r["profile"] = need(p, "profile");
        r["field_order"] = (truthy(p, "interlaced") ? "interlaced" : "progressive");
        r["audio_profile"] = aprof ? *aprof : Json("");
        r["bframes"] = bf != p.end() ? to_int(*bf) : -1;
        r["level"] = level;
        r["bit_rate"] = to_int(need(p, "bit_rate"));
        r["bpp"] = bpp ? to_real(*bpp) : 0.0;
        r["first_is_key"] = key != p.end() && json_truthy(*key);
        r["avcc"] = avcc ? *avcc : Json("");
        r["refs"] = refs != p.end() ? *refs : Json(nullptr);
        // An edit list that does more than cover the whole track: the record
        // says so, and counts the frames it shows.
        if (const auto edit = p.find("edit_list"); edit != p.end() && edit->is_object()) {
            r["edit_list"] = *edit;
            const auto shown = int_of(member(*edit, "shown_frames"));
            // The count can only go down: with 300 frames stored, 250 shown gives 250, while 0 or
            // 400 leaves 300.
            if (shown && *shown > 0 && *shown < r["frames"].get<long long>())
                r["frames"] = *shown;
        }
        if (const auto edit = p.find("audio_edit_list"); edit != p.end() && edit->is_object())
            r["audio_edit_list"] = *edit;
        // A zero start is left out, so a missing key and a start at zero mean the same to readers
        // of the record.
        if (const auto v = p.find("video_start"); v != p.end() && to_real(*v) != 0.0)
            r["video_start"] = to_real(*v);
        if (const auto a = p.find("audio_start"); a != p.end() && to_real(*a) != 0.0)
            r["audio_start"] = to_real(*a);
        // The movie's length is told on its clock, from its zero.
        if (mv)
            r["container_duration"] =
                model::stated_from_start(movie, model::StatedClock::FromZero, model::ProbeView(r).start());
        if (truthy(p, "cut_short"))
            r["cut_short"] = true;
        // A turn players apply: clips turned apart never share a copy join.
        if (const auto rot = p.find("rotation"); rot != p.end() && to_int(*rot) % 360 != 0)
            r["rotation"] = ((to_int(*rot) % 360) + 360) % 360;
        return r;
    } catch (const std::exception&) {
        // Catches the JSON library's own errors as well as Unconvertible.
        return std::nullopt;
    }
}

std::optional<Json> to_dedup_dict(const QString& path)
{
    const auto p = read_params(path);
    if (!p)
        return std::nullopt;
    return probe_record_from_params(*p);
}

}  // namespace ovx::mp4
