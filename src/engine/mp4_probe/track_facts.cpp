#include "engine/mp4_probe/track_facts.h"

#include "engine/mp4_probe/audio_entry.h"
#include "engine/mp4_probe/box_reader.h"
#include "engine/mp4_probe/decoder_config.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/sample_tables.h"
#include "engine/mp4_probe/video_entry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>

namespace ovx::mp4 {

namespace {

// Whether the ctts payload [s, e) holds two different offsets. Entries the
// box announces but does not hold are not read.
bool offsets_differ(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    if (e > buf.size() || s > e || e - s < 8)
        return false;
    const std::uint64_t count = _u32(buf, s + 4);
    std::uint64_t o = s + 8;
    std::optional<std::uint64_t> first;
    for (std::uint64_t i = 0; i < count && o + 8 <= e; ++i, o += 8) {
        const std::uint64_t off = _u32(buf, o + 4);
        if (!first)
            first = off;
        else if (off != *first)
            return true;
    }
    return false;
}

// The handler type of a track's media ("vide", "soun", …); "" when unreadable.
std::string_view handler_of(Bytes moov, const BoxRange& mdia)
{
    const auto hdlr = _child(moov, mdia, "hdlr");
    if (!hdlr || hdlr->start + 12 > moov.size())
        return {};
    return std::string_view(reinterpret_cast<const char*>(moov.data()) + hdlr->start + 8, 4);
}

// Runs of (count, value) of an stts or ctts payload, read one sample at a time.
struct Runs {
    Bytes buf;
    std::uint64_t pos = 0, end = 0, entries = 0, left = 0;
    bool signed_values = false;
    std::int64_t value = 0;

