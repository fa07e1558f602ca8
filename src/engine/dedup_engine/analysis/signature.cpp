/*
 * Reduces a probe record to a list of coding values in a fixed order, so that clips can be
 * compared as plain lists, and rebuilds a named record from such a list. Both directions rest on
 * the same positions: what clip_signature pushes in order, _sig_to_info and the field tables read
 * by index, so a value moved in one place must move in all. The hash lets these lists serve as
 * keys and therefore has to follow Json equality.
 */
#include "engine/dedup_engine/analysis/signature.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/model/probe.h"
#include "engine/normalize/standard.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace ovx::dedup {

namespace {

// The member when present, else null: the value exactly as the record holds it.
Json held(const ProbeInfo& p, const char* key)
{
    const auto it = p.find(key);
    return it == p.end() ? Json() : *it;
}

// The member, or `fallback` when it is false-like.
Json or_default(const ProbeInfo& p, const char* key, const Json& fallback)
{
    const Json& v = member(p, key);
    // A missing member and one stored as null give the same fallback, so they do not set two clips
    // apart.
    return is_empty(v) ? fallback : v;
}

// The member as a whole number when it holds a value, else -1.
long long int_or_minus1(const ProbeInfo& p, const char* key)
{
    const Json& v = member(p, key);
    // -1 keeps an unknown count apart from a real 0, such as a clip known to have no B-frames.
    return v.is_null() ? -1 : require_int(v, key);
}

}  // namespace

ClipSignature clip_signature(const ProbeInfo& p)
{
    if (!p.is_object())
        throw ValueError("a probe record must be a map");

    // Whether the picture covers the clip as it plays (a picture that starts
    // after its sound, or a sound that runs on, does not).
    const bool dur_ok = model::ProbeView(p).dur_gap() <= 0.2;

    ClipSignature s = Json::array();
    s.push_back(or_default(p, "codec", ""));
    s.push_back(held(p, "profile"));
    s.push_back(held(p, "pix_fmt"));
    s.push_back(held(p, "color_space"));
    s.push_back(held(p, "time_base"));
    // Kept as text with two decimals, so tiny differences vanish: 29.97 and 29.97003 both become
    // "29.97" and compare equal.
    s.push_back(u8(textform::fixed(require_num_or0(member(p, "fps"), "fps"), 2)));
    s.push_back(or_default(p, "sar", "N/A"));
    s.push_back(Json::array({or_default(p, "audio_codec", ""), or_default(p, "sample_rate", 0),
                             or_default(p, "channels", 0)}));
    // Only the verdict goes in, not the lengths, so clips of 5 s and 9 s can still have equal
    // signatures.
    s.push_back(Json::array({"dur", dur_ok ? "OK" : "BAD"}));
    s.push_back(Json::array({or_default(p, "width", 0), or_default(p, "height", 0)}));
    s.push_back(or_default(p, "avcc", ""));
    s.push_back(or_default(p, "field_order", ""));
    s.push_back(or_default(p, "audio_profile", ""));
    s.push_back(int_or_minus1(p, "bframes"));
    s.push_back(int_or_minus1(p, "refs"));
    s.push_back(model::ProbeView(p).rotation());
    return s;
}

Json _sig_to_info(const Json& s, long long bit_rate, const Json& first_is_key, double avg_fps)
{
    // Position 13 is the last one read without a further check, hence at least 14 values.
    if (is_empty(s) || !s.is_array() || s.size() < 14)
        return nullptr;
    const Json audio = is_empty(s[7]) ? Json::array({"", 0, 0}) : s[7];
    const Json dur = is_empty(s[8]) ? Json::array({"dur", ""}) : s[8];
    const Json size = is_empty(s[9]) ? Json::array({0, 0}) : s[9];
    if (!audio.is_array() || audio.size() < 3)
        throw ValueError("audio value of a signature needs three parts");
    if (!size.is_array() || size.size() < 2)
        throw ValueError("size value of a signature needs two parts");

    Json info = Json::object();
    info["codec"] = s[0];
    info["profile"] = s[1];
    info["pix"] = s[2];
    info["cs"] = s[3];
    info["tb"] = s[4];
    info["fps"] = s[5];
    info["avg_fps"] = avg_fps;
    info["sar"] = s[6];
    info["a_codec"] = audio[0];
    info["a_sr"] = audio[1];
    info["a_ch"] = audio[2];
    // The real gap cannot be recovered from the verdict. 0.0 and 1.0 stand for it, one on each
    // side of the 0.2 limit used in clip_signature.
    info["dur_gap"] = dur == Json::array({"dur", "OK"}) ? 0.0 : 1.0;
    info["w"] = size[0];
    info["h"] = size[1];
    info["field_order"] = s[11];
    info["a_prof"] = s[12];
    info["bframes"] = s[13];
    info["bit_rate"] = bit_rate;
    info["first_is_key"] = first_is_key;
    // A list of 15 values has no rotation, so the length is tested before the position is read. A
    // turn of 0 leaves the member out.
    if (s.size() > std::size_t(SIG_ROTATION) && s[SIG_ROTATION].is_number() && s[SIG_ROTATION] != Json(0))
        info["rotation"] = s[SIG_ROTATION];
    return info;
}

QString target_key(const Json& t)
{
    return normalize::target_key(t);
}

std::size_t SigHash::operator()(const Json& v) const noexcept
{
    auto mix = [](std::size_t seed, std::size_t h) {
        // The running seed is shifted into each step, so the order of elements counts: [720, 1280]
        // and [1280, 720] are mixed differently.
        return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    };
    switch (v.type()) {
    case Json::value_t::null: return 0x51;
    case Json::value_t::boolean: return mix(0x52, v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
        // All numbers hash through their real value, as equal numbers of
        // different kinds compare equal.
        double d = v.get<double>();
        if (d == 0.0)
            d = 0.0;  // -0.0 equals 0.0
        // The integer 25 and the real 25.0 are equal and so must hash alike. Very large integers
        // may share a double, which costs a collision but breaks no lookup.
        return mix(0x53, std::hash<double>{}(d));
    }
    case Json::value_t::string: return mix(0x54, std::hash<std::string>{}(v.get_ref<const std::string&>()));
    case Json::value_t::array: {
        std::size_t h = 0x55;
        for (const Json& e : v)
            h = mix(h, (*this)(e));
        return h;
    }
    case Json::value_t::object: {
        std::size_t h = 0x56;
        for (auto it = v.begin(); it != v.end(); ++it)
            h = mix(mix(h, std::hash<std::string>{}(it.key())), (*this)(it.value()));
        return h;
    }
    default: return 0x57;
    }
}

}  // namespace ovx::dedup
