/*
 * Turns what ffprobe, the engine's own probe and the mp4 boxes tell about a clip into one flat
 * JSON record that the normalisation compares. The raw bytes from run_norm_ffprobe go to
 * info_from_report for the record and to report_extras for the container name and stream indexes;
 * info_from_engine builds the same keys from a map the engine already has. apply_track_facts and
 * apply_report_extras then change such a record in place, so they need a finished one. The last
 * functions run ffmpeg or ffprobe again for what a header cannot prove: that a first frame
 * decodes, and how long the picture really plays. Failures come back as an empty optional, false
 * or an empty text, with shown_landscape as the exception that throws.
 */
#include "engine/normalize/clip_info.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/model/probe.h"
#include "engine/normalize/footage_words.h"
#include "engine/normalize/tools.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ovx::normalize {

namespace {

// The lengths the two tracks play, under "v_plays" and "a_plays" (seconds;
// the sound's only when there is one): the standard's test of tracks that
// end apart reads them.
void put_plays(ClipInfo& r, double picture_s, double sound_s)
{
    // The two tracks are treated differently: a picture length that is not positive leaves an
    // earlier "v_plays" standing, while a sound length that is not positive removes "a_plays". A
    // second call with better facts can therefore take back a sound length the first call wrote.
    if (picture_s > 0)
        r["v_plays"] = picture_s;
    if (sound_s > 0)
        r["a_plays"] = sound_s;
    else
        r.erase("a_plays");
}

const Json& none()
{
    // One shared null with static lifetime, so that get can hand out a reference for a missing
    // member without it dangling.
    static const Json n;
    return n;
}

// A member of a map; null when missing. Throws when `obj` is neither a map nor null.
const Json& get(const Json& obj, const char* key)
{
    // Null reads as a map without members, which lets lookups be chained; a number, text or list
    // throws instead, and the callers' catch blocks turn that into "no record" or "unknown".
    if (obj.is_null())
        return none();
    if (!obj.is_object())
        throw ValueError("not a map");
    const auto it = obj.find(key);
    return it == obj.end() ? none() : *it;
}

// A text field as the record keeps it: "" when missing, null or empty.
Json text_field(const Json& v)
{
    return is_empty(v) ? Json("") : v;
}

// A whole number, 0 for a false-like value; throws when it does not convert.
long long int_or0(const Json& v)
{
    return require_int_or0(v, "value");
}

// The same, but 0 when it does not convert.
long long int_or0_lenient(const Json& v)
{
    // Used for the sound's rate and channels and the picture's bit rate, where an unreadable value
    // must not cost the whole record; width and height go through the strict form.
    try {
        return int_or0(v);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

const QStringList& clip_info_keys()
{
    // Both info_from_report and info_from_engine fill all of these, with null, 0 or "" for what is
    // unknown. Keys written only when they apply, such as "rotation", "cut_short", "v_plays" or
    // "edit_list", are not listed, so code that walks this list does not see them.
    static const QStringList k = {
        "first_is_key", "w",       "h",     "sar",      "pix",  "fps",    "avg_fps",     "tb",
        "cs",           "codec",   "profile", "dur",    "frames", "a_codec", "a_sr",     "a_ch",
        "bit_rate",     "bpp",     "avcc",  "refs",     "field_order", "a_prof", "dur_gap", "bframes"};
    return k;
}

QStringList _norm_probe_args(const QString& path)
{
    // The interval "%+#8" stops ffprobe after eight packets from the start, so the packet section
    // stays tiny even for long clips. info_from_report needs it only for the flags of the first
    // picture packet; if none of the eight belongs to the picture, "first_is_key" stays null.
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_type,codec_name,width,height,sample_aspect_ratio,pix_fmt,r_frame_rate,"
                           "avg_frame_rate,time_base,color_space,profile,sample_rate,channels,bit_rate,index,"
                           "field_order,duration,has_b_frames,start_time:format=duration,bit_rate,format_name,start_time:"
                           "packet=stream_index,flags"),
            QStringLiteral("-read_intervals"),
            QStringLiteral("%+#8"),
            QStringLiteral("-of"),
            QStringLiteral("json"),
            media_arg(path)};
}

// Reads a rate given as a ratio, a decimal, a number or a bool, and answers 0.0 for whatever is
// not a finite rate, so callers test for 0 and need no catch. "30000/1001" gives about 29.97003,
// and "0/0", which ffprobe writes for an unknown rate, gives 0.0.
double _probe_rate(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? d : 0.0;
    }
    if (!value.is_string() && !value.is_null())
        return 0.0;
    // Null and "" are read as the text "0", which then passes the decimal pattern and gives 0.0.
    const QString text = value.is_string() ? qs(value.get_ref<const std::string&>()) : QString();
    const QString s = textform::strip(text.isEmpty() ? QStringLiteral("0") : text);
    static const QRegularExpression ratio(QStringLiteral("^([-+]?)(\\d+)/(\\d+)$"));
    static const QRegularExpression decimal(QStringLiteral("^[-+]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][-+]?\\d+)?$"));
    if (const auto m = ratio.match(s); m.hasMatch()) {
        try {
            // The digits are read without their sign, which is put back on the quotient. Digits
            // too many for a long double make stold throw, and that also ends as 0.0.
            const long double n = std::stold(m.captured(2).toStdString());
            const long double d = std::stold(m.captured(3).toStdString());
            if (d == 0)
                return 0.0;
            const double r = double(n / d);
            return m.captured(1) == u"-" ? -r : r;
        } catch (const std::exception&) {
            return 0.0;
        }
    }
    if (decimal.match(s).hasMatch()) {
        const std::optional<double> d = textform::float_from_text(s);
        return d && std::isfinite(*d) ? *d : 0.0;
    }
    return 0.0;
}