    Runs(Bytes b, const BoxRange& r) : buf(b), pos(r.start + 8), end(std::min<std::uint64_t>(r.end, b.size()))
    {
        if (r.start + 8 > end)
            return;
        signed_values = buf[r.start] == 1;
        entries = _u32(buf, r.start + 4);
    }
    std::optional<std::int64_t> next()
    {
        while (left == 0) {
            if (entries == 0 || pos + 8 > end)
                return std::nullopt;
            --entries;
            left = _u32(buf, pos);
            const std::uint64_t v = _u32(buf, pos + 4);
            value = signed_values ? std::int64_t(std::int32_t(std::uint32_t(v))) : std::int64_t(v);
            pos += 8;
        }
        --left;
        return value;
    }
};

struct TimeHeader {
    std::uint64_t ts = 0;
    std::uint64_t dur = 0;
};

// Time scale and duration of an mvhd or mdhd payload (nothing read past the buffer).
TimeHeader header_of(Bytes moov, const BoxRange& r)
{
    const auto version = byte_at(moov, r.start);
    if (!version)
        return {};
    if (*version == 1)
        return {_u32(moov, r.start + 20), _u64(moov, r.start + 24)};
    return {_u32(moov, r.start + 12), _u32(moov, r.start + 16)};
}

struct EditEntry {
    std::uint64_t segment = 0;   // movie time scale
    std::int64_t media_time = 0;  // media time scale; -1: shows nothing
    std::uint32_t rate = 0x10000;
};

// Edit lists longer than this are not read (no writer needs them).
constexpr std::uint64_t kMaxEdits = 16;

// A sound track's list: one entry at normal speed, within the priming of the
// samples' start and end, after at most the priming's length of nothing.
bool sound_plays_whole(const EditFacts& e)
{
    if (!e.readable || e.other_rate || !e.media_start_s || e.media_ts == 0)
        return false;
    if (e.edits - e.empty_edits != 1)
        return false;
    const std::int64_t room = std::max(e.priming, e.priming_room);
    if (e.empty_s > double(room) / double(e.media_ts) + 0.0005)
        return false;
    if (e.media_time < 0 || e.media_time > room)
        return false;
    // Neither a tail hidden nor a stretch played past the last sample.
    return e.stored_ticks - e.shown_to <= room && e.hold_ticks <= room;
}

}  // namespace

bool edit_plays_whole(const EditFacts& e)
{
    if (!e.listed)
        return true;
    if (e.sound)
        return sound_plays_whole(e);
    if (!e.readable || e.edits != 1 || e.empty_edits != 0 || e.other_rate || !e.media_start_s)
        return false;
    if (e.media_ts == 0 || e.stored_frames <= 0)
        return false;
    // The start may be moved by the B-frame delay, never into the samples.
    if (e.media_time < 0 || e.media_time > e.first_offset || e.cut_start > 0)
        return false;
    const double frame_ticks = double(e.stored_ticks) / double(e.stored_frames);
    const std::int64_t delay_frames = frame_ticks > 0 ? std::llround(double(e.first_offset) / frame_ticks) : 0;
    if (e.cut_end > std::max<std::int64_t>(1, delay_frames))
        return false;
    return double(e.hold_ticks) <= frame_ticks + 0.5;
}

double played_start(const EditFacts& e)
{
    if (!e.listed || !e.media_start_s)
        return e.first_offset_s;
    return e.lead_s + std::max(0.0, e.first_offset_s - *e.media_start_s);
}

model::PlayedTrack played_track(const EditFacts& e)
{
    model::PlayedTrack t;
    t.present = true;
    t.start = played_start(e);
    const double end = (e.listed ? e.plays_s : t.start + e.stored_s) + e.last_frame_short_s;
    t.end = end > t.start + e.last_frame_short_s ? end : 0.0;
    return t;
}

model::PlayedFacts played_facts(const TrackFacts& f)
{
    model::PlayedFacts p;
    p.picture = played_track(f.edit);
    if (f.audio_track >= 0)
        p.sound = played_track(f.audio_edit);
    p.cut = f.cut;
    // The boxes state no whole length beside the tracks': only the clock's
    // tick rounds them.
    if (f.edit.media_ts > 0)
        p.rounding.tick_s = 1.0 / double(f.edit.media_ts);
    return p;
}

Json edit_facts_json(const EditFacts& e)
{
    if (edit_plays_whole(e))
        return nullptr;
    Json segments = Json::array();
    for (const double s : e.segments_s)
        segments.push_back(s);
    Json j = Json::object();
    j["edits"] = e.edits;
    j["empty_edits"] = e.empty_edits;
    j["media_start"] = e.media_start_s ? Json(*e.media_start_s) : Json(nullptr);
    j["segments"] = std::move(segments);
    j["stored_frames"] = e.stored_frames;
    j["shown_frames"] = e.shown_frames;
    j["stored"] = e.stored_s;
    j["plays"] = e.plays_s > 0 ? e.plays_s + e.last_frame_short_s : e.plays_s;
    j["other_rate"] = e.other_rate;
    j["readable"] = e.readable;
    if (e.sound) {
        j["priming"] = e.media_ts ? double(e.priming) / double(e.media_ts) : 0.0;
        j["empty"] = e.empty_s;
    }
    return j;
}

namespace {

// What the latest shown sample lacks of the track's mean sample length, in
// ticks: its length is to `shown_to` (where the last entry ends it; 0: to
// its own end), and only samples from `shown_from` on count. 0 when the
// tables do not read whole or hold fewer than two samples.
std::int64_t last_sample_short(Bytes moov, const BoxRange& stts, const std::optional<BoxRange>& ctts,
                               std::int64_t samples, std::int64_t shown_from, std::int64_t shown_to)
{
    const std::int64_t n = std::min<std::int64_t>(samples, std::int64_t(kStszMaxEntries));
    if (n < 2 || n < samples)
        return 0;
    Runs deltas(moov, stts);
    std::optional<Runs> offsets;
    if (ctts)
        offsets.emplace(moov, *ctts);
    std::int64_t dts = 0, last_d = 0, latest = -1, latest_end = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::optional<std::int64_t> d = deltas.next();
        const std::optional<std::int64_t> o = offsets ? offsets->next() : std::optional<std::int64_t>(0);
        if (!d || !o || *d < 0)
            return 0;
        const std::int64_t cts = dts + *o;
        if (cts >= shown_from && (shown_to <= 0 || cts < shown_to) && cts > latest) {
            latest = cts;
            latest_end = cts + *d;
        }
        last_d = *d;
        dts += *d;
    }
    if (latest < 0)
        return 0;
    const double period = double(dts - last_d) / double(n - 1);
    const std::int64_t lasts = (shown_to > 0 ? shown_to : latest_end) - latest;
    return lasts > 0 && double(lasts) < period ? std::int64_t(std::llround(period - double(lasts))) : 0;
}

}  // namespace

