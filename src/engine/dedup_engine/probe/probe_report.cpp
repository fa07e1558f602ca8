// Building a ProbeInfo from ffprobe's JSON report.
#include "common/text_forms.h"
#include "common/threads.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/probe_run.h"
#include "engine/dedup_engine/probe/probe_values.h"
#include "engine/model/played.h"
#include "engine/normalize/footage_words.h"
#include "engine/tail_probe/tail_probe.h"
#include "platform/outside_file.h"

#include <algorithm>
#include <cmath>

namespace ovx::dedup {

using namespace probe_detail;

namespace {

const char* const kEntries =
    "stream=codec_type,codec_name,r_frame_rate,avg_frame_rate,nb_frames,width,height,duration,pix_fmt,"
    "color_space,time_base,sample_aspect_ratio,display_aspect_ratio,profile,level,bit_rate,sample_rate,"
    "channels,field_order,index,has_b_frames,start_time"
    ":stream_side_data=rotation"
    ":format=duration,bit_rate,start_time,format_name"
    ":packet=stream_index,flags";
// The same with each packet's times, for a run that reads the last packets too.
const char* const kEntriesWithTimes =
    "stream=codec_type,codec_name,r_frame_rate,avg_frame_rate,nb_frames,width,height,duration,pix_fmt,"
    "color_space,time_base,sample_aspect_ratio,display_aspect_ratio,profile,level,bit_rate,sample_rate,"
    "channels,field_order,index,has_b_frames,start_time"
    ":stream_side_data=rotation"
    ":format=duration,bit_rate,start_time,format_name"
    ":packet=stream_index,flags,pts_time,dts_time,duration_time";
// A time past the end of any clip, as a seek target (seconds).
const char* const kPastEnd = "99999999";

// The probe reads the first packets (the first frame's key flag). Where a
// container's stated length cannot tell where its tracks end, their last
// packets do: an FLV's, a Matroska file's and an MPEG-TS's read from the
// file's tail (tail_probe/), an AVI's or an ASF's in the probe's own run
// after a seek past the end (their index takes the seek to the last key
// frame, from which every last packet follows), any other's by a second run
// over its last seconds. A seek past the end is no use for an MPEG-TS: it
// lands after the picture's last key frame and before sound packets written
// ahead of the last pictures.
constexpr int kHeadPackets = 8;

// Seconds before a file's stated end from which its tracks' ends are read:
// more than any key-frame distance a clip has, so the seek lands before the
// last packet of both tracks.
constexpr double kEndsLeadS = 15.0;
constexpr int kEndsTimeoutMs = 60000;
// A tail is a few thousand packet lines; a whole file read from its start
// (a length nobody states) is bounded too.
constexpr qsizetype kEndsMaxBytes = 64 * 1024 * 1024;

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

// A start_time member in seconds; none when missing or no number ("N/A").
std::optional<double> start_of(const Json& obj)
{
    const Json* v = find_member(obj, "start_time");
    if (!v || v->is_null())
        return std::nullopt;
    try {
        const double d = require_num(*v, "start_time");
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    } catch (const ValueError&) {
        return std::nullopt;
    }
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

bool _ends_in_probe_run(const QString& path)
{
    const platform::OutsideRead r = platform::read_outside_head(path, 16);
    if (!r.ok() || r.bytes.size() < 16)
        return false;
    const QByteArray& b = r.bytes;
    static const QByteArray asf = QByteArray::fromHex("3026B2758E66CF11A6D900AA0062CE6C");
    return (b.startsWith("RIFF") && b.mid(8, 4) == "AVI ") || b.startsWith(asf);
}

QStringList _probe_args(const QString& path)
{
    const bool tail = _ends_in_probe_run(path);
    QString intervals = QStringLiteral("%+#") + QString::number(kHeadPackets);
    if (tail)
        intervals += QLatin1Char(',') + QLatin1String(kPastEnd) + QLatin1Char('%');
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-show_entries"),
            QString::fromLatin1(tail ? kEntriesWithTimes : kEntries),
            QStringLiteral("-read_intervals"),
            intervals,
            QStringLiteral("-of"),
            QStringLiteral("json"),
            media_arg(path)};
}

bool _needs_played_ends(const Json& report)
{
    const Json* f = find_member(report, "format");
    const Json format = f && f->is_object() ? *f : Json::object();
    const Json* name = find_member(format, "format_name");
    if (!name || !name->is_string())
        return false;  // no container named: nothing to go on
    if (qs(name->get<std::string>()).split(QLatin1Char(',')).contains(QStringLiteral("mov")))
        return false;
    // A picture has no length to measure; a video that states none (a
    // recorder that wrote to a pipe) is measured like any other.
    normalize::PictureSigns signs;
    signs.container = qs(name->get<std::string>());
    const Json* sv = find_member(report, "streams");
    const Json streams = sv && sv->is_array() ? *sv : Json::array();
    bool video = false;
    const Json& v = first_stream(streams, "video", &video);
    if (!video)
        return true;
    if (const Json* c = find_member(v, "codec_name"); c && c->is_string())
        signs.codec = qs(c->get<std::string>());
    const model::PlayedFacts stated = model::played_from_report(report);
    signs.has_duration = stated.length() > 0 || stated.stated > 0;
    return normalize::picture_words(signs).isEmpty();
}

double _ends_read_from(const Json& report)
{
    const Json* f = find_member(report, "format");
    const Json format = f && f->is_object() ? *f : Json::object();
    const double start = model::played_from_report(report).start();
    double stated = 0.0;
    try {
        stated = require_num(or0(format, "duration"), "duration");
    } catch (const ValueError&) {
        stated = 0.0;
    }
    if (!(stated > 0) || !std::isfinite(stated))
        return start;
    // Where the statement puts the end on the container's clock: an FLV's
    // and an MPEG-TS's length counts from the first packet, the others' end
    // from the clock's zero (a statement that ends before the start is a
    // length after all).
    const Json* named = find_member(format, "format_name");
    const model::StatedClock clock =
        model::stated_clock_of(named && named->is_string() ? qs(named->get<std::string>()) : QString());
    const double end = clock == model::StatedClock::FromZero && stated > start ? stated : start + stated;
    return std::max(end - kEndsLeadS, start);
}

PlayedEnds _played_ends_from(const QByteArray& csv, int video, int audio, double frame_s)
{
    const model::PacketSpans spans = model::spans_from_packets(csv, video, audio, frame_s);
    return PlayedEnds{spans.video_end, spans.audio_end, spans.others_end};
}

std::optional<PlayedEnds> _read_played_ends(const QString& path, const Json& report)
{
    const Json* sv = find_member(report, "streams");
    const Json streams = falsy(sv) ? Json::array() : *sv;
    if (!streams.is_array())
        return std::nullopt;
    bool has_video = false, has_audio = false;
    const Json& V = first_stream(streams, "video", &has_video);
    const Json& A = first_stream(streams, "audio", &has_audio);
    const auto index_of = [](const Json& s) {
        const Json* i = find_member(s, "index");
        return i && i->is_number_integer() ? i->get<int>() : -1;
    };
    const int vi = has_video ? index_of(V) : -1;
    const int ai = has_audio ? index_of(A) : -1;
    if (vi < 0 && ai < 0)
        return std::nullopt;
    double frame_s = 0.0;
    quietly([&] {
        for (const char* key : {"avg_frame_rate", "r_frame_rate"}) {
            const Json* rt = find_member(V, key);
            if (frame_s == 0.0 && rt && rt->is_string() && qs(rt->get<std::string>()).contains(QLatin1Char('/')))
                if (const double fps = ratio(qs(rt->get<std::string>())); fps > 0 && std::isfinite(fps))
                    frame_s = 1.0 / fps;
        }
    });
    // From `from` on (none: the whole file).
    const auto read_from = [&](std::optional<double> from) -> PlayedEnds {
        QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                         QStringLiteral("packet=stream_index,pts_time,dts_time,duration_time")};
        if (from)
            args << QStringLiteral("-read_intervals") << textform::fixed(*from, 6) + QLatin1Char('%');
        args << QStringLiteral("-of") << QStringLiteral("csv=p=0") << media_arg(path);
        const RunResult r = run_ffprobe(RunKind::Ends, args, kEndsTimeoutMs, AbortRule::OnRise);
        require_run_ended(r);
        if (r.code != 0 || r.out.size() > kEndsMaxBytes)
            return {};
        return _played_ends_from(r.out, vi, ai, frame_s);
    };
    const auto whole = [&](const PlayedEnds& e) { return (vi < 0 || e.video) && (ai < 0 || e.audio); };
    // From the file's tail where its reader can tell every track's end.
    const auto t = tail::read_tail_ends(path, {frame_s});
    if (t)
        if (const PlayedEnds te{vi < 0 ? std::nullopt : t->video, ai < 0 ? std::nullopt : t->audio, t->others};
            whole(te))
            return te;
    // From the probe's own run where it read the last packets too.
    if (const Json* pk = find_member(report, "packets"); pk && pk->is_array() && pk->size() > std::size_t(kHeadPackets)) {
        QByteArray csv;
        const auto field = [](const Json& p, const char* key) -> QByteArray {
            const Json* v = find_member(p, key);
            return v && v->is_string() ? QByteArray::fromStdString(v->get<std::string>()) : QByteArrayLiteral("N/A");
        };
        for (const Json& p : *pk) {
            const Json* si = find_member(p, "stream_index");
            if (!si || !si->is_number_integer())
                continue;
            csv += QByteArray::number(si->get<int>()) + ',' + field(p, "pts_time") + ',' + field(p, "dts_time") + ',' +
                   field(p, "duration_time") + '\n';
        }
        if (const PlayedEnds e = _played_ends_from(csv, vi, ai, frame_s); whole(e))
            return e;
    }
    const Json* f = find_member(report, "format");
    const double start = f && f->is_object() ? start_of(*f).value_or(0.0) : 0.0;
    const double from = _ends_read_from(report);
    // A file the tail reader knows but could not tell (its tail damaged,
    // junk after it): one run, from the start for an FLV, whose seek reads
    // it through anyway; never a second over the whole file.
    const bool known = t && t->container != tail::Container::none;
    const bool seek = from > start && !(known && t->container == tail::Container::flv);
    PlayedEnds e = read_from(seek ? std::optional<double>(from) : std::nullopt);
    // A seek past the end finds nothing in some containers: the whole file.
    if (!whole(e) && seek && !known)
        e = read_from(std::nullopt);
    if (!e.video && !e.audio)
        return std::nullopt;
    return e;
}

double played_length(const QString& path, const Json& report)
{
    if (!report.is_object())
        return 0.0;
    std::optional<PlayedEnds> ends;
    if (_needs_played_ends(report))
        ends = _read_played_ends(path, report);
    const model::PlayedFacts f = model::played_from_report(report, ends);
    if (const double l = f.length(); l > 0)
        return l;
    // Without its tracks' ends, what the container states.
    return f.stated;
}

ProbeInfo _probe_from_report(const Json& report, const QString& path, bool deep, bool with_avcc,
                             const std::optional<PlayedEnds>& ends)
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

