/*
 * Turns a movie box into a record of coding parameters, or refuses it as a whole. Files and
 * in-memory images both pass through read_params_from, which loads the box, lets params_from_moov
 * fill an Mp4Params and has params_json lay it out. params_from_moov checks the box, gathers facts
 * track by track, and only after the last track derives the values that depend on several of them,
 * such as bit rates and bits per pixel. A refusal at any step discards what was gathered, so a
 * half-filled record never gets out.
 */
#include "engine/mp4_probe/params.h"

#include "common/text_forms.h"
#include "engine/mp4_probe/audio_entry.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/sample_tables.h"
#include "engine/mp4_probe/video_entry.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ovx::mp4 {

namespace {

// Integer part of a non-negative real, saturated instead of overflowing.
std::int64_t int_part(double v)
{
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(v > 0.0))
        return 0;
    // Slightly below 2^63 (about 9.223e18); converting a larger double to the integer type would
    // be undefined.
    if (v >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

// Both are in ticks: ts 90000 and dur 450000 make 5 seconds. A ts of 0 stands for "not known" and
// is tested before each division in params_from_moov.
struct Header {
    std::uint64_t ts = 0;
    std::uint64_t dur = 0;
};

// Time scale and duration of an mvhd/mdhd payload; nothing when its version
// byte lies past the movie payload.
std::optional<Header> read_header(Bytes moov, const BoxRange& r)
{
    const auto version = byte_at(moov, r.start);
    if (!version)
        return std::nullopt;
    // Version 1 has two 8-byte dates behind the 4 bytes of version and flags, which puts the time
    // scale at 20 and a 64-bit duration at 24. The 4-byte dates of version 0 put them at 12 and
    // 16; any other version is read that way too.
    if (*version == 1)
        return Header{_u32(moov, r.start + 20), _u64(moov, r.start + 24)};
    return Header{_u32(moov, r.start + 12), _u32(moov, r.start + 16)};
}

std::string handler_of(Bytes moov, std::uint64_t hs)
{
    // Bounded by the movie payload only, as the box's own end may be short.
    std::string h;
    for (std::uint64_t o = hs + 8; o < hs + 12 && o < moov.size(); ++o)
        h.push_back(static_cast<char>(moov[o]));
    return h;
}

}  // namespace

Json params_json(const Mp4Params& p)
{
    // An unknown value becomes null instead of losing its key, so the 27 template keys are present
    // in every record.
    auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
    Json j = Json::object();
    j["codec"] = p.codec;
    j["profile"] = p.profile;
    j["level"] = p.level;
    j["w"] = p.w;
    j["h"] = p.h;
    j["pix"] = p.pix;
    j["cs"] = p.cs;
    j["range"] = p.range;
    j["sar"] = p.sar;
    j["refs"] = opt(p.refs);
    j["poc_type"] = opt(p.poc_type);
    j["interlaced"] = opt(p.interlaced);
    j["fps"] = p.fps;
    j["tb"] = p.tb;
    j["frames"] = p.frames;
    j["duration"] = p.duration;
    j["audio_duration"] = p.audio_duration;
    j["a_codec"] = p.a_codec;
    j["a_sr"] = p.a_sr;
    j["a_ch"] = p.a_ch;
    j["a_prof"] = p.a_prof;
    j["first_is_key"] = opt(p.first_is_key);
    j["bit_rate"] = p.bit_rate;
    j["v_bit_rate"] = p.v_bit_rate;
    j["avcc"] = p.avcc;
    j["bpp"] = p.bpp;
    j["bframes"] = p.bframes;
    if (p.rotation)
        j["rotation"] = *p.rotation;
    j["mv_duration"] = p.mv_duration;
    // Where each track starts on the movie's clock, only when not at its zero.
    if (const double v = played_start(p.edit); v != 0.0)
        j["video_start"] = v;
    // The codec test keeps a start time out of a record that names no sound.
    if (const double a = played_start(p.audio_edit); a != 0.0 && !p.a_codec.empty())
        j["audio_start"] = a;
    if (Json e = edit_facts_json(p.edit); !e.is_null())
        j["edit_list"] = std::move(e);
    if (Json e = edit_facts_json(p.audio_edit); !e.is_null())
        j["audio_edit_list"] = std::move(e);
    return j;
}

std::optional<Mp4Params> params_from_moov(Bytes moov, std::uint64_t file_size)
{
    if (moov.empty())
        return std::nullopt;
    const std::uint64_t len = moov.size();
    // A movie box whose boxes stop short (cut inside a track) would read as a
    // clip without the tracks after the cut.
    if (!boxes_fill(moov, 0, len))
        return std::nullopt;
    // A fragmented file: the movie box describes only the first fragment, if
    // any; the rest of the clip lies in fragments after it.
    if (_child(moov, 0, len, "mvex"))
        return std::nullopt;

    // Without an mvhd box both fields stay 0 and the track's own times are used; one that cannot
    // be read refuses the file.
    Header mv;
    if (const auto mvhd = _child(moov, 0, len, "mvhd")) {
        const auto h = read_header(moov, *mvhd);
        if (!h)
            return std::nullopt;
        mv = *h;
    }

    Mp4Params m;
    QByteArray avcc_bytes;
    std::uint64_t v_bytes = 0;
    int n_v = 0;
    int n_a = 0;
    // Stays false when no video track reaches its sample entry, which the check after the loop
    // turns into a refusal.
    bool video_entry_read = false;
    std::string pasp;

    // Tracks are walked lazily: a movie box full of empty "trak" boxes costs
    // time bounded by its size, never a list of them.
    for (const BoxEntry& trak : _boxes(moov, 0, len)) {
        if (!trak.is("trak"))
            continue;
        // Each level is checked before it is searched, since a damaged container would make a
        // child box seem absent rather than unreadable.
        if (!boxes_fill(moov, trak.start, trak.end))
            return std::nullopt;
        const auto mdia = _child(moov, trak.start, trak.end, "mdia");
        if (!mdia)
            continue;
        if (!boxes_fill(moov, *mdia))
            return std::nullopt;
        std::string handler;
        if (const auto hdlr = _child(moov, *mdia, "hdlr"))
            handler = handler_of(moov, hdlr->start);
        const bool is_video = handler == "vide";
        const bool is_audio = handler == "soun";
        // Counted by handler before any table is looked at, so a second video track refuses the
        // file even if it has no sample description.
        if (is_video && ++n_v > 1)
            return std::nullopt;
        if (is_audio && ++n_a > 1)
            return std::nullopt;

        Header md;
        if (const auto mdhd = _child(moov, *mdia, "mdhd")) {
            const auto h = read_header(moov, *mdhd);
            if (!h)
                return std::nullopt;
            md = *h;
        }
        const auto minf = _child(moov, *mdia, "minf");
        if (minf && !boxes_fill(moov, *minf))
            return std::nullopt;
        const auto stbl = minf ? _child(moov, *minf, "stbl") : std::nullopt;
        if (stbl && !boxes_fill(moov, *stbl))
            return std::nullopt;
        const auto stsd = stbl ? _child(moov, *stbl, "stsd") : std::nullopt;
        // Passing over the track does not let it go unnoticed: a video track leaves
        // video_entry_read false, and a sound track leaves audio_duration at 0, and both are
        // refused after the loop.
        if (!stsd)
            continue;

        if (is_video) {
            // One sample entry whose child boxes are whole, or nothing: a
            // damaged entry could hide its colour or aspect boxes.
            const auto entry = only_entry(moov, stsd->start, stsd->end);
            // An entry shorter than its fixed part skips the child check, as the range would begin
            // beyond its end.
            if (!entry || (entry->end - entry->start >= kVisualEntryFixed &&
                           !boxes_fill(moov, entry->start + kVisualEntryFixed, entry->end)))
                return std::nullopt;
            VideoEntryInfo v = _parse_stsd_video(moov, stsd->start, stsd->end);
            video_entry_read = true;
            m.codec = v.codec;
            // Without a readable SPS, w, h and refs stay unset, and the last test of this function
            // refuses the clip.
            if (v.sps) {
                const SpsInfo& s = *v.sps;
                m.profile = s.profile;
                m.level = s.level;
                m.w = s.w;
                m.h = s.h;
                m.pix = s.pix;
                m.cs = s.cs;
                m.range = s.range;
                m.sar = s.sar;
                m.refs = s.refs;
                m.poc_type = s.poc_type;
                m.interlaced = s.interlaced;
                m.bframes = s.bframes;
                avcc_bytes = s.avcc;
            }
            if (v.vbr != 0)
                m.v_bit_rate = static_cast<std::int64_t>(v.vbr);
            if (const auto tkhd = _child(moov, trak.start, trak.end, "tkhd")) {
                const int rot = _rotation_of(moov, tkhd->start, tkhd->end);
                // Stores the size as shown: 1920x1080 turned by 90 becomes 1080x1920, while 180
                // changes nothing. This has to follow the SPS block, which sets the coded size.
                if (rot == 90 || rot == 270)
                    std::swap(m.w, m.h);
                m.rotation = rot;
            }
            // The container's colour box overrides the SPS, so it is applied second. The aspect
            // box works the other way round: it is kept aside and used only if the SPS gave no
            // sar.
            if (!v.colr.first.empty())
                m.cs = v.colr.first;
            if (!v.colr.second.empty())
                m.range = v.colr.second;
            pasp = v.pasp;

            // The sample count and duration describe the clip only when the
            // edit list plays the whole media.
            std::int64_t first_cts = 0;
            // Files with reordered frames commonly begin their edit at the first frame's
            // composition offset instead of 0, so the edit test needs that offset; without a ctts
            // box it is 0.
            if (const auto ctts = _child(moov, *stbl, "ctts"))
                first_cts = _first_composition_offset(moov, ctts->start, ctts->end);
            if (!_edit_keeps_media(_edit_list(moov, trak.start, trak.end), mv.ts, md.ts, md.dur, first_cts))
                return std::nullopt;
            m.edit = _edit_facts(moov, BoxRange{trak.start, trak.end}, mv.ts);

            // Remains empty without an stts box or a time scale, and the comparison with the size
            // table is then skipped.
            std::optional<std::uint64_t> stts_total;
            if (const auto stts = _child(moov, *stbl, "stts"); stts && md.ts != 0) {
                if (!_stts_whole(moov, stts->start, stts->end))
                    return std::nullopt;
                const SttsSummary t = _parse_stts(moov, stts->start, stts->end);
                // Frames of differing length have no single rate to report.
                if (t.kinds > 1)
                    return std::nullopt;
                stts_total = t.total;
                // The rate comes from ticks per second and ticks per frame: 12800 and 512 make 25.
                const auto fps = _fps_from(md.ts, t.delta);
                if (!fps)
                    return std::nullopt;
                m.fps = *fps;
                m.tb = "1/" + std::to_string(md.ts);
            }
            v_bytes = 0;
            if (const auto stsz = _child(moov, *stbl, "stsz")) {
                if (!_stsz_whole(moov, stsz->start, stsz->end))
                    return std::nullopt;
                const StszSummary z = _parse_stsz(moov, stsz->start, stsz->end);
                // Two tables that count the samples differently: one is damaged.
                if (stts_total && *stts_total != z.count)
                    return std::nullopt;
                m.frames = static_cast<std::int64_t>(z.count);
                v_bytes = z.bytes;
            }
            // Without an stss box every sample is a sync sample, hence the default of 1. Sample
            // numbers start at 1, so a table that begins with 31 makes first_is_key false.
            std::uint64_t first = 1;
            if (const auto stss = _child(moov, *stbl, "stss")) {
                if (!_stss_whole(moov, stss->start, stss->end))
                    return std::nullopt;
                first = _parse_stss_first(moov, stss->start, stss->end);
            }
            m.first_is_key = first == 1;
            // 512000 ticks at 12800 a second make 40 seconds. If either is missing, duration stays
            // 0 and the movie header's is taken after the loop.
            if (md.ts != 0 && md.dur != 0)
                m.duration = static_cast<double>(md.dur) / static_cast<double>(md.ts);
        } else if (is_audio) {
            const auto a_dur = _presentation_duration(moov, trak.start, trak.end, mv.ts, md.ts, md.dur);
            if (!a_dur || !(*a_dur > 0.0))
                return std::nullopt;
            m.audio_duration = *a_dur;
            // Sound is not put to the _edit_keeps_media test as the picture is; what its edit list
            // does goes into the record instead.
            m.audio_edit = _sound_edit_facts(moov, BoxRange{trak.start, trak.end}, mv.ts);
            const auto a = _parse_stsd_audio(moov, stsd->start, stsd->end);
            if (!a)
                return std::nullopt;  // a sound the reader cannot state exactly
            m.a_codec = a->codec;
            m.a_sr = a->sample_rate;
            m.a_ch = a->channels;
            m.a_prof = a->profile;
        }
    }

    // A sound track was counted but never described; going on would report the clip as silent.
    if (n_a != 0 && m.audio_duration == 0.0)
        return std::nullopt;
    const bool have_mv = mv.ts != 0 && mv.dur != 0;
    const double mv_seconds = have_mv ? static_cast<double>(mv.dur) / static_cast<double>(mv.ts) : 0.0;
    m.mv_duration = have_mv ? mv_seconds : m.duration;
    // Has to precede the bit rates, which divide by the duration.
    if (m.duration == 0.0 && have_mv)
        m.duration = mv_seconds;
    // A first estimate from the whole file, sound and index included; the chain below replaces it
    // when something closer to the video is known.
    if (m.duration > 0.0)
        m.bit_rate = int_part(static_cast<double>(file_size) * 8.0 / m.duration);
    if (!video_entry_read)
        return std::nullopt;
    if (m.sar.empty() && !pasp.empty())
        m.sar = pasp;
    // Full-range 8-bit pictures carry ffmpeg's "j" names, whatever the chroma.
    if (m.range == "pc" && (m.pix == "yuv420p" || m.pix == "yuv422p" || m.pix == "yuv444p"))
        m.pix.insert(3, 1, 'j');
    // A short fingerprint of the decoder configuration: the first 16 of 32 hex digits. Without a
    // configuration it stays empty rather than becoming the hash of no data.
    if (!avcc_bytes.isEmpty())
        m.avcc = QCryptographicHash::hash(avcc_bytes, QCryptographicHash::Md5).toHex().left(16).toStdString();
    // The summed sample sizes come first: 5,000,000 bytes over 40 seconds are 1,000,000 bits a
    // second. Next comes the rate stated in the sample entry, and last the whole file's rate,
    // lowered by 6 percent if there is sound.
    if (v_bytes != 0 && m.duration > 0.0)
        m.bit_rate = int_part(static_cast<double>(v_bytes) * 8.0 / m.duration);
    else if (m.v_bit_rate != 0)
        m.bit_rate = m.v_bit_rate;
    else if (m.bit_rate != 0 && m.a_sr != 0)
        m.bit_rate = std::max<std::int64_t>(0, int_part(static_cast<double>(m.bit_rate) * 0.94));
    // Bits per pixel and frame, to four places: 1,000,000 / (1280 * 720 * 25) gives 0.0434. If a
    // factor is unknown bpp stays 0, which also avoids dividing by zero.
    if (m.bit_rate != 0 && m.w != 0 && m.h != 0 && m.fps != 0.0) {
        const double px = static_cast<double>(m.w) * static_cast<double>(m.h) * m.fps;
        m.bpp = textform::round_to(static_cast<double>(m.bit_rate) / px, 4);
    }
    if (m.codec != "h264")
        return std::nullopt;
    if (m.w == 0 || m.h == 0 || !m.refs)
        return std::nullopt;
    return m;
}

namespace {

// Unreadable or damaged input and any failure inside give nullopt: the general prober decides.
std::optional<Json> read_params_from(ByteSource& src)
{
    // Exceptions pass through here, so the public functions below each wrap the call and the
    // opening of the source in a try.
    const auto moov = load_moov_from(src);
    if (!moov)
        return std::nullopt;
    const auto p = params_from_moov(bytes_of(*moov), src.size());
    if (!p)
        return std::nullopt;
    Json j = params_json(*p);
    // Its index whole, its media data cut short: a copy that stopped.
    if (box_runs_past_end(src))
        j["cut_short"] = true;
    return j;
}

}  // namespace

std::optional<Json> read_params_bytes(const QByteArray& file)
{
    try {
        MemorySource src(bytes_of(file));
        return read_params_from(src);
    } catch (...) {
        return std::nullopt;
    }
}

bool media_runs_past_end(const QString& path)
{
    try {
        FileSource src(path);
        return box_runs_past_end(src);
    } catch (...) {
        // False also covers a file that could not be read, so it does not prove that the media
        // data is complete.
        return false;
    }
}

std::optional<Json> read_params(const QString& path)
{
    try {
        FileSource src(path);
        return read_params_from(src);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace ovx::mp4