EditFacts _edit_facts(Bytes moov, const BoxRange& trak, std::uint64_t mv_ts)
{
    EditFacts f;
    const auto mdia = _child(moov, trak.start, trak.end, "mdia");
    const auto mdhd = mdia ? _child(moov, *mdia, "mdhd") : std::nullopt;
    const TimeHeader md = mdhd ? header_of(moov, *mdhd) : TimeHeader{};
    f.media_ts = md.ts;
    // All ones: the writer did not know the length (a fragmented file's
    // movie box, written before its fragments).
    const bool unknown = md.dur == (mdhd && byte_at(moov, mdhd->start) == std::uint8_t{1} ? UINT64_MAX : UINT32_MAX);
    const std::uint64_t dur = unknown ? 0 : std::min<std::uint64_t>(md.dur, std::uint64_t(INT64_MAX));
    f.stored_ticks = std::int64_t(dur);
    f.stored_s = md.ts ? double(dur) / double(md.ts) : 0.0;
    const auto minf = mdia ? _child(moov, *mdia, "minf") : std::nullopt;
    const auto stbl = minf ? _child(moov, *minf, "stbl") : std::nullopt;
    const auto stsz = stbl ? _child(moov, *stbl, "stsz") : std::nullopt;
    const auto stts = stbl ? _child(moov, *stbl, "stts") : std::nullopt;
    const auto ctts = stbl ? _child(moov, *stbl, "ctts") : std::nullopt;
    if (stsz)
        f.stored_frames = std::int64_t(_parse_stsz(moov, stsz->start, stsz->end).count);
    if (ctts)
        f.first_offset = _first_composition_offset(moov, ctts->start, ctts->end);
    f.first_offset_s = md.ts ? double(f.first_offset) / double(md.ts) : 0.0;

    // Without a list every sample plays, the last to its own end.
    const auto short_of_whole = [&] {
        if (stts && md.ts && f.stored_frames > 0 && _stts_whole(moov, stts->start, stts->end))
            f.last_frame_short_s =
                double(last_sample_short(moov, *stts, ctts, f.stored_frames, INT64_MIN, 0)) / double(md.ts);
    };
    const auto edts = _child(moov, trak.start, trak.end, "edts");
    if (!edts) {
        short_of_whole();
        return f;
    }
    f.listed = true;
    const auto elst = _child(moov, *edts, "elst");
    if (!elst || elst->end > moov.size() || elst->end - elst->start < 8) {
        f.readable = false;
        return f;
    }
    const std::uint64_t p = elst->start;
    const bool wide = moov[p] == 1;
    const std::uint64_t count = _u32(moov, p + 4);
    const std::uint64_t width = wide ? 20 : 12;
    if (count == 0) {
        f.listed = false;  // an empty list changes nothing
        short_of_whole();
        return f;
    }
    if (count > kMaxEdits || (elst->end - p - 8) / width < count) {
        f.readable = false;
        return f;
    }
    std::vector<EditEntry> entries;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t o = p + 8 + i * width;
        EditEntry e;
        if (wide) {
            e.segment = _u64(moov, o);
            e.media_time = std::int64_t(_u64(moov, o + 8));
            e.rate = std::uint32_t(_u32(moov, o + 16));
        } else {
            e.segment = _u32(moov, o);
            e.media_time = std::int32_t(std::uint32_t(_u32(moov, o + 4)));
            e.rate = std::uint32_t(_u32(moov, o + 8));
        }
        entries.push_back(e);
    }
    f.edits = int(entries.size());
    // Windows of the shown entries in the track's own ticks.
    struct Window {
        std::int64_t from = 0, to = 0;
    };
    std::vector<Window> windows;
    double plays = 0.0;
    for (const EditEntry& e : entries) {
        const double seg_s = mv_ts ? double(e.segment) / double(mv_ts) : 0.0;
        f.segments_s.push_back(seg_s);
        plays += seg_s;
        if (e.media_time == -1) {
            ++f.empty_edits;
            f.empty_s += seg_s;
            if (!f.media_start_s)
                f.lead_s += seg_s;
            continue;
        }
        if (e.rate != 0x10000)
            f.other_rate = true;
        if (!f.media_start_s) {
            f.media_time = e.media_time;
            f.media_start_s = md.ts ? double(e.media_time) / double(md.ts) : 0.0;
        }
        // segment / mv_ts seconds, in media ticks (rounded to the nearest).
        const long double len = mv_ts ? (long double)e.segment * (long double)md.ts / (long double)mv_ts : 0.0L;
        windows.push_back({e.media_time, e.media_time + std::int64_t(std::llround(len))});
    }
    f.plays_s = plays;
    if (!mv_ts || !md.ts || !stts || !stsz) {
        f.readable = false;
        return f;
    }
    const BoxRange sizes = *stsz;
    if (!_stts_whole(moov, stts->start, stts->end) || !_stsz_whole(moov, sizes.start, sizes.end)) {
        f.readable = false;
        return f;
    }

    // Each sample's composition time, against the windows.
    Runs deltas(moov, *stts);
    std::optional<Runs> offsets;
    if (ctts)
        offsets.emplace(moov, *ctts);
    const std::int64_t n = std::min<std::int64_t>(f.stored_frames, std::int64_t(kStszMaxEntries));
    std::int64_t dts = 0, media_end = 0;
    const std::int64_t first_from = windows.empty() ? 0 : windows.front().from;
    const std::int64_t last_to = windows.empty() ? 0 : windows.back().to;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::optional<std::int64_t> d = deltas.next();
        if (!d) {
            f.readable = false;  // fewer durations than samples
            return f;
        }
        std::int64_t off = 0;
        if (offsets) {
            const std::optional<std::int64_t> o = offsets->next();
            if (!o) {
                f.readable = false;
                return f;
            }
            off = *o;
        }
        const std::int64_t cts = dts + off;
        media_end = std::max(media_end, cts + *d);
        bool shown = false;
        for (const Window& w : windows)
            if (cts >= w.from && cts < w.to) {
                ++f.shown_frames;
                shown = true;
            }
        if (!shown && cts < first_from)
            ++f.cut_start;
        else if (!shown && cts >= last_to)
            ++f.cut_end;
        dts += *d;
    }
    if (n < f.stored_frames)
        f.readable = false;
    f.hold_ticks = windows.empty() ? 0 : std::max<std::int64_t>(0, last_to - media_end);
    f.shown_to = last_to;
    // The last entry's frames, the latest of them shown a whole period.
    if (!windows.empty() && f.readable)
        f.last_frame_short_s =
            double(last_sample_short(moov, *stts, ctts, f.stored_frames, windows.back().from, last_to)) / double(md.ts);
    return f;
}