double _positive_duration(const Json& value)
{
    // Stays empty for a type that is no length. The test at the end also drops NaN, infinity, zero
    // and negative values, so the result is either a usable length or exactly 0.0.
    std::optional<double> d;
    if (value.is_number())
        d = value.get<double>();
    else if (value.is_boolean())
        d = value.get<bool>() ? 1.0 : 0.0;
    else if (value.is_string())
        d = textform::float_from_text(qs(value.get_ref<const std::string&>()));
    return d && std::isfinite(*d) && *d > 0 ? *d : 0.0;
}

std::optional<ClipInfo> info_from_report(const QByteArray& out, const AvccReader& avcc)
{
    // A value that must convert (width, height, B-frame count, codec name) throws on bad content,
    // and the catch at the end turns that into no record at all. Values the record can do without
    // are read leniently or in a try block of their own.
    try {
        // Blank output is parsed as an empty map; it then has no streams and ends as no record,
        // the same as a report without a picture.
        const std::optional<Json> parsed = json_parse(textform::strip(QString::fromUtf8(out)).isEmpty() ? QByteArray("{}") : out);
        if (!parsed || !parsed->is_object())
            return std::nullopt;
        const Json& doc = *parsed;
        const auto sit = doc.find("streams");
        // This is a copy, and `v` and `a` below point into it, so it must live as long as they are
        // used.
        const Json streams = sit == doc.end() ? Json::array() : *sit;
        if (!streams.is_array())
            return std::nullopt;
        const Json* v = nullptr;
        const Json* a = nullptr;
        for (const Json& s : streams) {
            if (!s.is_object())
                return std::nullopt;
            // The first stream of each type wins; later video or audio streams are ignored.
            const Json& type = get(s, "codec_type");
            if (!v && type == Json("video"))
                v = &s;
            if (!a && type == Json("audio"))
                a = &s;
        }
        if (!v || v->empty())
            return std::nullopt;
        static const Json empty_map = Json::object();
        // A clip without sound reads its sound fields from an empty map, which gives "a_codec" ""
        // and "a_sr" and "a_ch" 0 without a separate branch.
        const Json& au = a ? *a : empty_map;
        const auto fit = doc.find("format");
        const Json& fmt = (fit == doc.end() || fit->is_null()) ? empty_map : *fit;
        if (!fmt.is_object())
            return std::nullopt;

        // Only the nominal rate is rounded, so 30000/1001 is kept as 29.97 while "avg_fps" keeps
        // its full value.
        const double fps = textform::round_to(_probe_rate(get(*v, "r_frame_rate")), 2);
        const double avg_fps = _probe_rate(get(*v, "avg_frame_rate"));
        // The clip from its first moment: what the container states, else
        // what its tracks state.
        const model::PlayedFacts played = model::played_from_report(doc);
        const double container_dur = played.stated;
        const double video_dur = played.picture.own();
        const double dur = container_dur != 0.0 ? container_dur : played.length();
        // An estimate from rate times length, 25 frames a second over 10 s giving 250; the nominal
        // rate stands in when the average is 0. apply_track_facts replaces it when the boxes give
        // a real count.
        const std::optional<long long> frames_v = textform::int_from_float((avg_fps != 0.0 ? avg_fps : fps) * dur);
        const long long frames = frames_v.value_or(0);
        const long long a_sr = int_or0_lenient(get(au, "sample_rate"));
        const long long a_ch = int_or0_lenient(get(au, "channels"));
        long long bit_rate = int_or0_lenient(get(*v, "bit_rate"));
        // Some containers state no rate per stream, so the whole file's rate is taken instead; it
        // includes the sound and is then a little high for the picture. With neither, the rate
        // stays 0 and "bpp" 0.0.
        if (bit_rate <= 0) {
            bit_rate = 0;
            const Json& fb = get(fmt, "bit_rate");
            if (!is_empty(fb)) {
                const std::optional<double> d = fb.is_string() ? textform::float_from_text(qs(fb.get_ref<const std::string&>()))
                                                               : float_of(fb);
                if (d && std::isfinite(*d))
                    bit_rate = textform::int_from_float(*d).value_or(0);
            }
        }
        const long long w = int_or0(get(*v, "width"));
        const long long h = int_or0(get(*v, "height"));
        double bpp = 0.0;
        // Bits per pixel and frame: 8,000,000 bit/s at 1920x1080 and 30 fps is 8,000,000 /
        // 62,208,000, kept as 0.1286. Each factor is tested first so that the division cannot be
        // by zero.
        if (bit_rate > 0 && w > 0 && h > 0 && fps > 0)
            bpp = textform::round_to(double(bit_rate) / (double(w) * double(h) * fps), 4);

        Json avcc_text = "";
        Json refs = nullptr;
        try {
            if (avcc) {
                const auto [hash, r] = avcc();
                avcc_text = u8(hash);
                if (r)
                    refs = *r;
            }
        } catch (...) {
            // Both are reset together, since the reader's hash may already be stored when a later
            // step throws; the record goes on without them.
            avcc_text = "";
            refs = nullptr;
        }

        // Three states: true, false, and null for "not known". Null must not be read as "not a key
        // frame".
        Json first_is_key = nullptr;
        try {
            const Json& vi = get(*v, "index");
            const auto pit = doc.find("packets");
            if (pit != doc.end() && pit->is_array()) {
                for (const Json& pk : *pit) {
                    // Packets of other streams are passed over. When the picture's stream states
                    // no index, the very first packet is taken whatever it belongs to.
                    if (!vi.is_null() && get(pk, "stream_index") != vi)
                        continue;
                    const Json& flags = get(pk, "flags");
                    const QString f = is_empty(flags) ? QString() : require_str(flags, "flags");
                    // ffprobe marks a key packet with K, so "K__" gives true and "___" gives
                    // false. Either way the search ends at this packet, because later ones say
                    // nothing about how the clip starts.
                    if (!f.isEmpty())
                        first_is_key = f.contains(QLatin1Char('K'));
                    break;
                }
            }
        } catch (...) {
            first_is_key = nullptr;
        }

        const Json& codec = get(*v, "codec_name");
        const Json& hb = get(*v, "has_b_frames");
        // -1 means the report did not say, which differs from 0, a picture known to have no
        // B-frames. apply_track_facts changes only positive values and so leaves -1 alone.
        const Json bframes = hb.is_null() ? Json(-1) : Json(require_int(hb, "has_b_frames"));

        ClipInfo r = Json::object();
        r["first_is_key"] = first_is_key;
        r["w"] = w;
        r["h"] = h;
        const Json& sar = get(*v, "sample_aspect_ratio");
        r["sar"] = is_empty(sar) ? Json("N/A") : sar;
        r["pix"] = text_field(get(*v, "pix_fmt"));
        r["fps"] = fps;
        r["avg_fps"] = avg_fps;
        r["tb"] = text_field(get(*v, "time_base"));
        r["cs"] = text_field(get(*v, "color_space"));
        r["codec"] = is_empty(codec) ? Json("") : Json(u8(require_str(codec, "codec_name").toLower()));
        r["profile"] = text_field(get(*v, "profile"));
        // An unknown length is null rather than 0; not_video_reason takes an empty "dur" as a sign
        // that the file may be no video.
        r["dur"] = dur == 0.0 ? Json() : Json(dur);
        r["frames"] = frames;
        r["a_codec"] = text_field(get(au, "codec_name"));
        r["a_sr"] = a_sr;
        r["a_ch"] = a_ch;
        r["bit_rate"] = bit_rate;
        r["bpp"] = bpp;
        r["avcc"] = avcc_text;
        r["refs"] = refs;
        r["field_order"] = text_field(get(*v, "field_order"));
        r["a_prof"] = text_field(get(au, "profile"));
        // Needs both lengths: a container of 10.0 s with a picture of 9.6 s gives 0.4, but an
        // unknown one gives 0.0, not a gap as long as the other.
        r["dur_gap"] = (container_dur != 0.0 && video_dur != 0.0) ? std::fabs(container_dur - video_dur) : 0.0;
        r["bframes"] = bframes;
        put_plays(r, played.picture_plays(), played.sound_plays());
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ClipInfo> info_from_engine(const Json& d)
{
    try {
        if (!d.is_object())
            return std::nullopt;
        // Without a positive width and duration the engine's map is not taken as a clip, and the
        // caller gets no record.
        if (require_num_or0(member(d, "width"), "width") <= 0 || require_num_or0(member(d, "duration"), "duration") <= 0)
            return std::nullopt;
        static const std::pair<const char*, const char*> keys[] = {
            {"w", "width"},         {"h", "height"},       {"pix", "pix_fmt"},   {"cs", "color_space"},
            {"tb", "time_base"},    {"a_codec", "audio_codec"}, {"a_sr", "sample_rate"}, {"a_ch", "channels"},
            {"dur", "duration"},    {"avg_fps", "avg_fps"}, {"bframes", "bframes"}, {"refs", "refs"}};
        ClipInfo r = Json::object();
        // Copies the values under the record's names just as they are; most are brought to their
        // final type below, while "avg_fps", "bframes" and "refs" keep the form the engine gave
        // them.
        for (const auto& [k, from] : keys)
            r[k] = member(d, from);
        r["w"] = int_or0(r["w"]);
        r["h"] = int_or0(r["h"]);
        r["a_sr"] = int_or0(r["a_sr"]);
        r["a_ch"] = int_or0(r["a_ch"]);
        // The picture as it plays from the clip's first moment (a picture
        // that starts after its sound plays its first frame over the lead);
        // a length that does not read leaves the record's own fields.
        const model::ProbeView pv(d);
        std::optional<model::PlayedFacts> played;
        quietly([&] { played = pv.played(); });
        r["dur"] = played && played->picture_plays() > 0 ? played->picture_plays() : require_num(r["dur"], "duration");
        {
            // The rate has its own try block, so an unreadable one becomes 0 and the rest of the
            // record is kept.
            Json fps = 0;
            try {
                fps = textform::round_to(require_num_or0(member(d, "fps"), "fps"), 2);
            } catch (const std::exception&) {
                fps = 0;
            }
            r["fps"] = fps;
        }
        r["pix"] = text_field(r["pix"]);
        r["sar"] = is_empty(member(d, "sar")) ? Json("N/A") : member(d, "sar");
        r["cs"] = text_field(r["cs"]);
        r["profile"] = text_field(member(d, "profile"));
        r["tb"] = text_field(r["tb"]);
        r["codec"] = text_field(member(d, "codec"));
        r["a_codec"] = text_field(r["a_codec"]);
        r["avcc"] = text_field(member(d, "avcc"));
        r["bit_rate"] = int_or0(member(d, "bit_rate"));
        r["first_is_key"] = member(d, "first_is_key");
        r["frames"] = int_or0(member(d, "frames"));
        quietly([&] {
            // The first frame a player holds over a sound that leads.
            const double rate = pv.avg_fps_or_fps();
            // A sound that leads by 0.08 s at 25 fps adds 2 frames. "frames" has to be set before
            // this step, which adds to it; if anything here throws, the plain count stands.
            if (played && played->lead() > 0 && rate > 0)
                r["frames"] = r["frames"].get<long long>() + std::llround(played->lead() * rate);
        });
        r["bpp"] = require_num_or0(member(d, "bpp"), "bpp");
        r["field_order"] = text_field(member(d, "field_order"));
        r["a_prof"] = text_field(member(d, "audio_profile"));
        // Set before the guarded step so that the key exists whatever happens there. The steps
        // inside depend on their order: if the gap cannot be read, the play lengths and
        // "cut_short" are not written either.
        r["dur_gap"] = 0.0;
        quietly([&] {
            r["dur_gap"] = pv.dur_gap();
            if (played)
                put_plays(r, played->picture_plays(), played->sound_plays());
            if (pv.holds_less())
                r["cut_short"] = true;
        });
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Corrects a record with what the mp4 boxes state. `turned_size` says that the record's width and
// height are those after rotation, as in a record from the engine. With that flag and a quarter
// turn, call it once per record: a second call would swap the size back.
void apply_track_facts(ClipInfo& info, const std::optional<mp4::TrackFacts>& facts, bool turned_size)
{
    if (!facts || !info.is_object())
        return;
    const bool quarter = facts->rotation == 90 || facts->rotation == 270;
    // The record keeps the stored size beside "rotation". A clip given as 1080x1920 with rotation
    // 90 becomes 1920x1080 here, and shown_landscape turns it again when it needs the shown shape.
    if (turned_size && quarter && info.contains("w") && info.contains("h"))
        std::swap(info["w"], info["h"]);
    if (facts->rotation != 0)
        info["rotation"] = facts->rotation;
    const Json& bf = member(info, "bframes");
    // A positive count is cleared when the boxes show no reordering. Where the count came from the
    // engine, the reorder depth replaces it; ffprobe's own number is left as it is.
    if (!facts->reordered && bf.is_number() && bf.get<double>() > 0)
        info["bframes"] = 0;
    else if (turned_size && facts->reordered && facts->reorder_depth > 0 && bf.is_number() && bf.get<double>() > 0)
        info["bframes"] = facts->reorder_depth;  // the engine's flag says only "some"
    if (facts->level)
        info["level"] = *facts->level;
    if (facts->video_track >= 0)
        info["v_index"] = facts->video_track;
    if (facts->audio_track >= 0)
        info["a_index"] = facts->audio_track;
    // What each track plays, as the boxes tell it, from where the clip
    // starts: the earlier track's first moment (a piece of a longer
    // recording starts both behind an empty edit).
    const model::PlayedFacts played = mp4::played_facts(*facts);
    // Frames counted, a fragmented file's included, never its rate times its
    // length; and, as the engine's record has them, the first frame a player
    // holds over a sound that leads (a picture behind its B-frame delay
    // without an edit list to hide it).
    if (facts->frames > 0) {
        long long frames = facts->frames;
        quietly([&] {
            // The average rate is preferred, the nominal one is the fallback. If neither reads as
            // a positive number, nothing is added and the boxes' bare count is used.
            double rate = require_num_or0(member(info, "avg_fps"), "avg_fps");
            if (!(rate > 0))
                rate = require_num_or0(member(info, "fps"), "fps");
            if (played.lead() > 0 && rate > 0)
                frames += std::llround(played.lead() * rate);
        });
        info["frames"] = frames;
    }
    put_plays(info, played.picture_plays(), played.sound_plays());
    if (facts->cut)
        info["cut_short"] = true;
    // A track whose edit list does more than cover it: what it plays is not
    // what it stores. The record holds the clip as a player shows it, as the
    // product of a conversion holds it: its length what the picture plays
    // from the clip's start (a picture that starts late plays its empty edit
    // as time), its frames those shown and those the empty edit lasts.
    Json edit = mp4::edit_facts_json(facts->edit);
    Json sound = facts->audio_track >= 0 ? mp4::edit_facts_json(facts->audio_edit) : Json();
    // With no such edit list on either track, "dur" stays as the record had it; the count and play
    // lengths written above still apply.
    if (!edit.is_object() && !sound.is_object())
        return;
    if (played.picture_plays() > 0)
        info["dur"] = played.picture_plays();
    if (edit.is_object()) {
        const mp4::EditFacts& v = facts->edit;
        // Read here because `edit` is moved into the record below and holds nothing useful
        // afterwards.
        long long shown = edit.value("shown_frames", 0LL);
        // The empty time the picture plays after the clip's start.
        const double empty = v.empty_s - std::min(v.lead_s, played.start());
        // Empty time is turned into frames at the stored rate. With 1.5 s empty, 1.5 s lead and a
        // clip start of 0.5 s, 1.0 s remains; at 250 stored frames in 10 s that adds 25.
        if (shown > 0 && v.stored_s > 0 && empty > 0)
            shown += std::llround(empty * double(v.stored_frames) / v.stored_s);
        // This overwrites the count written above instead of adding to it, so the leading time is
        // not counted twice.
        if (shown > 0)
            info["frames"] = shown;
        info["edit_list"] = std::move(edit);
    }
    if (sound.is_object())
        info["audio_edit_list"] = std::move(sound);
}

ReportExtras report_extras(const QByteArray& out)
{
    // Filled step by step and returned even after an exception, so a container name found before a
    // bad stream list is kept.
    ReportExtras x;
    try {
        const std::optional<Json> doc = json_parse(out);
        if (!doc || !doc->is_object())
            return x;
        const Json& fmt = member(*doc, "format");
        if (const Json& name = member(fmt, "format_name"); name.is_string())
            x.container = qs(name.get<std::string>());
        const Json& streams = member(*doc, "streams");
        if (!streams.is_array())
            return x;
        for (const Json& st : streams) {
            const Json& type = member(st, "codec_type");
            const Json& index = member(st, "index");
            // A stream without a whole-number index is passed over and cannot be the first of its
            // type. The indexes are optionals because 0 is a valid one.
            if (!index.is_number_integer())
                continue;
            if (type == Json("video") && !x.v_index)
                x.v_index = index.get<int>();
            if (type == Json("audio") && !x.a_index)
                x.a_index = index.get<int>();
        }
    } catch (const std::exception&) {
    }
    return x;
}

void apply_report_extras(ClipInfo& info, const ReportExtras& x)
{
    if (!info.is_object())
        return;
    // Writes only what was found, so an incomplete report does not wipe known values. "v_index"
    // and "a_index" are also set by apply_track_facts; when both are applied, the later call wins.
    if (!x.container.isEmpty())
        info["container"] = u8(x.container);
    if (x.v_index)
        info["v_index"] = *x.v_index;
    if (x.a_index)
        info["a_index"] = *x.a_index;
}

QString not_video_reason(const ClipInfo& info)
{
    // An empty answer is also what a record that is no map, or one that fails to read, gives; it
    // is no proof that the clip is a video.
    try {
        if (!info.is_object())
            return {};
        auto text = [&](const char* key) {
            const Json& v = member(info, key);
            return v.is_string() ? qs(v.get<std::string>()) : QString();
        };
        PictureSigns s;
        s.codec = text("codec");
        s.container = text("container");
        s.still = text("still");
        s.has_duration = !is_empty(member(info, "dur"));
        quietly([&] {
            const long long f = require_int_or0(member(info, "frames"), "frames");
            // A count of 0 is left unset, since in this record 0 also stands for a number of
            // frames that is not known.
            if (f > 0)
                s.frames = f;
        });
        return picture_words(s);
    } catch (const std::exception&) {
        return {};
    }
}

bool shown_landscape(const ClipInfo& info)
{
    // Throws when a size is missing or no number, so callers need a record with both. A square
    // picture counts as not landscape.
    double w = require_num(member(info, "w"), "w");
    double h = require_num(member(info, "h"), "h");
    const Json& rot = member(info, "rotation");
    // Only quarter turns exchange the sides; 180 degrees leaves the shape as it is.
    if (rot.is_number() && (rot.get<long long>() == 90 || rot.get<long long>() == 270))
        std::swap(w, h);
    return w > h;
}

std::optional<QByteArray> run_norm_ffprobe(const QString& path, const std::function<bool()>& should_stop)
{
    RunSpec spec = norm_run_spec(NORM_PROBE_TIMEOUT_MS);
    spec.probe_slot = true;
    spec.should_stop = should_stop;
    const RunResult r = run_tool(_resolve_tool(QStringLiteral("ffprobe")), _norm_probe_args(path), spec);
    // The exit code is not tested here: ffprobe may report an error and still print a usable
    // report, and info_from_report decides from the content. An empty optional means the run did
    // not start, ran out of time or was stopped.
    if (!r.started || r.timed_out || r.aborted)
        return std::nullopt;
    return r.out;
}

// Proves that a picture frame can be decoded by decoding exactly one and discarding it. A stop
// request and a timeout also give false, so a caller that must tell them from a broken clip has to
// check its own stop condition.
bool _decode_first_frame(const QString& path, const std::function<bool()>& should_stop)
{
    try {
        RunSpec spec = norm_run_spec(DECODE_TEST_TIMEOUT_MS);
        spec.probe_slot = true;
        spec.capture_err = false;
        spec.should_stop = should_stop;
        // With -xerror ffmpeg ends at the first error instead of carrying on, and -progress writes
        // key=value lines to standard output, which is where the frame count is read from.
        const QStringList args = {
            QStringLiteral("-v"),      QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-xerror"),
            QStringLiteral("-i"),      media_arg(path),         QStringLiteral("-map"),     QStringLiteral("0:v:0"),
            QStringLiteral("-an"),     QStringLiteral("-sn"),   QStringLiteral("-dn"),      QStringLiteral("-frames:v"),
            QStringLiteral("1"),       QStringLiteral("-progress"), QStringLiteral("pipe:1"), QStringLiteral("-nostats"),
            QStringLiteral("-f"),      QStringLiteral("null"),  QStringLiteral("-")};
        const RunResult r = run_tool(_resolve_tool(QStringLiteral("ffmpeg")), args, spec);
        if (!r.started || r.timed_out || r.aborted || r.code != 0)
            return false;
        // Lines end at \n, \r or \r\n.
        const QList<QByteArray> lines = QByteArray(r.out).replace("\r\n", "\n").replace('\r', '\n').split('\n');
        // Whole lines are compared, so "frame=10" would not match. Exit code 0 alone is not
        // enough, because ffmpeg can end normally without having written a frame.
        return lines.contains(QByteArrayLiteral("frame=1"));
    } catch (...) {
        return false;
    }
}

namespace {

// Where the last video packet ends, by the packets' own timestamps (a demux,
// no decode), from where the clip starts: its earliest packet of any track,
// whatever the container's clock says there. None when a video packet
// carries no timestamp or the run fails.
std::optional<double> packet_end_seconds(const QString& path, const std::function<bool()>& should_stop)
{
    RunSpec spec = norm_run_spec(DECODE_LENGTH_TIMEOUT_MS);
    spec.capture_err = false;
    spec.should_stop = should_stop;
    // The form csv=p=1 puts the section name before each line, which packet_span_seconds needs to
    // tell "packet," from "stream," lines.
    const QStringList args = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                              QStringLiteral("packet=stream_index,pts_time,dts_time,duration_time:stream=index,codec_type"),
                              QStringLiteral("-of"), QStringLiteral("csv=p=1"), media_arg(path)};
    const RunResult r = run_tool(_resolve_tool(QStringLiteral("ffprobe")), args, spec);
    // Unlike in run_norm_ffprobe a non-zero exit code is refused: a listing that broke off would
    // look like a complete but shorter clip.
    if (!r.started || r.timed_out || r.aborted || r.code != 0)
        return std::nullopt;
    return packet_span_seconds(r.out);
}

}  // namespace

std::optional<double> packet_span_seconds(const QByteArray& csv)
{
    // The streams' lines follow the packets': which one is the picture is
    // known only at the end.
    std::optional<int> video, audio;
    QByteArray packets;
    for (const QByteArray& raw : csv.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("packet,")) {
            // Cuts the seven characters of "packet," so that the line starts with the stream
            // index. Packets of all streams are gathered, since the clip's start is its earliest
            // packet of either track.
            packets += line.mid(7) + '\n';
        } else if (line.startsWith("stream,")) {
            const QList<QByteArray> f = line.split(',');
            bool ok = false;
            // value() gives an empty text for a missing field and toInt then fails, so a short
            // line is ignored rather than read as stream 0.
            const int index = f.value(1).toInt(&ok);
            if (ok && !video && f.value(2) == "video")
                video = index;
            if (ok && !audio && f.value(2) == "audio")
                audio = index;
        }
    }
    if (!video)
        return std::nullopt;
    // -1 stands for "no sound", as no stream has a negative index.
    const model::PlayedFacts f =
        model::played_from_spans(model::spans_from_packets(packets, *video, audio.value_or(-1)));
    const double plays = f.picture_plays();
    return plays > 0 ? std::optional<double>(plays) : std::nullopt;
}

std::optional<double> decoded_seconds(const QString& path, const std::function<bool()>& should_stop)
{
    try {
        // The packet listing comes first because it decodes nothing; the full decode below is for
        // clips whose packets give no length.
        if (const std::optional<double> end = packet_end_seconds(path, should_stop))
            return end;
        // The empty result above does not say why it is empty, so the stop request is asked again
        // before a decode that may take long.
        if (should_stop && should_stop())
            return std::nullopt;
        RunSpec spec = norm_run_spec(DECODE_LENGTH_TIMEOUT_MS);
        spec.capture_err = false;
        spec.should_stop = should_stop;
        const QStringList args = {
            QStringLiteral("-v"),  QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-i"),
            media_arg(path),       QStringLiteral("-map"),  QStringLiteral("0:v:0"),    QStringLiteral("-an"),
            QStringLiteral("-sn"), QStringLiteral("-dn"),   QStringLiteral("-progress"), QStringLiteral("pipe:1"),
            QStringLiteral("-nostats"), QStringLiteral("-f"), QStringLiteral("null"),   QStringLiteral("-")};
        const RunResult r = run_tool(_resolve_tool(QStringLiteral("ffmpeg")), args, spec);
        if (!r.started || r.timed_out || r.aborted || r.code != 0)
            return std::nullopt;
        std::optional<double> last;
        // Progress comes in repeated blocks with a running time, so the last positive value is the
        // length: "out_time_us=12480000" gives 12.48 s. A value that is no number, such as N/A,
        // leaves the earlier one in place.
        for (const QByteArray& line : QByteArray(r.out).replace('\r', '\n').split('\n')) {
            if (!line.startsWith("out_time_us="))
                continue;
            bool ok = false;
            const qlonglong us = line.mid(12).trimmed().toLongLong(&ok);
            if (ok && us > 0)
                last = double(us) / 1e6;
        }
        return last;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace ovx::normalize