    // The clip as a player plays it: each track from its start on the
    // container's clock to its last packet's end where those were read.
    const model::PlayedFacts played = model::played_from_report(report, ends);
    const double v_start = has_video ? played.picture.start : 0.0;
    const double a_start = has_audio ? played.sound.start : 0.0;

    // 4. duration: the stream's key wins even when empty; the picture's own
    // length from its packets where the container cannot state it
    double duration = 0.0;
    if (find_member(S, "duration"))
        duration = require_num(or0(S, "duration"), "duration");
    else if (find_member(F, "duration"))
        duration = require_num(or0(F, "duration"), "duration");
    const bool video_ends = ends && ends->video && has_video && played.picture.own() > 0;
    if (video_ends)
        duration = played.picture.own();

    // 5. frames
    long long frames = require_int(or0(S, "nb_frames"), "nb_frames");
    if (frames <= 0 && duration > 0) {
        // A length from the packets' own times holds whole frames.
        const auto t = textform::int_from_float(video_ends ? textform::round_half_even(fps * duration) : fps * duration);
        if (!t)
            throw ValueError("frame count out of range");
        frames = *t;
    }

    // 6. audio duration
    double audio_duration = has_audio ? require_num(or0(A, "duration"), "duration") : 0.0;
    if (has_audio && ends && ends->audio && played.sound.own() > 0)
        audio_duration = played.sound.own();