namespace {

// The largest roll distance (frames of pre-roll) of a track's "roll" or
// "prol" sample group; 0 without one.
std::int64_t roll_frames(Bytes moov, const BoxRange& stbl)
{
    std::int64_t most = 0;
    for (const BoxRange& g : _children(moov, stbl.start, stbl.end, "sgpd")) {
        const std::uint64_t p = g.start;
        const auto version = byte_at(moov, p);
        if (!version || g.end > moov.size() || g.end - p < 12)
            continue;
        const std::string_view kind(reinterpret_cast<const char*>(moov.data()) + p + 4, 4);
        if (kind != "roll" && kind != "prol")
            continue;
        std::uint64_t o = p + 8;
        std::uint64_t fixed = 0;
        if (*version >= 1) {
            fixed = _u32(moov, o);
            o += 4;
        }
        if (*version >= 2)
            o += 4;  // default_sample_description_index
        const std::uint64_t count = std::min<std::uint64_t>(_u32(moov, o), 64);
        o += 4;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t len = fixed;
            if (*version >= 1 && fixed == 0) {
                len = _u32(moov, o);
                o += 4;
            }
            if (len < 2 || o + 2 > g.end)
                break;
            const std::int64_t d = std::int16_t(std::uint16_t(_u16(moov, o)));
            most = std::max<std::int64_t>(most, d < 0 ? -d : d);
            o += len;
        }
    }
    return std::min<std::int64_t>(most, 32);
}

}  // namespace

