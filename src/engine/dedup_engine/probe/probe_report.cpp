// Building a ProbeInfo from ffprobe's JSON report.
#include "common/text_forms.h"
#include "common/threads.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/probe_values.h"

namespace ovx::dedup {

using namespace probe_detail;

namespace {

const char* const kEntries =
    "stream=codec_type,codec_name,r_frame_rate,avg_frame_rate,nb_frames,width,height,duration,pix_fmt,"
    "color_space,time_base,sample_aspect_ratio,display_aspect_ratio,profile,level,bit_rate,sample_rate,"
    "channels,field_order,index,has_b_frames"
    ":stream_side_data=rotation"
    ":format=duration,bit_rate"
    ":packet=stream_index,flags";

// The first entry of `streams` whose codec_type is `type`; an empty map when
// there is none. An entry met on the way that is not a map throws.
const Json& first_stream(const Json& streams, const char* type, bool* found)
{
    // Never destroyed: probe threads may still read it while the process ends.
    static const Json& empty = *new Json(Json::object());
    *found = false;
    for (const Json& s : streams) {
        const Json* t = find_member(s, "codec_type");
        if (t && t->is_string() && t->get<std::string>() == type) {
            *found = true;
            return s;
        }
    }
    return empty;
}

// The rotation of the video stream's side data, or none. Any oddity throws,
// and the caller keeps the size unrotated.
std::optional<long long> rotation_of(const Json& s)
{
    const Json* sdl = find_member(s, "side_data_list");
    if (falsy(sdl))
        sdl = find_member(s, "side_data");
    Json list = falsy(sdl) ? Json::array() : *sdl;
    if (!list.is_array())
        list = Json::array({list});
    for (const Json& e : list) {
        if (!e.is_object())
            continue;
        auto it = e.find("rotation");
        if (it == e.end() || it->is_null())
            continue;
        const long long r = require_int(*it, "rotation");
        return ((r % 360) + 360) % 360;
    }
    return std::nullopt;
}

// Whether the first packet of the wanted stream (any stream when there is no
// video) is a key frame; none when its flags are empty.
std::optional<bool> first_packet_key(const Json& report, const Json* want)
{
    const Json* pk = find_member(report, "packets");
    if (falsy(pk))
        return std::nullopt;
    for (const Json& p : *pk) {
        if (want) {
            const Json* si = find_member(p, "stream_index");
            if (!si || *si != *want)
                continue;
        }
        const Json* f = find_member(p, "flags");
        if (falsy(f))
            return std::nullopt;
        if (!f->is_string())
            throw ValueError("flags not a text");
        return f->get<std::string>().find('K') != std::string::npos;
    }
    return std::nullopt;
}

// The member as it is, or "" when it is false-like.
Json text_or_empty(const Json& obj, const char* key)
{
    const Json* v = find_member(obj, key);
    return falsy(v) ? Json("") : *v;
}

}  // namespace

ProbeInfo _probe_fallback()
{
    return Json{{"fps", 25.0},       {"frames", 0},      {"duration", 0}, {"audio_duration", 0},
                {"audio_codec", ""}, {"sample_rate", 0}, {"channels", 0}};
}

QStringList _probe_args(const QString& path)
{
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-show_entries"),
            QString::fromLatin1(kEntries),
            QStringLiteral("-read_intervals"),
            QStringLiteral("%+#8"),
            QStringLiteral("-of"),
            QStringLiteral("json"),
            media_arg(path)};
}