    // 7. pixel aspect
    QString sar = textform::strip(or_empty(S, "sample_aspect_ratio"));
    if (sar.isEmpty())
        sar = QStringLiteral("N/A");

    // The whole file as it plays, from the clip's start: its tracks' ends
    // where they were read, else what the container states (from the clip's
    // start: an MP4's movie length counts from the clock's zero).
    const double stated = require_num(or0(F, "duration"), "duration");
    double container_duration = stated;
    if (ends && (ends->video || ends->audio) && played.length() > 0)
        container_duration = played.length();
    else if (!ends && played.stated > 0)
        container_duration = played.stated;

    // 8. bit rate, the container's when the stream states none
    long long bit_rate = 0;
    try {
        bit_rate = require_int(or0(S, "bit_rate"), "bit_rate");
    } catch (const std::exception&) {
        bit_rate = 0;
    }
    if (bit_rate <= 0) {
        try {
            double rate = require_num(or0(F, "bit_rate"), "bit_rate");
            // The container's rate is its size over its stated length: over
            // the length it plays instead, where that differs.
            if (ends && stated > 0 && container_duration > 0 && std::fabs(stated - container_duration) > 0.01 * stated)
                rate *= stated / container_duration;
            bit_rate = textform::int_from_float(rate).value_or(0);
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
    double video_duration = video_ends ? duration : require_num(or0(S, "duration"), "duration");
    if (video_duration == 0.0)
        video_duration = duration;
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
    if (v_start != 0.0)
        rec[model::probe_key::VIDEO_START] = v_start;
    if (a_start != 0.0)
        rec[model::probe_key::AUDIO_START] = a_start;
    // A file whose packets, of every track, end before the length its
    // container states. Another track that holds what the picture and the
    // sound leave of the statement (a subtitle line, a second sound) makes
    // the file whole: the record then states nothing against them.
    const bool others_hold =
        played.held() > played.length() && !played.holds_less(avg_fps > 0 ? textform::round_to(avg_fps, 4) : fps);
    if (ends && played.stated > 0 && played.held() < played.stated - 0.001 && !others_hold)
        rec[model::probe_key::STATED_DURATION] = played.stated;
    return rec;
}

}  // namespace ovx::dedup