EditFacts _sound_edit_facts(Bytes moov, const BoxRange& trak, std::uint64_t mv_ts)
{
    EditFacts f = _edit_facts(moov, trak, mv_ts);
    f.sound = true;
    f.last_frame_short_s = 0.0;  // a coded sound's last frame lasts what it holds
    const auto mdia = _child(moov, trak.start, trak.end, "mdia");
    const auto minf = mdia ? _child(moov, *mdia, "minf") : std::nullopt;
    const auto stbl = minf ? _child(moov, *minf, "stbl") : std::nullopt;
    std::int64_t samples = kAacFrameSamples;
    std::int64_t rate = std::int64_t(f.media_ts);
    if (stbl) {
        samples = std::max(samples, roll_frames(moov, *stbl) * kAacFrameSamples);
        if (const auto stsd = _child(moov, *stbl, "stsd"))
            if (const auto a = _parse_stsd_audio(moov, stsd->start, stsd->end); a && a->sample_rate > 0)
                rate = a->sample_rate;
    }
    // Samples of the sound in the track's own ticks (the time scale is
    // mostly the sample rate itself).
    auto ticks = [&](std::int64_t n) {
        return rate > 0 ? std::int64_t(std::llround(double(n) * double(f.media_ts) / double(rate))) : 0;
    };
    f.priming = ticks(samples);
    f.priming_room = ticks(std::max(samples, kApplePrimingSamples));
    return f;
}

namespace {

// Ticks past which a fragment's times are taken as garbage (no recording
// runs that long at any time scale a writer uses), so no sum overflows.
constexpr std::int64_t kMaxFragmentTicks = std::int64_t(1) << 60;

// One "traf" of track `q` onto `t`: its decoding start (the tfdt's, else
// where the track's last fragment ended) and each run's samples, with their
// durations from the run, else the tfhd's default, else the trex's.
void add_traf(Bytes m, const BoxRange& traf, const BoxRange& tfhd, const FragmentQuery& q, FragmentTrack& t, bool first)
{
    const std::uint64_t tf_flags = _u32(m, tfhd.start) & 0xFFFFFF;
    std::uint64_t o = tfhd.start + 8;
    if (tf_flags & 0x1)
        o += 8;  // base data offset
    if (tf_flags & 0x2)
        o += 4;  // sample description index
    std::uint64_t default_duration = q.default_duration;
    if ((tf_flags & 0x8) && o + 4 <= tfhd.end)
        default_duration = _u32(m, o);
    std::int64_t dts = first ? q.table_end : t.end;
    if (const auto tfdt = _child(m, traf, "tfdt"); tfdt && tfdt->start + 8 <= tfdt->end) {
        const bool wide = m[tfdt->start] == 1;
        if (wide && tfdt->start + 12 > tfdt->end) {
            t.sane = false;
            return;
        }
        const std::uint64_t base = wide ? _u64(m, tfdt->start + 4) : _u32(m, tfdt->start + 4);
        if (base > std::uint64_t(kMaxFragmentTicks)) {
            t.sane = false;
            return;
        }
        dts = std::int64_t(base);
    }
    if (first)
        t.base = dts;
    for (const BoxRange& trun : _children(m, traf.start, traf.end, "trun")) {
        if (trun.start + 8 > trun.end)
            continue;
        const bool signed_offsets = m[trun.start] != 0;
        const std::uint64_t fl = _u32(m, trun.start) & 0xFFFFFF;
        const std::uint64_t count = _u32(m, trun.start + 4);
        std::uint64_t p = trun.start + 8 + ((fl & 0x1) ? 4 : 0) + ((fl & 0x4) ? 4 : 0);
        const std::uint64_t width = 4 * (((fl & 0x100) ? 1 : 0) + ((fl & 0x200) ? 1 : 0) + ((fl & 0x400) ? 1 : 0) +
                                         ((fl & 0x800) ? 1 : 0));
        if (p > trun.end)
            continue;
        if (width == 0) {
            // Every sample the defaults: no entries to read.
            if (count > 0 && !t.first_shown)
                t.first_shown = dts;
            t.samples += std::int64_t(count);
            dts += std::int64_t(default_duration) * std::int64_t(count);  // < 2^64 / 2: both are 32-bit
            if (dts > kMaxFragmentTicks) {
                t.sane = false;
                return;
            }
            continue;
        }
        // As many entries as the run holds, whatever it announces.
        const std::uint64_t held = std::min<std::uint64_t>(count, (trun.end - p) / width);
        t.samples += std::int64_t(held);
        for (std::uint64_t i = 0; i < held; ++i, p += width) {
            std::int64_t duration = std::int64_t(default_duration);
            std::int64_t offset = 0;
            std::uint64_t f = p;
            if (fl & 0x100) {
                duration = std::int64_t(_u32(m, f));
                f += 4;
            }
            f += (fl & 0x200) ? 4 : 0;
            f += (fl & 0x400) ? 4 : 0;
            if (fl & 0x800) {
                const std::uint64_t v = _u32(m, f);
                offset = signed_offsets ? std::int64_t(std::int32_t(std::uint32_t(v))) : std::int64_t(v);
            }
            if (!t.first_shown)
                t.first_shown = dts + offset;
            // Frames shown out of decoding order carry offsets that differ.
            if (!t.first_offset)
                t.first_offset = offset;
            else if (offset != *t.first_offset)
                t.reordered = true;
            dts += duration;
        }
        if (dts > kMaxFragmentTicks) {
            t.sane = false;
            return;
        }
    }
    t.end = dts;
}

}  // namespace