ProbeInfo _probe_from_report(const Json& report, const QString& path, bool deep, bool with_avcc)
{
    if (!report.is_object())
        throw ValueError("report is not a map");
    const Json* streams_v = find_member(report, "streams");
    const Json streams = falsy(streams_v) ? Json::array() : *streams_v;
    if (!streams.is_array())
        throw ValueError("streams is not a list");
    bool has_video = false, has_audio = false;
    const Json& S = first_stream(streams, "video", &has_video);
    const Json& A = first_stream(streams, "audio", &has_audio);
    const Json* F_v = find_member(report, "format");
    const Json F = (F_v && F_v->is_object()) ? *F_v : Json::object();

    // 1. nominal rate; unguarded
    double fps = 25.0;
    {
        const Json* r = find_member(S, "r_frame_rate");
        const Json rv = r ? *r : Json("25/1");
        if (!rv.is_string())
            throw ValueError("r_frame_rate is not a text");
        const QString rt = qs(rv.get<std::string>());
        if (rt.contains(QLatin1Char('/')))
            fps = ratio(rt);
    }

    // 2. average rate; guarded
    double avg_fps = 0.0;
    {
        const Json* a = find_member(S, "avg_frame_rate");
        if (a && a->is_string()) {
            const QString at = qs(a->get<std::string>());
            if (at.contains(QLatin1Char('/'))) {
                try {
                    avg_fps = ratio(at);
                } catch (const ValueError&) {
                    avg_fps = 0.0;
                }
            }
        }
    }

    // 3. size, exchanged for a rotation of 90 or 270 (the rotation guarded)
    long long width = require_int(or0(S, "width"), "width");
    long long height = require_int(or0(S, "height"), "height");
    long long rotation = 0;
    quietly([&] {
        if (auto rot = rotation_of(S)) {
            rotation = *rot;
            if (*rot == 90 || *rot == 270)
                std::swap(width, height);
        }
    });

    // 4. duration: the stream's key wins even when empty
    double duration = 0.0;
    if (find_member(S, "duration"))
        duration = require_num(or0(S, "duration"), "duration");
    else if (find_member(F, "duration"))
        duration = require_num(or0(F, "duration"), "duration");

    // 5. frames
    long long frames = require_int(or0(S, "nb_frames"), "nb_frames");
    if (frames <= 0 && duration > 0) {
        const auto t = textform::int_from_float(fps * duration);
        if (!t)
            throw ValueError("frame count out of range");
        frames = *t;
    }

    // 6. audio duration
    const double audio_duration = has_audio ? require_num(or0(A, "duration"), "duration") : 0.0;

    // 7. pixel aspect
    QString sar = textform::strip(or_empty(S, "sample_aspect_ratio"));
    if (sar.isEmpty())
        sar = QStringLiteral("N/A");

    // 8. bit rate, the container's when the stream states none
    long long bit_rate = 0;
    try {
        bit_rate = require_int(or0(S, "bit_rate"), "bit_rate");
    } catch (const std::exception&) {
        bit_rate = 0;
    }
    if (bit_rate <= 0) {
        try {
            bit_rate = textform::int_from_float(require_num(or0(F, "bit_rate"), "bit_rate")).value_or(0);
        } catch (const std::exception&) {
            bit_rate = 0;
        }
        // an unconvertible value counts as 0
    }

    // 9. bits per pixel
    double bpp = 0.0;
    if (bit_rate > 0 && width > 0 && height > 0 && fps > 0)
        bpp = textform::round_to(double(bit_rate) / (double(width) * double(height) * fps), 4);

    // 10. first frame is key, from the first packet of the video stream
    std::optional<bool> first_is_key;
    try {
        const Json* want = has_video ? find_member(S, "index") : nullptr;
        if (want && want->is_null())
            want = nullptr;
        first_is_key = first_packet_key(report, want);
    } catch (const std::exception&) {
        first_is_key.reset();
    }
    if (!first_is_key && deep)
        first_is_key = first_frame_is_key(path);

    // 11-14. audio parameters and B-frames
    const Json audio_codec = text_or_empty(A, "codec_name");
    long long sample_rate = 0, channels = 0, bframes = -1;
    try {
        sample_rate = require_int(or0(A, "sample_rate"), "sample_rate");
    } catch (const std::exception&) {
        sample_rate = 0;
    }
    try {
        channels = require_int(or0(A, "channels"), "channels");
    } catch (const std::exception&) {
        channels = 0;
    }
    try {
        const Json* hb = find_member(S, "has_b_frames");
        bframes = (!hb || hb->is_null()) ? -1 : require_int(*hb, "has_b_frames");
    } catch (const std::exception&) {
        bframes = -1;
    }

    // 15. the record
    double video_duration = require_num(or0(S, "duration"), "duration");
    if (video_duration == 0.0)
        video_duration = duration;
    const double container_duration = require_num(or0(F, "duration"), "duration");
    const Json* level = find_member(S, "level");

    ProbeInfo rec = Json::object();
    rec["fps"] = fps;
    rec["avg_fps"] = textform::round_to(avg_fps, 4);
    rec["frames"] = frames;
    rec["duration"] = duration;
    rec["video_duration"] = video_duration;
    rec["container_duration"] = container_duration;
    rec["width"] = width;
    rec["height"] = height;
    rec["pix_fmt"] = text_or_empty(S, "pix_fmt");
    rec["color_space"] = text_or_empty(S, "color_space");
    rec["time_base"] = text_or_empty(S, "time_base");
    rec["audio_duration"] = audio_duration;
    rec["audio_codec"] = audio_codec;
    rec["sample_rate"] = sample_rate;
    rec["channels"] = channels;
    rec["sar"] = u8(sar);
    rec["codec"] = text_or_empty(S, "codec_name");
    rec["profile"] = text_or_empty(S, "profile");
    rec["field_order"] = text_or_empty(S, "field_order");
    rec["audio_profile"] = text_or_empty(A, "profile");
    rec["bframes"] = bframes;
    rec["level"] = level ? *level : Json();
    rec["bit_rate"] = bit_rate;
    rec["bpp"] = bpp;
    rec["first_is_key"] = first_is_key ? Json(*first_is_key) : Json();

    // 16. decoder configuration digest and reference count; never fails
    if (with_avcc) {
        const auto [digest, refs] = avcc_hash_and_refs(path);
        rec["avcc"] = u8(digest);
        rec["refs"] = refs ? Json(*refs) : Json();
    } else {
        rec["avcc"] = "";
        rec["refs"] = Json();
    }
    // The side data counts its turn the other way round from players: 90
    // there is 270 as the MP4 reader and players turn it.
    if (rotation != 0)
        rec[model::probe_key::ROTATION] = (360 - rotation) % 360;
    return rec;
}

}  // namespace ovx::dedup