std::optional<std::vector<FragmentTrack>> _fragment_tracks(ByteSource& src, const std::vector<FragmentQuery>& tracks)
{
    constexpr std::uint64_t kMaxFragment = 16u << 20;
    constexpr int kMaxFragments = 1000000;
    // What all the fragment boxes may cost together: a recording fragmented
    // at every frame holds some 200 bytes a frame, 25 MB for an hour.
    constexpr std::uint64_t kMaxFragmentBytes = 64u << 20;
    std::vector<FragmentTrack> out(tracks.size());
    std::vector<bool> met(tracks.size(), false);
    int fragments = 0;
    std::uint64_t read = 0;
    bool whole = true;
    const bool walked = walk_top_boxes(src, [&](const TopBox& box) {
        if (!box.is("moof"))
            return true;
        const std::uint64_t plen = box.size - box.header;
        read += plen;
        if (box.size > kMaxFragment || ++fragments > kMaxFragments || read > kMaxFragmentBytes) {
            whole = false;
            return false;
        }
        QByteArray payload(static_cast<qsizetype>(plen), Qt::Uninitialized);
        if (plen > 0 && src.read_at(box.pos + box.header, payload.data(), plen) < plen) {
            whole = false;
            return false;
        }
        const Bytes m = bytes_of(payload);
        for (const BoxRange& traf : _children(m, 0, m.size(), "traf")) {
            const auto tfhd = _child(m, traf, "tfhd");
            if (!tfhd || tfhd->start + 8 > m.size())
                continue;
            const std::uint32_t id = std::uint32_t(_u32(m, tfhd->start + 4));
            for (std::size_t k = 0; k < tracks.size(); ++k) {
                if (tracks[k].track_id != id)
                    continue;
                add_traf(m, traf, *tfhd, tracks[k], out[k], !met[k]);
                met[k] = true;
            }
        }
        return true;
    });
    if (!walked || !whole)
        return std::nullopt;
    return out;
}

std::optional<std::int64_t> _fragment_samples(ByteSource& src, std::uint32_t track_id)
{
    const auto t = _fragment_tracks(src, {FragmentQuery{track_id, 0, 0}});
    if (!t)
        return std::nullopt;
    return t->front().samples;
}

int _reorder_depth(Bytes buf, const BoxRange& stts, const BoxRange& ctts, int max_samples)
{
    Runs deltas(buf, stts), offsets(buf, ctts);
    // A frame is held back by every frame decoded before it and shown after
    // it; H.264 reorders across at most 16 frames.
    constexpr int window = 17;
    std::int64_t shown[window] = {};
    std::int64_t dts = 0;
    int depth = 0;
    for (int i = 0; i < max_samples; ++i) {
        const std::optional<std::int64_t> off = offsets.next();
        if (!off)
            break;
        const std::int64_t pts = dts + *off;
        int after = 0;
        for (int j = 1; j < window && j <= i; ++j)
            if (shown[(i - j) % window] > pts)
                ++after;
        depth = std::max(depth, after);
        shown[i % window] = pts;
        const std::optional<std::int64_t> d = deltas.next();
        if (!d)
            break;
        dts += *d;
    }
    return depth;
}

namespace {

// The track_ID of a track's header; 0 when it cannot be read.
std::uint32_t track_id_of(Bytes moov, const BoxRange& trak)
{
    const auto tkhd = _child(moov, trak.start, trak.end, "tkhd");
    if (!tkhd)
        return 0;
    const auto version = byte_at(moov, tkhd->start);
    if (!version)
        return 0;
    return std::uint32_t(_u32(moov, tkhd->start + (*version == 1 ? 20 : 12)));
}

// The samples a visual track's sample table holds.
std::int64_t table_samples(Bytes moov, const BoxRange& trak)
{
    const auto mdia = _child(moov, trak.start, trak.end, "mdia");
    const auto minf = mdia ? _child(moov, *mdia, "minf") : std::nullopt;
    const auto stbl = minf ? _child(moov, *minf, "stbl") : std::nullopt;
    const auto stsz = stbl ? _child(moov, *stbl, "stsz") : std::nullopt;
    return stsz ? std::int64_t(_parse_stsz(moov, stsz->start, stsz->end).count) : 0;
}

// The default sample duration the movie's "trex" gives track `id`; 0 without one.
std::uint32_t trex_duration(Bytes moov, const BoxRange& mvex, std::uint32_t id)
{
    for (const BoxRange& trex : _children(moov, mvex.start, mvex.end, "trex"))
        if (trex.start + 20 <= trex.end && _u32(moov, trex.start + 4) == id)
            return std::uint32_t(_u32(moov, trex.start + 12));
    return 0;
}

// A track's fragments onto what its sample table says of it: where it is
// first shown (the table's empty: the fragments' first sample) and how far
// its decoding runs, so it plays from and to where a player has it.
void add_fragments(EditFacts& e, std::int64_t table, const FragmentTrack& t)
{
    if (t.samples <= 0 || e.media_ts == 0 || !t.sane)
        return;
    if (table <= 0 && t.first_shown) {
        e.first_offset = *t.first_shown;
        e.first_offset_s = double(e.first_offset) / double(e.media_ts);
    }
    const std::int64_t from = table > 0 ? 0 : t.base;
    e.stored_ticks = std::max(e.stored_ticks, t.end - from);
    e.stored_s = double(e.stored_ticks) / double(e.media_ts);
}

}  // namespace

std::optional<TrackFacts> read_track_facts(const QString& path)
{
    try {
        FileSource src(path);
        const auto moov_bytes = load_moov_from(src);
        if (!moov_bytes)
            return std::nullopt;
        const Bytes moov = bytes_of(*moov_bytes);
        std::uint64_t mv_ts = 0;
        if (const auto mvhd = _child(moov, 0, moov.size(), "mvhd"))
            mv_ts = header_of(moov, *mvhd).ts;
        std::optional<TrackFacts> f;
        std::optional<TrackFacts> picture;  // a picture track, taken when there is no video track
        std::optional<BoxRange> visual, picture_trak, audio_trak;
        int audio_track = -1;
        int declared_reorder = 0;  // the reordering the video's coding declares
        EditFacts audio_edit;
        audio_edit.sound = true;
        int n = 0;
        for (const BoxEntry& trak : _boxes(moov)) {
            if (!trak.is("trak"))
                continue;
            const int at = n++;
            const auto mdia = _child(moov, trak.start, trak.end, "mdia");
            const std::string_view kind = mdia ? handler_of(moov, *mdia) : std::string_view();
            if (kind == "soun" && audio_track < 0) {
                audio_track = at;
                audio_trak = BoxRange{trak.start, trak.end};
                audio_edit = _sound_edit_facts(moov, BoxRange{trak.start, trak.end}, mv_ts);
            }
            if (kind == "pict" && !picture) {
                picture.emplace();
                picture->video_track = at;
                picture->picture = true;
                picture_trak = BoxRange{trak.start, trak.end};
            }
            if (kind != "vide" || f)
                continue;
            f.emplace();
            f->video_track = at;
            visual = BoxRange{trak.start, trak.end};
            f->edit = _edit_facts(moov, BoxRange{trak.start, trak.end}, mv_ts);
            if (const auto tkhd = _child(moov, trak.start, trak.end, "tkhd"))
                f->rotation = _rotation_of(moov, tkhd->start, tkhd->end);
            const auto minf = _child(moov, *mdia, "minf");
            const auto stbl = minf ? _child(moov, *minf, "stbl") : std::nullopt;
            if (stbl)
                if (const auto ctts = _child(moov, *stbl, "ctts")) {
                    f->reordered = offsets_differ(moov, ctts->start, ctts->end);
                    if (const auto stts = _child(moov, *stbl, "stts"); stts && f->reordered)
                        f->reorder_depth = _reorder_depth(moov, *stts, *ctts);
                }
            if (const auto config = decoder_config_from_moov(moov))
                if (const auto sps = parse_avcc_info(bytes_of(*config))) {
                    if (sps->level > 0)
                        f->level = sps->level;
                    declared_reorder = int(std::min<std::int64_t>(std::max<std::int64_t>(sps->max_reorder, 0), 16));
                }
        }
        if (!f) {
            f = picture;
            visual = picture_trak;
        }
        if (!f)
            return f;
        f->audio_track = audio_track;
        f->audio_edit = audio_edit;
        f->cut = box_runs_past_end(src);
        // A fragmented file's sample table holds nothing (or its first
        // fragment alone): its frames are counted in the fragments, never
        // guessed from its rate and length, and its tracks start and end
        // where the fragments have them.
        if (visual) {
            const std::int64_t stored = table_samples(moov, *visual);
            const auto mvex = _child(moov, 0, moov.size(), "mvex");
            if (!mvex) {
                f->frames = stored;
            } else {
                const std::uint32_t vid = track_id_of(moov, *visual);
                std::vector<FragmentQuery> asked{{vid, f->edit.stored_ticks, trex_duration(moov, *mvex, vid)}};
                const std::int64_t sound_table = audio_trak ? table_samples(moov, *audio_trak) : 0;
                if (audio_trak) {
                    const std::uint32_t aid = track_id_of(moov, *audio_trak);
                    asked.push_back({aid, f->audio_edit.stored_ticks, trex_duration(moov, *mvex, aid)});
                }
                if (const auto frags = _fragment_tracks(src, asked)) {
                    const FragmentTrack& v = (*frags)[0];
                    f->frames = stored + v.samples;
                    add_fragments(f->edit, stored, v);
                    if (audio_trak)
                        add_fragments(f->audio_edit, sound_table, (*frags)[1]);
                    // Its B-frames are in the fragments' offsets.
                    if (v.reordered && !f->reordered) {
                        f->reordered = true;
                        f->reorder_depth = 0;
                    }
                }
            }
        }
        // What the coding declares outranks what the first frames show.
        if (f->reordered && declared_reorder > 0)
            f->reorder_depth = declared_reorder;
        return f;
    } catch (...) {
        return std::nullopt;
    }
}

QString still_image_kind(const QString& path)
{
    try {
        FileSource src(path);
        constexpr std::uint64_t kSmallBox = 1 << 20;
        const auto meta = load_top_box_from(src, "meta", kSmallBox);
        if (!meta || meta->size() < 4)
            return {};
        // meta is a full box: its children follow the version and flags.
        const Bytes m = bytes_of(*meta);
        const auto hdlr = _child(m, 4, m.size(), "hdlr");
        if (!hdlr || hdlr->start + 12 > m.size() ||
            std::string_view(reinterpret_cast<const char*>(m.data()) + hdlr->start + 8, 4) != "pict")
            return {};
        if (load_moov_from(src)) {
            // A movie that carries a picture beside it is a movie; a picture
            // sequence (its visual track a picture track) is not.
            const auto facts = read_track_facts(path);
            if (!facts || !facts->picture)
                return {};
        }
        QString kind = QStringLiteral("heif");
        if (const auto ftyp = load_top_box_from(src, "ftyp", kSmallBox)) {
            const QByteArray brands = *ftyp;
            if (brands.contains("avif") || brands.contains("avis"))
                kind = QStringLiteral("avif");
            else if (brands.contains("heic") || brands.contains("heix") || brands.contains("heim") ||
                     brands.contains("heis"))
                kind = QStringLiteral("heic");
        }
        return kind;
    } catch (...) {
        return {};
    }
}

}  // namespace ovx::mp4
